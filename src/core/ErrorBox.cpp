#include "ErrorBox.h"

#include "BuildSettings.h"
#include "platform/Dialogs.h"

namespace core {

QString SupportAddress() { return QStringLiteral(VELLORAN_SUPPORT_ADDRESS); }
QString HomePageAddress() { return QStringLiteral(VELLORAN_HOME_PAGE); }

QString ComposeErrorMessage(const QString& description, const QString& location, int line)
{
    return description + QStringLiteral("\r\n") + location + QStringLiteral("at line ") + QString::number(line)
        + QStringLiteral("\r\r") + QStringLiteral("Please email screenshot of this message to ") + SupportAddress();
}

void ErrorBox::showError(const QString& description, const QString& location, int line)
{
    dialogs_.message(kErrorBoxTitle, ComposeErrorMessage(description, location, line), platform::Buttons::Ok,
                     platform::Icon::Warning);
}

} // namespace core
