#pragma once
// Module IsInstalled: the start-up check that the spreadsheet application can be created.
#include <QString>

namespace platform {
class Dialogs;
}

namespace IsInstalled {

// Creates an application instance and lets it go. When that fails, shows the "Error 842001"
// message and returns false: the program must end.
bool CheckExcelCanStart(platform::Dialogs& dialogs);

QString CannotStartMessage();

} // namespace IsInstalled
