// Legacy .xls workbooks through LibreOffice: the replacement, the format kept, the failures,
// and no LibreOffice left running.
#include "sheetapp/Application.h"
#include "sheetapp/office/Office.h"
#include "support/FormFixture.h"

#include "forms/FileListView.h"
#include "modules/Excel1.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <thread>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Converts files with the LibreOffice command line (an independent run of the application).
void Convert(const std::vector<fs::path>& files, const std::string& format, const fs::path& outdir, const fs::path& profile)
{
    std::string command = "soffice -env:UserInstallation=file://" + profile.string() + " --headless --convert-to " + format
        + " --outdir '" + outdir.string() + "'";
    for (const auto& f : files)
        command += " '" + f.string() + "'";
    std::string out;
    RunCommand(command, &out);
}

// Reads every cell of a workbook (values, formulas as "=...") with openpyxl.
std::string CellsOf(const fs::path& xlsx)
{
    std::string out;
    RunCommand("/usr/bin/python3 -c \"import openpyxl,sys; wb=openpyxl.load_workbook(sys.argv[1]); "
               "print([(ws.title, c.coordinate, c.value) for ws in wb for r in ws.iter_rows() for c in r if c.value is not None])\" '"
                   + xlsx.string() + "'",
               &out);
    return out;
}

std::set<long> OfficeChildren()
{
    std::set<long> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(e.path() / "stat");
        std::string all((std::istreambuf_iterator<char>(stat)), {});
        const auto close = all.rfind(')');
        if (close == std::string::npos || all.find("soffice.bin") == std::string::npos)
            continue;
        long ppid = 0;
        char state;
        std::istringstream rest(all.substr(close + 2));
        rest >> state >> ppid;
        if (ppid == ::getpid() && state != 'Z')
            pids.insert(std::stol(name));
    }
    return pids;
}

class Legacy : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(sheetapp::office::OfficeInstalled()) << "LibreOffice is part of the test set-up";
        sheetapp::office::InstallLegacyOpener();
    }
    static void TearDownTestSuite()
    {
        sheetapp::office::ShutDownOffice();
        EXPECT_TRUE(OfficeChildren().empty()) << "LibreOffice must not outlive its use";
    }

    // A one-sheet .xls made by LibreOffice from a small .xlsx.
    fs::path MakeXls(const std::string& name, const std::string& rows, const std::string& after = "")
    {
        BookSpec spec;
        spec.sheets.push_back({"Data", rows, after});
        WriteWorkbook(dir / (name + ".xlsx"), spec);
        Convert({dir / (name + ".xlsx")}, "xls", dir / "xls", dir / "profile");
        return dir / "xls" / (name + ".xls");
    }

    std::string Replace(const fs::path& xls, const std::vector<std::pair<std::string, std::string>>& pairs, bool matchCase)
    {
        auto app = sheetapp::Application::create();
        auto book = app->workbooks().open(xls);
        for (const auto& [f, r] : pairs)
            book.sheets().item(1).cells().replace(f, r, sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows, matchCase,
                                                  false, false);
        const fs::path out = dir / "out" / xls.filename();
        fs::create_directories(out.parent_path());
        book.saveAs(out);
        app->quit();
        Convert({out}, "xlsx", dir / "check", dir / "profile");
        return CellsOf(dir / "check" / (xls.stem().string() + ".xlsx"));
    }

    TempDir dir;
};

TEST_F(Legacy, ReplacesTextFormulasAndNumbersAndKeepsTheFormat)
{
    const fs::path xls = MakeXls("book", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>aaa Apple apple</t></is></c>)"
                                         R"(<c r="B1"><v>12.5</v></c><c r="C1"><f>B1*2</f><v>25</v></c></row>)");
    const std::string cells = Replace(xls, {{"aa", "b"}, {"b", "c"}, {"apple", "pear"}, {"12.5", "13.5"}, {"B1*", "B1+"}}, true);
    EXPECT_NE(cells.find("'ca Apple pear'"), std::string::npos) << cells;
    EXPECT_NE(cells.find("13.5"), std::string::npos) << cells;
    EXPECT_NE(cells.find("'=B1+2'"), std::string::npos) << cells;
    // Still a binary workbook: an OLE2 compound file.
    std::ifstream in(dir / "out" / "book.xls", std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    EXPECT_EQ(std::string(head, 4), std::string("\xD0\xCF\x11\xE0", 4));
}

TEST_F(Legacy, MatchCaseOff)
{
    const fs::path xls = MakeXls("case", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>ABC abc</t></is></c></row>)");
    EXPECT_NE(Replace(xls, {{"abc", "x"}}, false).find("'x x'"), std::string::npos);
}

