#pragma once
// Module Excel1: the spreadsheet application as the run drives it. One fresh application
// instance per workbook; every sheet gets the pair (or every pair of the sets, in order) through
// its cells' Replace; failures are reported with these procedures' own locations and go on.
#include "sheetapp/Application.h"

#include <QString>

#include <functional>
#include <memory>

namespace core {
class ErrorReporter;
}
namespace platform {
class Dialogs;
}

namespace Excel1 {

// What the replacement procedures read from the main window while they work.
struct ReplaceHost {
    core::ErrorReporter* reporter = nullptr;
    std::function<bool()> matchCase;          // Check4's value is 1, read for every call
    std::function<void()> setBusyPointer;     // at the start of every sheet
    std::function<int()> pairCount;           // entries of Combo1, read once per sheet
    std::function<QString(int)> findAt;       // entry i of Combo1
    std::function<QString(int)> replaceAt;    // entry i of Combo2
};

// A new, invisible instance with the workbook opened in it; failures reach the caller.
std::unique_ptr<sheetapp::Application> OpenWorkbookInNewExcel(const QString& path);
// True when a desktop spreadsheet application of this user is running; never fails.
bool IsExcelRunning();
// The test behind IsExcelRunning; tests put their own in its place.
std::function<bool()>& RunningCheck();
// The question shown when one is running; true when the run must not start.
bool WarnIfExcelRunning(platform::Dialogs& dialogs);
void ReplaceAll(sheetapp::Workbook& workbook, const QString& find, const QString& replace, const ReplaceHost& host);
void ReplaceByFileXYCombo(sheetapp::Workbook& workbook, const ReplaceHost& host);
// True when the sheet's used range or cells cannot be counted (a chart sheet); never fails.
bool IsSheetUnusable(sheetapp::Worksheet& sheet);

// The process-table test behind IsExcelRunning, for a given /proc root (tests use their own).
bool DesktopSpreadsheetRunning(const QString& procRoot, unsigned uid, long ownPid);

inline const QString kExcelRunningQuestion = QStringLiteral(
    "Excel may be open. It is recommended that you close Excel first.\rUse Ctrl+Alt+Del > Task Manager > "
    "EXCEL.EXE if necessary.\r\n\r\nWould you like to proceed anyway?");

} // namespace Excel1
