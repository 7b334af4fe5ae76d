#pragma once
// The encodings of the text files the program writes and reads (sets files): Windows-1252 when
// every character fits, UTF-8 otherwise; reading takes UTF-8 when the bytes are valid UTF-8.
// Nothing is ever turned into "?".
#include <QByteArray>
#include <QString>

#include <optional>

namespace core {

// Windows-1252 bytes of text, or nothing when some character has no Windows-1252 byte.
std::optional<QByteArray> toWindows1252(const QString& text);
QString fromWindows1252(const QByteArray& bytes);

// The bytes a sets file holds for text.
QByteArray encodeForFile(const QString& text);
// The text of a file's bytes: valid UTF-8 (a leading byte-order mark dropped) or Windows-1252.
QString decodeFileBytes(const QByteArray& bytes);

} // namespace core
