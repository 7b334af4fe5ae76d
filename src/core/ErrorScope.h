#pragma once
// "Report and carry on": a reporting procedure runs its statements as numbered steps inside one
// scope. A step that fails shows the error box with the procedure's location and the step's
// number, and the procedure goes on with its next step. A failing test counts as passed, so the
// statements it guards still run. A procedure without a scope of its own lets a failure reach
// its caller's current step.
#include <QString>

#include <exception>
#include <utility>

namespace core {

class ErrorReporter {
public:
    virtual ~ErrorReporter() = default;
    // Shows one failure; returns when the user has acknowledged it.
    virtual void showError(const QString& description, const QString& location, int line) = 0;
};

// "in Quorvane2021/08/31.Form1.PushButton7_Click " (the blank at the end belongs to it).
QString ErrorLocation(const QString& module, const QString& procedure, const QString& tag = QStringLiteral("Quorvane"));

// The description of the exception being handled.
QString DescribeCurrentException();

class ErrorScope {
public:
    ErrorScope(ErrorReporter& reporter, QString location) : reporter_(reporter), location_(std::move(location)) {}

    // Runs statement number line; a failure is reported and swallowed. Returns true on success.
    template <typename Statement>
    bool step(int line, Statement&& statement)
    {
        line_ = line;
        try {
            std::forward<Statement>(statement)();
            return true;
        } catch (...) {
            report();
            return false;
        }
    }

    // Evaluates a test; a failing evaluation is reported and the test counts as passed.
    template <typename Condition>
    bool test(int line, Condition&& condition)
    {
        line_ = line;
        try {
            return std::forward<Condition>(condition)();
        } catch (...) {
            report();
            return true;
        }
    }

    int line() const { return line_; }
    const QString& location() const { return location_; }
    ErrorReporter& reporter() const { return reporter_; }

private:
    void report() { reporter_.showError(DescribeCurrentException(), location_, line_); }

    ErrorReporter& reporter_;
    QString location_;
    int line_ = 0;
};

} // namespace core
