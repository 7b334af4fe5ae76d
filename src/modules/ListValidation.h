#pragma once
// Module Main, ValidateListFiles: after every addition, offers to remove the rows whose extension
// is not a spreadsheet extension. Nothing is removed without the user's Yes.
class FileListView;
namespace core {
class ErrorReporter;
}
namespace platform {
class Dialogs;
}

namespace Main {
void ValidateListFiles(FileListView& list, platform::Dialogs& dialogs, core::ErrorReporter& reporter);
}
