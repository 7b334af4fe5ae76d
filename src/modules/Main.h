#pragma once
// Module Main: the path helpers shared by the run, the list intake, the sets writer, the style
// and the samples; the application title; the list check by extension (ValidateListFiles).
#include <QString>

namespace Main {

// The platform separator: "/" here.
inline constexpr QChar kSeparator = QLatin1Char('/');

// Text up to and including the last separator; empty when there is none.
QString GetFolderPart(const QString& path);
// Text after the last separator; the whole path when there is none.
QString GetFileNamePart(const QString& path);
// The path without its last "." and what follows, when that dot is at position 2 or later.
QString RemoveExtension(const QString& path);
// Text after the last "." anywhere in the path; the whole path when there is none.
QString GetExtension(const QString& path);
// Collapses doubled separators in one left-to-right pass (three become two); a leading run of
// separators becomes exactly one, as an absolute path.
QString NormalizeSlashes(const QString& path);
// True when the path names an existing folder; false on any failure.
bool FolderExists(const QString& path);
// True when the path names an existing file or folder; false on any failure.
bool PathExists(const QString& path);

// The folder that holds the executable, without a trailing separator.
QString ProgramFolder();

// The caption of every message box without a title of its own.
QString ApplicationTitle();
void SetApplicationTitle();
// The rule behind SetApplicationTitle, for any product name.
QString TitleFromProductName(const QString& productName);

inline const QString kProductName = QStringLiteral("Velloran");

} // namespace Main

namespace Main {
// The extension check of the file list: the extension (text after the last ".") is looked for,
// ignoring case, inside "xls,xlt,xlm,xlsx,xlsm,xltx,xltm".
bool HasWorkbookExtension(const QString& path);
inline const QString kWorkbookExtensions = QStringLiteral("xls,xlt,xlm,xlsx,xlsm,xltx,xltm");
} // namespace Main
