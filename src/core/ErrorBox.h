#pragma once
// The one shared error box: the failure, where it happened, and whom to tell.
#include "ErrorScope.h"

namespace platform {
class Dialogs;
}

namespace core {

inline const QString kErrorBoxTitle = QStringLiteral("Application Error");

// The address named in the last line; a build setting.
QString SupportAddress();
QString HomePageAddress();

// description, CR LF, location, "at line ", number, CR CR, the support sentence.
QString ComposeErrorMessage(const QString& description, const QString& location, int line);

// Shows the error box through the dialogs adapter: warning icon, OK only.
class ErrorBox final : public ErrorReporter {
public:
    explicit ErrorBox(platform::Dialogs& dialogs) : dialogs_(dialogs) {}
    void showError(const QString& description, const QString& location, int line) override;

private:
    platform::Dialogs& dialogs_;
};

} // namespace core
