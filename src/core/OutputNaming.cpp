#include "OutputNaming.h"

#include "modules/Main.h"
#include "platform/FileSystem.h"

namespace core {

QString OutputPathFor(const QString& source, SaveMode mode, const QString& outputFolder)
{
    using namespace Main;
    QString out;
    if (mode == SaveMode::OutputFolder)
        out = outputFolder + kSeparator + GetFileNamePart(source);
    else
        out = GetFolderPart(source) + kSeparator + GetFileNamePart(source);
    out = NormalizeSlashes(out);
    const bool samePath = NormalizeSlashes(source).compare(out, Qt::CaseInsensitive) == 0;
    // The same folder under another spelling (a link, "..", a trailing separator) is the same
    // folder: the result must not take the source's place.
    const bool sameFolder = mode == SaveMode::OutputFolder
        && platform::sameDirectory(outputFolder, GetFolderPart(source).isEmpty() ? QStringLiteral(".") : GetFolderPart(source));
    if (samePath || sameFolder)
        out = RemoveExtension(out) + QStringLiteral("_replaced.") + GetExtension(source);
    return out;
}

} // namespace core
