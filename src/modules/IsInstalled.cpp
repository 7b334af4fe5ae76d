#include "IsInstalled.h"

#include "Main.h"
#include "platform/Dialogs.h"
#include "sheetapp/Application.h"

#include <QStringList>

namespace IsInstalled {

QString CannotStartMessage()
{
    return QStringList{
        QStringLiteral("Error 842001. A normal instance of Excel could not be created."),
        QStringLiteral("1. Please make sure Excel is installed on this computer."),
        QStringLiteral("2. Please open Excel normally and make sure a blank spreadsheet opens immediately without any "
                       "interrupting window (such as an Excel file recovery window)."),
        QStringLiteral("3. Please make sure that when you double-click on a XLS or XLSX file that Excel opens normally "
                       "without any interrupting messages."),
        QStringLiteral("4. All versions of Excel are supported by this software except for the rare Excel Starter and "
                       "Student editions."),
    }.join(QStringLiteral("\r\n\r\n"));
}

bool CheckExcelCanStart(platform::Dialogs& dialogs)
{
    bool created = false;
    try {
        created = sheetapp::Application::create() != nullptr;
    } catch (...) {
        created = false;
    }
    if (created)
        return true;
    dialogs.message(Main::ApplicationTitle(), CannotStartMessage(), platform::Buttons::Ok, platform::Icon::None);
    return false;
}

} // namespace IsInstalled
