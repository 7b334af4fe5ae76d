#include "Samples.h"

#include "AddFolder.h"
#include "settings/SettingsStore.h"

#include <QCoreApplication>

namespace Samples {

namespace {

// The stored text holds the scrambled bytes one character each (U+0001 to U+00FF), so the
// settings file keeps every byte value exactly.
QString bytesAsText(const QByteArray& bytes)
{
    QString s;
    s.reserve(bytes.size());
    for (const char b : bytes)
        s.append(QChar(static_cast<unsigned char>(b)));
    return s;
}

QByteArray textAsBytes(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text)
        out.append(static_cast<char>(c.unicode() & 0xFF));
    return out;
}

} // namespace

QByteArray ScrambleBytes(const QByteArray& bytes, const QByteArray& key)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        int sum = static_cast<unsigned char>(bytes[i]) + static_cast<unsigned char>(key[i % key.size()]);
        if (sum >= 256)
            sum -= 255;
        out.append(static_cast<char>(sum));
        QCoreApplication::processEvents();
    }
    return out;
}

QByteArray UnscrambleBytes(const QByteArray& bytes, const QByteArray& key)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        int difference = static_cast<unsigned char>(bytes[i]) - static_cast<unsigned char>(key[i % key.size()]);
        if (difference <= 0)
            difference += 255;
        out.append(static_cast<char>(difference));
        QCoreApplication::processEvents();
    }
    return out;
}

QString ScrambleText(const QString& text, const QString& key)
{
    return bytesAsText(ScrambleBytes(text.toUtf8(), key.toLatin1()));
}

QString UnscrambleText(const QString& text, const QString& key)
{
    return QString::fromUtf8(UnscrambleBytes(textAsBytes(text), key.toLatin1()));
}

void RecordSampleFiles(settings::SettingsStore& store, const QString& programFolder)
{
    const QString folder = programFolder + QStringLiteral("/Samples");
    QStringList paths;
    for (const QString& name : AddFolder::ListFolderFiles(folder, QStringLiteral("*.*")))
        paths << folder + QLatin1Char('/') + name;
    const QString joined = paths.join(QLatin1Char('|'));
    if (joined.size() > 32766)
        throw std::runtime_error("Overflow: the list of sample files is too long to record.");
    store.write(QStringLiteral("Snapshot"), ScrambleText(joined, kKey));
}

QStringList RecordedSampleFiles(const settings::SettingsStore& store)
{
    const QString stored = store.read(QStringLiteral("Snapshot"), QString());
    if (stored.isEmpty())
        return {};
    return UnscrambleText(stored, kKey).split(QLatin1Char('|'), Qt::SkipEmptyParts);
}

} // namespace Samples
