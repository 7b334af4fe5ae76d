#pragma once
// Every message box, input box and file or folder dialog goes through this adapter, so the
// windows can be driven by tests that script the answers and read what was shown.
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <vector>

class QWidget;

namespace platform {

enum class Buttons { Ok, YesNo };
enum class Icon { None, Warning };
enum class Answer { Ok, Yes, No };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual Answer message(const QString& title, const QString& text, Buttons buttons, Icon icon) = 0;
    // The text entered, or nothing when the box was cancelled.
    virtual std::optional<QString> input(const QString& title, const QString& prompt, const QString& defaultText) = 0;
    // Full paths chosen, in the dialog's order; empty when cancelled.
    virtual QStringList openFiles(const QString& title, const QString& filter, bool multiple) = 0;
    // The path typed or chosen; empty when cancelled. Asks no overwrite question itself.
    virtual QString saveFile(const QString& title, const QString& filter) = 0;
    // The chosen folder; empty when cancelled.
    virtual QString browseFolder(const QString& title, const QString& initialFolder) = 0;
};

// The real dialogs, modal to the given window.
class QtDialogs final : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }

    Answer message(const QString& title, const QString& text, Buttons buttons, Icon icon) override;
    std::optional<QString> input(const QString& title, const QString& prompt, const QString& defaultText) override;
    QStringList openFiles(const QString& title, const QString& filter, bool multiple) override;
    QString saveFile(const QString& title, const QString& filter) override;
    QString browseFolder(const QString& title, const QString& initialFolder) override;

private:
    QWidget* parent_;
};

// Filters written "Name (*.x)|*.x|All Files (*.*)|*.*" become Qt's "Name (*.x);;All Files (*)".
QString ToQtFilter(const QString& pipeFilter);

// Answers from queues and records everything shown. An empty queue answers No to a question,
// OK to a message, and cancels input and file dialogs.
class ScriptedDialogs final : public Dialogs {
public:
    struct Shown {
        QString kind; // "message", "input", "openFiles", "saveFile", "browseFolder"
        QString title;
        QString text; // message text, prompt, or the default / initial value for dialogs
        Buttons buttons = Buttons::Ok;
        Icon icon = Icon::None;
        QString extra; // the filter of file dialogs, the default text of input boxes
    };

    std::deque<Answer> answers;
    std::deque<std::optional<QString>> inputs;
    std::deque<QStringList> files;
    std::deque<QString> saveNames;
    std::deque<QString> folders;
    std::vector<Shown> shown;

    Answer message(const QString& title, const QString& text, Buttons buttons, Icon icon) override;
    std::optional<QString> input(const QString& title, const QString& prompt, const QString& defaultText) override;
    QStringList openFiles(const QString& title, const QString& filter, bool multiple) override;
    QString saveFile(const QString& title, const QString& filter) override;
    QString browseFolder(const QString& title, const QString& initialFolder) override;

    std::vector<Shown> messages() const;
};

} // namespace platform
