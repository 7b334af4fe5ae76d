#pragma once
// Module RFTSFSO: reads a whole text file into its lines.
#include <QString>
#include <QStringList>

namespace RFTSFSO {

// The lines of the file without their breaks. A line ends at CR LF, LF, or a CR alone; a break at
// the very end adds no empty line; an empty file gives one empty line. Throws std::runtime_error
// with the reason when the file cannot be read.
QStringList ReadFileLines(const QString& path);

// The same split, on text already read.
QStringList SplitLines(const QString& text);

} // namespace RFTSFSO
