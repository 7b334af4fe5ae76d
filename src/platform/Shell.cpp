#include "Shell.h"

#include <QDesktopServices>
#include <QUrl>

#include <stdexcept>

namespace platform {

void DesktopShell::openWebPage(const QString& address)
{
    if (!QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode)))
        throw std::runtime_error("Cannot open the web page " + address.toStdString() + ".");
}

void DesktopShell::openFolder(const QString& folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace platform
