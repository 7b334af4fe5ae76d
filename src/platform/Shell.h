#pragma once
// Hands addresses and folders to the desktop (the browser, the file manager).
#include <QString>
#include <QStringList>

namespace platform {

class Shell {
public:
    virtual ~Shell() = default;
    // Opens a web address in the user's browser; throws std::runtime_error when it cannot start.
    virtual void openWebPage(const QString& address) = 0;
    // Shows a folder in the file manager; the result is not checked.
    virtual void openFolder(const QString& folder) = 0;
};

class DesktopShell final : public Shell {
public:
    void openWebPage(const QString& address) override;
    void openFolder(const QString& folder) override;
};

// Records instead of opening.
class RecordingShell final : public Shell {
public:
    QStringList webPages;
    QStringList folders;
    void openWebPage(const QString& address) override { webPages << address; }
    void openFolder(const QString& folder) override { folders << folder; }
};

} // namespace platform
