#include "Main.h"

#include "platform/FileSystem.h"

#include <QCoreApplication>

namespace Main {

namespace {
QString& title()
{
    static QString t = kProductName;
    return t;
}
} // namespace

QString GetFolderPart(const QString& path)
{
    const qsizetype p = path.lastIndexOf(kSeparator);
    return p < 0 ? QString() : path.left(p + 1);
}

QString GetFileNamePart(const QString& path)
{
    return path.mid(path.lastIndexOf(kSeparator) + 1);
}

QString RemoveExtension(const QString& path)
{
    const qsizetype p = path.lastIndexOf(QLatin1Char('.'));
    return p >= 1 ? path.left(p) : path;
}

QString GetExtension(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('.')) + 1);
}

QString NormalizeSlashes(const QString& path)
{
    QString out;
    qsizetype i = 0;
    if (path.startsWith(kSeparator)) {
        while (i < path.size() && path[i] == kSeparator)
            ++i;
        out = kSeparator;
    }
    out.reserve(path.size());
    while (i < path.size()) {
        if (path[i] == kSeparator && i + 1 < path.size() && path[i + 1] == kSeparator) {
            out += kSeparator;
            i += 2;
        } else {
            out += path[i];
            ++i;
        }
    }
    return out;
}

bool FolderExists(const QString& path)
{
    const auto word = platform::attributeWord(path);
    if (!word)
        return false;
    // The directory bit of what the path leads to.
    return (*word & platform::Directory) != 0;
}

bool PathExists(const QString& path)
{
    return platform::exists(path);
}

QString ProgramFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString TitleFromProductName(const QString& productName)
{
    // A one-word name has no blank to cut at: the name itself is the title.
    if (!productName.contains(QLatin1Char(' ')))
        return productName;
    QString t = productName;
    do {
        const qsizetype blank = t.lastIndexOf(QLatin1Char(' '));
        if (blank < 0)
            break;
        t = t.left(blank);
    } while (t.size() > 40);
    return t;
}

void SetApplicationTitle()
{
    title() = TitleFromProductName(kProductName);
}

QString ApplicationTitle()
{
    return title();
}

} // namespace Main

namespace Main {
bool HasWorkbookExtension(const QString& path)
{
    return kWorkbookExtensions.contains(GetExtension(path), Qt::CaseInsensitive);
}
} // namespace Main
