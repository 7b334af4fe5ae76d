#include "Excel1.h"

#include "Main.h"
#include "core/ErrorScope.h"
#include "platform/Dialogs.h"

#include <QDir>
#include <QFile>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Excel1 {

std::unique_ptr<sheetapp::Application> OpenWorkbookInNewExcel(const QString& path)
{
    auto app = sheetapp::Application::create();
    if (!app)
        throw sheetapp::Error("The spreadsheet application could not be started.");
    app->workbooks().open(QFile::encodeName(path).toStdString());
    return app;
}

bool DesktopSpreadsheetRunning(const QString& procRoot, unsigned uid, long ownPid)
{
    // A spreadsheet application the user has open: LibreOffice, Gnumeric, or an Excel under Wine.
    // A headless LibreOffice, such as the one this program starts for legacy workbooks, is no
    // application the user works in and does not count.
    const QDir proc(procRoot);
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const long pid = entry.toLong(&numeric);
        if (!numeric || pid == ownPid)
            continue;
        const QString dir = procRoot + QLatin1Char('/') + entry;
        struct stat st{};
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || st.st_uid != uid)
            continue;
        QFile cmdline(dir + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (args.isEmpty())
            continue;
        const QString program = QString::fromLocal8Bit(args.first()).section(QLatin1Char('/'), -1);
        bool headless = false;
        for (const QByteArray& a : args)
            headless = headless || a == "--headless" || a == "-headless";
        const QString lower = program.toLower();
        if ((lower == QLatin1String("soffice.bin") || lower == QLatin1String("soffice")) && !headless)
            return true;
        if (lower.startsWith(QLatin1String("gnumeric")))
            return true;
        if (lower == QLatin1String("excel.exe"))
            return true;
        for (const QByteArray& a : args)
            if (a.toLower().endsWith("excel.exe"))
                return true;
    }
    return false;
}

std::function<bool()>& RunningCheck()
{
    static std::function<bool()> check = [] {
        return DesktopSpreadsheetRunning(QStringLiteral("/proc"), ::getuid(), ::getpid());
    };
    return check;
}

bool IsExcelRunning()
{
    try {
        return RunningCheck()();
    } catch (...) {
        return false;
    }
}

bool WarnIfExcelRunning(platform::Dialogs& dialogs)
{
    if (!IsExcelRunning())
        return false;
    const auto answer = dialogs.message(Main::ApplicationTitle(), kExcelRunningQuestion, platform::Buttons::YesNo,
                                        platform::Icon::None);
    return answer != platform::Answer::Yes;
}

bool IsSheetUnusable(sheetapp::Worksheet& sheet)
{
    bool failed = false;
    try {
        sheet.usedRangeCount();
    } catch (...) {
        failed = true;
    }
    try {
        sheet.cellsCount();
    } catch (...) {
        failed = true;
    }
    return failed;
}

namespace {

void replaceOnSheet(sheetapp::Workbook& book, long s, const std::string& find, const std::string& replace, bool matchCase)
{
    book.sheets().item(s).cells().replace(find, replace, sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows,
                                          matchCase, false, false);
}

} // namespace

void ReplaceAll(sheetapp::Workbook& workbook, const QString& find, const QString& replace, const ReplaceHost& host)
{
    core::ErrorScope scope(*host.reporter, core::ErrorLocation(QStringLiteral("Excel1"), QStringLiteral("ReplaceAll")));
    scope.step(100, [&] { workbook.application().setDisplayAlerts(false); });
    long sheets = 0;
    const std::string findText = find.toStdString(), replaceText = replace.toStdString();
    // Without a sheet count there are no loop bounds: the report is made and the procedure ends.
    if (scope.step(102, [&] { sheets = workbook.sheets().count(); })) {
        for (long s = 1; s <= sheets; ++s) {
            scope.step(104, [&] { host.setBusyPointer(); });
            if (!scope.test(106, [&] {
                    auto sheet = workbook.sheets().item(s);
                    return !IsSheetUnusable(sheet);
                }))
                continue;
            if (scope.test(108, [&] { return host.matchCase(); }))
                scope.step(110, [&] { replaceOnSheet(workbook, s, findText, replaceText, true); });
            else
                scope.step(112, [&] { replaceOnSheet(workbook, s, findText, replaceText, false); });
        }
    }
    scope.step(114, [&] { workbook.application().setDisplayAlerts(true); });
}

void ReplaceByFileXYCombo(sheetapp::Workbook& workbook, const ReplaceHost& host)
{
    core::ErrorScope scope(*host.reporter,
                           core::ErrorLocation(QStringLiteral("Excel1"), QStringLiteral("ReplaceByFileXYCombo")));
    scope.step(100, [&] { workbook.application().setDisplayAlerts(false); });
    long sheets = 0;
    // Each entry is read and converted once for the workbook, by the first sheet that needs it;
    // a long list then costs every further sheet only the replace calls.
    std::vector<std::optional<std::pair<std::string, std::string>>> entries;
    auto entry = [&](int i) -> const std::pair<std::string, std::string>& {
        if (static_cast<size_t>(i) >= entries.size())
            entries.resize(static_cast<size_t>(i) + 1);
        if (!entries[i])
            entries[i].emplace(host.findAt(i).toStdString(), host.replaceAt(i).toStdString());
        return *entries[i];
    };
    if (scope.step(102, [&] { sheets = workbook.sheets().count(); })) {
        for (long s = 1; s <= sheets; ++s) {
            scope.step(104, [&] { host.setBusyPointer(); });
            int pairs = 0;
            if (!scope.step(106, [&] { pairs = host.pairCount(); }))
                continue;
            for (int i = 0; i < pairs; ++i) {
                if (scope.test(108, [&] { return host.matchCase(); }))
                    scope.step(110, [&] { replaceOnSheet(workbook, s, entry(i).first, entry(i).second, true); });
                else
                    scope.step(112, [&] { replaceOnSheet(workbook, s, entry(i).first, entry(i).second, false); });
            }
        }
    }
    scope.step(116, [&] { workbook.application().setDisplayAlerts(true); });
}

} // namespace Excel1
