#pragma once
// Where a run saves the result of a source workbook.
#include <QString>

namespace core {

enum class SaveMode {
    OutputFolder,   // "Save results to this folder:"
    BesideSource,   // "Save results in folder of original file"
    Unset,          // neither option selected (a hand-edited settings store): beside the source
};

// The output path: in output-folder mode the folder and the source's name; beside the source (or
// when the output folder is the source's own folder, by spelling or on disk) the source's name
// with "_replaced" before its extension.
QString OutputPathFor(const QString& sourcePath, SaveMode mode, const QString& outputFolder);

} // namespace core