TEST_F(Legacy, RefusalsAreClear)
{
    // Damaged: a compound-file header and nothing that makes a workbook.
    std::string junk("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    junk.resize(4096, '\x7f');
    std::ofstream(dir / "damaged.xls", std::ios::binary) << junk;
    try {
        sheetapp::Application::create()->workbooks().open(dir / "damaged.xls");
        ADD_FAILURE() << "a damaged workbook was accepted";
    } catch (const sheetapp::Error& e) {
        EXPECT_NE(std::string(e.what()).find("LibreOffice cannot open"), std::string::npos) << e.what();
    }
    // Password-protected: refused, never a hidden prompt.
    std::string out;
    ASSERT_EQ(RunCommand(std::string("/usr/bin/python3 ") + VELLORAN_TEST_TOOLS + "/make_protected_xls.py '"
                             + (dir / "locked.xls").string() + "'",
                         &out),
              0)
        << out;
    try {
        sheetapp::Application::create()->workbooks().open(dir / "locked.xls");
        ADD_FAILURE() << "a password-protected workbook was accepted";
    } catch (const sheetapp::Error& e) {
        EXPECT_NE(std::string(e.what()).find("password"), std::string::npos) << e.what();
    }
    // A protected sheet refuses the replacement.
    const fs::path xls = MakeXls("locked-sheet", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>)",
                                 R"(<sheetProtection sheet="1"/>)");
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(xls);
    EXPECT_THROW(book.sheets().item(1).cells().replace("x", "y", sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows,
                                                       true, false, false),
                 sheetapp::Error);
}

TEST_F(Legacy, WithoutLibreOfficeTheMessageNamesThePackage)
{
    sheetapp::Application::setLegacyOpener({});
    const fs::path xls = MakeXls("any", R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
    try {
        sheetapp::Application::create()->workbooks().open(xls);
        ADD_FAILURE() << "opened without a legacy opener";
    } catch (const sheetapp::Error& e) {
        EXPECT_NE(std::string(e.what()).find("libreoffice-calc-nogui"), std::string::npos) << e.what();
    }
    sheetapp::office::InstallLegacyOpener();
}

TEST_F(Legacy, NoLibreOfficeIsLeftRunningAfterAFailingFileOrAtTheEnd)
{
    const fs::path xls = MakeXls("x", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>)");
    Replace(xls, {{"x", "y"}}, true);
    const long pid = sheetapp::office::OfficeProcessId();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(OfficeChildren(), std::set<long>{pid}) << "one shared instance";
    // The instance survives a failing file and serves the next one.
    std::string junk("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    junk.resize(2048, '\0');
    std::ofstream(dir / "bad.xls", std::ios::binary) << junk;
    EXPECT_THROW(sheetapp::Application::create()->workbooks().open(dir / "bad.xls"), sheetapp::Error);
    EXPECT_NE(Replace(xls, {{"x", "z"}}, true).find("'z'"), std::string::npos);
    // A killed instance is replaced by a fresh one for the next file.
    ::kill(static_cast<pid_t>(sheetapp::office::OfficeProcessId()), SIGKILL);
    for (int i = 0; i < 50 && sheetapp::office::OfficeProcessId() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(Replace(xls, {{"x", "w"}}, true).find("'w'"), std::string::npos);
    sheetapp::office::ShutDownOffice();
    EXPECT_EQ(sheetapp::office::OfficeProcessId(), 0);
    EXPECT_TRUE(OfficeChildren().empty());
}

TEST_F(Legacy, CorpusWorkbooksThroughTheBatchCommandOpenInLibreOffice)
{
    fs::create_directories(dir / "in");
    std::vector<fs::path> sources;
    for (const auto& e : fs::directory_iterator(CorpusFolder()))
        if (e.path().extension() == ".xls") {
            fs::copy_file(e.path(), dir / "in" / e.path().filename());
            sources.push_back(dir / "in" / e.path().filename());
        }
    ASSERT_GT(sources.size(), 30u);
    fs::create_directories(dir / "results");
    std::string report;
    RunCommand(std::string(VELLORAN_BIN_DIR) + "/velloran-batch --find e --replace 'E#' --match-case --output-dir '"
                   + (dir / "results").string() + "' '" + (dir / "in").string() + "'",
               &report);
    std::vector<fs::path> results;
    for (const auto& e : fs::directory_iterator(dir / "results"))
        results.push_back(e.path());
    EXPECT_GE(results.size(), 30u) << report;
    Convert(results, "csv", dir / "csv", dir / "profile");
    size_t opened = 0, replaced = 0;
    for (const auto& r : results) {
        const fs::path csv = dir / "csv" / (r.stem().string() + ".csv");
        opened += fs::exists(csv);
        std::ifstream in(csv);
        replaced += std::string((std::istreambuf_iterator<char>(in)), {}).find("E#") != std::string::npos;
    }
    EXPECT_EQ(opened, results.size()) << "every result opens in LibreOffice";
    EXPECT_GT(replaced, 10u);
}

TEST_F(Legacy, ThroughTheWindowsRun)
{
    const fs::path xls = MakeXls("window", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>old value</t></is></c></row>)");
    FormFixture f;
    Excel1::RunningCheck() = [] { return false; };
    Form1& w = f.load();
    w.ListView1->Add(QString::fromStdString(xls.string()));
    w.Text1->setText("old");
    w.Text2->setText("new");
    w.Option2->click();
    w.PushButton7_Click();
    ASSERT_EQ(f.messages().size(), 1u) << f.messages().front().text.toStdString();
    EXPECT_EQ(f.messages()[0].text, QStringLiteral("Done."));
    const fs::path result = dir / "xls" / "window_replaced.xls";
    ASSERT_TRUE(fs::exists(result));
    Convert({result}, "xlsx", dir / "check", dir / "profile");
    EXPECT_NE(CellsOf(dir / "check" / "window_replaced.xlsx").find("'new value'"), std::string::npos);
}

} // namespace
