#pragma once
// The sample workbooks in the program folder's Samples: recorded once, at the first start that
// finds any, and put into the file list by "Load Sample/Example Files".
#include <QString>
#include <QStringList>

namespace settings {
class SettingsStore;
}

namespace Samples {

inline const QString kKey = QStringLiteral("fernwold");

// Lists the Samples folder and stores the paths, scrambled, under "Snapshot".
void RecordSampleFiles(settings::SettingsStore& store, const QString& programFolder);
// The recorded paths (empty when nothing was recorded).
QStringList RecordedSampleFiles(const settings::SettingsStore& store);

// A keyed shift of every byte of the text's UTF-8 form: each byte b (1 to 255) and key byte k give
// b + k, less 255 when that reaches 256, so every result is 1 to 255; unscrambling undoes it.
// The window processes its events after every character, as a long list would otherwise freeze it.
QString ScrambleText(const QString& text, const QString& key);
QString UnscrambleText(const QString& text, const QString& key);
QByteArray ScrambleBytes(const QByteArray& bytes, const QByteArray& key);
QByteArray UnscrambleBytes(const QByteArray& bytes, const QByteArray& key);

} // namespace Samples
