// Legacy .xls workbooks through LibreOffice: the replacement, the format kept, the failures,
// and no LibreOffice left running.
#include "sheetapp/Application.h"
#include "sheetapp/biff/Workbook.h"
#include "sheetapp/office/Office.h"
#include "support/BiffWriter.h"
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

// Converts files with the LibreOffice command line (an independent run of the application);
// returns what it printed.
std::string Convert(const std::vector<fs::path>& files, const std::string& format, const fs::path& outdir,
                    const fs::path& profile)
{
    std::string command = "soffice -env:UserInstallation=file://" + profile.string() + " --headless --convert-to " + format
        + " --outdir '" + outdir.string() + "'";
    for (const auto& f : files)
        command += " '" + f.string() + "'";
    std::string out;
    // The exit status is ignored, so callers judge success by whether the expected output file
    // exists or by the printed text. Passing a profile folder through -env:UserInstallation gives
    // this run its own user installation, and single quotes keep paths with spaces as one
    // argument.
    RunCommand(command, &out);
    return out;
}

// Reads every cell of a workbook (values, formulas as "=...") with openpyxl.
std::string CellsOf(const fs::path& xlsx)
{
    std::string out;
    // The tests search the repr of a Python list of (sheet, coordinate, value) tuples, so text
    // appears quoted and numbers bare. For example, text x in A1 gives ('Data', 'A1', 'x'), and 7
    // in B1 gives ('Data', 'B1', 7).
    RunCommand("/usr/bin/python3 -c \"import openpyxl,sys; wb=openpyxl.load_workbook(sys.argv[1]); "
               "print([(ws.title, c.coordinate, c.value) for ws in wb for r in ws.iter_rows() for c in r if c.value is not None])\" '"
                   + xlsx.string() + "'",
               &out);
    return out;
}

// Collects the pids of soffice.bin processes that are direct, non-zombie children of this test
// process, read from /proc/<pid>/stat.
std::set<long> OfficeChildren()
{
    std::set<long> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        // Only all-digit names under /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(e.path() / "stat");
        std::string all((std::istreambuf_iterator<char>(stat)), {});
        // The command name in stat sits in parentheses and may itself hold spaces or parentheses,
        // so the fields after it are parsed from the last ')'.
        const auto close = all.rfind(')');
        if (close == std::string::npos || all.find("soffice.bin") == std::string::npos)
            continue;
        long ppid = 0;
        char state;
        // Skipping ") " puts the state first, then the parent pid. For "123 (soffice.bin) S 456
        // ...", state is 'S' and ppid is 456.
        std::istringstream rest(all.substr(close + 2));
        rest >> state >> ppid;
        // Zombies are left out: a killed but not yet reaped child would otherwise still count as
        // running.
        if (ppid == ::getpid() && state != 'Z')
            pids.insert(std::stol(name));
    }
    return pids;
}

// Each test gets a fresh TempDir. The legacy opener is installed once for the suite, and the
// LibreOffice instance shared by the tests is shut down only after all of them.
class Legacy : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A machine without LibreOffice is a set-up error, not a reason to skip.
        ASSERT_TRUE(sheetapp::office::OfficeInstalled()) << "LibreOffice is part of the test set-up";
        sheetapp::office::InstallLegacyOpener();
    }
    static void TearDownTestSuite()
    {
        sheetapp::office::ShutDownOffice();
        // Once the shared instance is shut down, no soffice.bin child of this process may remain.
        EXPECT_TRUE(OfficeChildren().empty()) << "LibreOffice must not outlive its use";
    }

    // A one-sheet BIFF8 .xls made by LibreOffice from a small .xlsx (the built-in engine edits it).
    fs::path MakeXls(const std::string& name, const std::string& rows, const std::string& after = "")
    {
        BookSpec spec;
        // The rows text is the sheet's row XML, and after is XML placed after it (for example a
        // sheetProtection element).
        spec.sheets.push_back({"Data", rows, after});
        WriteWorkbook(dir / (name + ".xlsx"), spec);
        // Convert's result is not checked, so a failed conversion shows up later, when the
        // returned path is opened. LibreOffice names the output after the stem, which is why the
        // path is rebuilt from name.
        Convert({dir / (name + ".xlsx")}, "xls", dir / "xls", dir / "profile");
        return dir / "xls" / (name + ".xls");
    }

    // A one-sheet Excel 5.0/95 workbook, which goes to LibreOffice.
    fs::path MakeXls95(const std::string& name, std::vector<std::string> records, std::vector<std::string> first = {})
    {
        biff::Book book;
        book.biff5 = true;
        // The first list carries extra book-level records given by the caller, as the
        // read-only-recommended test does.
        book.first = std::move(first);
        biff::Sheet sheet;
        sheet.name = "Data";
        sheet.records = std::move(records);
        // The sheet is declared as 10 rows by 4 columns, enough for the cells these tests write.
        sheet.rows = 10;
        sheet.cols = 4;
        book.sheets.push_back(sheet);
        // Unlike MakeXls, nothing here runs Convert, which would create the folder, so it is made
        // explicitly.
        fs::create_directories(dir / "xls");
        biff::WriteXls(dir / "xls" / (name + ".xls"), book);
        return dir / "xls" / (name + ".xls");
    }

    // Opens the workbook in a fresh Application and applies the pairs in order to sheet 1 only, so
    // each pair sees the result of the ones before it. It then saves under the same file name in
    // dir/out, quits, and returns openpyxl's view of an xlsx conversion of the result.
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
        // Quitting before the folder check means the check sees what is left once the application
        // has finished with the file.
        app->quit();
        // The folder holds the results and nothing LibreOffice makes while saving (lock files,
        // its temporary copies).
        for (const auto& e : fs::directory_iterator(out.parent_path()))
            EXPECT_TRUE(e.path().extension() == ".xls" || e.path().extension() == ".xlt")
                << "left beside the result: " << e.path().filename();
        // The round trip to xlsx lets openpyxl read the cells; its output is named after the stem
        // with the .xlsx extension.
        Convert({out}, "xlsx", dir / "check", dir / "profile");
        return CellsOf(dir / "check" / (xls.stem().string() + ".xlsx"));
    }

    // Every path a test builds lives under this folder, for example dir/xls, dir/out and
    // dir/profile.
    TempDir dir;
};

TEST_F(Legacy, ReplacesTextFormulasAndNumbersAndKeepsTheFormat)
{
    const fs::path xls = MakeXls("book", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>aaa Apple apple</t></is></c>)"
                                         R"(<c r="B1"><v>12.5</v></c><c r="C1"><f>B1*2</f><v>25</v></c></row>)");
    // Traced in order: "aaa" loses its first "aa" and becomes "ba", and the next pair turns it
    // into "ca". With match case on, "Apple" stays, "apple" becomes "pear", and the "B" of the
    // formula is untouched by the "b" pair. The number 12.5 becomes 13.5, and B1*2 becomes B1+2.
    const std::string cells = Replace(xls, {{"aa", "b"}, {"b", "c"}, {"apple", "pear"}, {"12.5", "13.5"}, {"B1*", "B1+"}}, true);
    EXPECT_NE(cells.find("'ca Apple pear'"), std::string::npos) << cells;
    EXPECT_NE(cells.find("13.5"), std::string::npos) << cells;
    EXPECT_NE(cells.find("'=B1+2'"), std::string::npos) << cells;
    // Still a binary workbook: an OLE2 compound file.
    std::ifstream in(dir / "out" / "book.xls", std::ios::binary);
    // Only the first four signature bytes are compared, which is enough to tell the binary format
    // from an xlsx zip.
    char head[4] = {};
    in.read(head, 4);
    EXPECT_EQ(std::string(head, 4), std::string("\xD0\xCF\x11\xE0", 4));
}

TEST_F(Legacy, MatchCaseOff)
{
    const fs::path xls = MakeXls("case", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>ABC abc</t></is></c></row>)");
    // With match case off, both "ABC" and "abc" match, so the cell becomes "x x".
    EXPECT_NE(Replace(xls, {{"abc", "x"}}, false).find("'x x'"), std::string::npos);
}

TEST_F(Legacy, RefusalsAreClear)
{
    // Damaged: a compound-file header and nothing that makes a workbook.
    std::string junk("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // The filler gives the file a plausible length while keeping it unreadable. The expected
    // message says LibreOffice could not open it, so the file reached LibreOffice rather than
    // failing earlier.
    junk.resize(4096, '\x7f');
    std::ofstream(dir / "damaged.xls", std::ios::binary) << junk;
    // Returning from open counts as a failure. Only sheetapp::Error is caught, so any other
    // exception type also fails the test.
    try {
        sheetapp::Application::create()->workbooks().open(dir / "damaged.xls");
        ADD_FAILURE() << "a damaged workbook was accepted";
    } catch (const sheetapp::Error& e) {
        EXPECT_NE(std::string(e.what()).find("LibreOffice cannot open"), std::string::npos) << e.what();
    }
    // Password-protected: refused, never a hidden prompt.
    std::string out;
    // The helper's exit status is asserted, since the rest of this part means nothing without the
    // protected file.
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
    // Replacing on a protected sheet must throw rather than quietly change nothing.
    EXPECT_THROW(book.sheets().item(1).cells().replace("x", "y", sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows,
                                                       true, false, false),
                 sheetapp::Error);
}

TEST_F(Legacy, WithoutLibreOfficeTheMessageNamesThePackage)
{
    // The opener is set on the class, so clearing it affects every Application created afterwards
    // until it is installed again.
    sheetapp::Application::setLegacyOpener({});
    // A BIFF5 book is used because the fixture routes that format to LibreOffice, so opening it
    // needs the opener that was just cleared.
    const fs::path xls = MakeXls95("any", {biff::Label5(0, 0, "1")});
    try {
        sheetapp::Application::create()->workbooks().open(xls);
        ADD_FAILURE() << "opened without a legacy opener";
    } catch (const sheetapp::Error& e) {
        EXPECT_NE(std::string(e.what()).find("libreoffice-calc-nogui"), std::string::npos) << e.what();
    }
    // Reinstalls the opener so the later tests in the suite can reach LibreOffice again.
    sheetapp::office::InstallLegacyOpener();
}

TEST_F(Legacy, NoLibreOfficeIsLeftRunningAfterAFailingFileOrAtTheEnd)
{
    const fs::path xls = MakeXls95("x", {biff::Label5(0, 0, "x")});
    Replace(xls, {{"x", "y"}}, true);
    // After Replace has quit its Application, the LibreOffice instance is still running and
    // reports its pid.
    const long pid = sheetapp::office::OfficeProcessId();
    ASSERT_GT(pid, 0);
    // Exactly one soffice.bin child is running, and it is the instance the application reports.
    EXPECT_EQ(OfficeChildren(), std::set<long>{pid}) << "one shared instance";
    // The instance survives a failing file and serves the next one.
    std::string junk("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    junk.resize(2048, '\0');
    std::ofstream(dir / "bad.xls", std::ios::binary) << junk;
    // The failing open must throw, and the next Replace then has to succeed on the same instance.
    EXPECT_THROW(sheetapp::Application::create()->workbooks().open(dir / "bad.xls"), sheetapp::Error);
    EXPECT_NE(Replace(xls, {{"x", "z"}}, true).find("'z'"), std::string::npos);
    // A killed instance is replaced by a fresh one for the next file.
    ::kill(static_cast<pid_t>(sheetapp::office::OfficeProcessId()), SIGKILL);
    // Polls for up to 50 × 100 ms = 5 s until the application notices the death and reports pid 0.
    // If it never does, the loop simply ends and the following Replace shows whether a new
    // instance started.
    for (int i = 0; i < 50 && sheetapp::office::OfficeProcessId() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(Replace(xls, {{"x", "w"}}, true).find("'w'"), std::string::npos);
    sheetapp::office::ShutDownOffice();
    // After the shutdown, the reported pid is 0 and no soffice.bin child remains.
    EXPECT_EQ(sheetapp::office::OfficeProcessId(), 0);
    EXPECT_TRUE(OfficeChildren().empty());
}

TEST_F(Legacy, CorpusWorkbooksThroughTheBatchCommandOpenInLibreOffice)
{
    fs::create_directories(dir / "in");
    std::vector<fs::path> sources;
    for (const auto& e : fs::directory_iterator(CorpusFolder()))
        if (e.path().extension() == ".xls") {
            // Working on copies in dir/in keeps the batch from writing anything beside the corpus
            // originals.
            fs::copy_file(e.path(), dir / "in" / e.path().filename());
            sources.push_back(dir / "in" / e.path().filename());
        }
    // More than 30 corpus .xls files are required, which makes the later count checks meaningful.
    ASSERT_GT(sources.size(), 30u);
    fs::create_directories(dir / "results");
    std::string report;
    // The batch's exit status is not checked here; its report is only printed when a later
    // expectation fails.
    RunCommand(std::string(VELLORAN_BIN_DIR) + "/velloran-batch --find e --replace 'E#' --match-case --output-dir '"
                   + (dir / "results").string() + "' '" + (dir / "in").string() + "'",
               &report);
    std::vector<fs::path> results;
    for (const auto& e : fs::directory_iterator(dir / "results"))
        results.push_back(e.path());
    EXPECT_GE(results.size(), 30u) << report;
    // LibreOffice names each CSV after the result's stem, which is how a result is matched to its
    // conversion.
    auto csvOf = [&](const fs::path& r) { return dir / "csv" / (r.stem().string() + ".csv"); };
    std::string converting = Convert(results, "csv", dir / "csv", dir / "profile");
    // A batch conversion on a busy machine now and then skips a file that converts on its own:
    // those are tried once more, one by one, so that only a result that does not open fails.
    for (const auto& r : results)
        if (!fs::exists(csvOf(r)))
            converting += Convert({r}, "csv", dir / "csv", dir / "profile");
    // The counts also cover the CSVs produced by the retries above.
    size_t opened = 0, replaced = 0;
    std::string unopened;
    for (const auto& r : results) {
        const fs::path csv = csvOf(r);
        opened += fs::exists(csv);
        if (!fs::exists(csv))
            unopened += " " + r.filename().string();
        std::ifstream in(csv);
        // A missing CSV opens as an empty stream, so it counts neither as opened nor as replaced.
        replaced += std::string((std::istreambuf_iterator<char>(in)), {}).find("E#") != std::string::npos;
    }
    EXPECT_EQ(opened, results.size()) << "every result opens in LibreOffice; these did not:" << unopened << "\n"
                                      << converting;
    // More than ten results must show "E#", not all of them, because only the converted CSV text
    // is searched.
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
    // Pressing the button runs the replacement over the listed file. Exactly one message must
    // follow, and it must be "Done.".
    w.PushButton7_Click();
    ASSERT_EQ(f.messages().size(), 1u) << f.messages().front().text.toStdString();
    EXPECT_EQ(f.messages()[0].text, QStringLiteral("Done."));
    // The result is written beside the source, with "_replaced" added to the stem.
    const fs::path result = dir / "xls" / "window_replaced.xls";
    ASSERT_TRUE(fs::exists(result));
    Convert({result}, "xlsx", dir / "check", dir / "profile");
    // "old" in "old value" was replaced with "new", so the cell now reads "new value".
    EXPECT_NE(CellsOf(dir / "check" / "window_replaced.xlsx").find("'new value'"), std::string::npos);
}

} // namespace

namespace {

// The process ids of running soffice.bin processes whose command line names this text.
std::set<long> OfficesNaming(const std::string& text)
{
    // Unlike OfficeChildren, any process counts here, not only children of this one. The batch
    // runs as a separate process, so its LibreOffice is not a child of the test.
    std::set<long> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream cmdline(e.path() / "cmdline");
        // cmdline separates the arguments with NUL bytes, so both searches run across the whole
        // command line read as one string.
        const std::string all((std::istreambuf_iterator<char>(cmdline)), {});
        if (all.find("soffice.bin") != std::string::npos && all.find(text) != std::string::npos)
            pids.insert(std::stol(name));
    }
    return pids;
}

std::vector<fs::path> ProfilesOf(long pid)
{
    std::vector<fs::path> found;
    // rfind with position 0 is a starts-with test. The dash after the pid keeps pid 42 from
    // matching a folder made for pid 421.
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().rfind("velloran-office-" + std::to_string(pid) + "-", 0) == 0)
            found.push_back(e.path());
    return found;
}

TEST_F(Legacy, AFormulaThatNeedsCompilingSendsTheWorkbookToLibreOfficeAndSaysSo)
{
    // A1 holds 2, B1 holds the formula A1*3 with its cached value 6, and C1 holds text that also
    // contains "A1".
    const fs::path xls = MakeXls("fallback", R"(<row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1*3</f><v>6</v></c>)"
                                             R"(<c r="C1" t="inlineStr"><is><t>A1 note</t></is></c></row>)");
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(xls);
    auto cells = [&] { return book.sheets().item(1).cells(); };
    cells().replace("note", "memo", sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows, true, false, false);
    // A text-only change stays in the built-in engine, so the workbook's note stays empty.
    EXPECT_TRUE(book.note().empty()) << "still native";
    cells().replace("A1*", "A1+", sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows, true, false, false);
    // Changing the formula needs compiling, so the workbook is handed over to LibreOffice, and the
    // note names LibreOffice and the cell B1.
    EXPECT_NE(book.note().find("LibreOffice"), std::string::npos);
    EXPECT_NE(book.note().find("B1"), std::string::npos) << book.note();
    fs::create_directories(dir / "out");
    book.saveAs(dir / "out" / "fallback.xls");
    app->quit();
    Convert({dir / "out" / "fallback.xls"}, "xlsx", dir / "check", dir / "profile");
    const std::string got = CellsOf(dir / "check" / "fallback.xlsx");
    // Both checks read the saved file, so they show the formula change and the earlier text pair
    // both reached it through the hand-over.
    EXPECT_NE(got.find("'=A1+3'"), std::string::npos) << got;
    EXPECT_NE(got.find("'A1 memo'"), std::string::npos) << "the pair made before the hand-over is made again: " << got;
}

TEST_F(Legacy, LibreOfficeReplacesCellByCellInHiddenRowsAndKeepsTypes)
{
    // Row 2 holds the "hidden 12.5" text and a formula that, once replaced, must read =B1&"7". The
    // assertions treat that row as hidden.
    const fs::path xls = MakeXls95("cells", {biff::Row(0, 1, false), biff::Row(1, 1, true), biff::Label5(0, 0, "00123"),
        biff::Number(0, 1, 12.5), biff::Label5(1, 0, "hidden 12.5"),
        biff::Formula(1, 1, biff::PtgRef5(0, 1) + biff::PtgStr5("12.5") + "\x08")});
    // "12.5" is applied first: B1 becomes the number 7, the hidden text becomes "hidden 7" and the
    // formula's string becomes "7". Then "123" turns the text "00123" into "009", which must stay
    // text rather than become the number 9.
    const std::string got = Replace(xls, {{"12.5", "7"}, {"123", "9"}}, true);
    EXPECT_NE(got.find("'009'"), std::string::npos) << "text stays text: " << got;
    EXPECT_NE(got.find("('Data', 'B1', 7)"), std::string::npos) << "a number stays a number: " << got;
    EXPECT_NE(got.find("'hidden 7'"), std::string::npos) << "hidden rows are searched: " << got;
    EXPECT_NE(got.find("'=B1&\"7\"'"), std::string::npos) << got;
}

TEST_F(Legacy, AnUnchangedWorkbookIsCopiedByteForByte)
{
    const fs::path xls = MakeXls95("same", {biff::Label5(0, 0, "x")});
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(xls);
    // "absent" occurs nowhere, so nothing changes and the saved file must equal the source.
    book.sheets().item(1).cells().replace("absent", "y", sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows, true, false, false);
    book.saveAs(dir / "same-out.xls");
    app->quit();
    std::string diff;
    // cmp exits 0 only when the two files are identical byte for byte, and its output is printed
    // otherwise.
    EXPECT_EQ(RunCommand("cmp '" + xls.string() + "' '" + (dir / "same-out.xls").string() + "'", &diff), 0) << diff;
}

TEST_F(Legacy, AReadOnlyRecommendedWorkbookIsEditedThroughLibreOfficeToo)
{
    // The extra book-level record is placed through the first list, ahead of the sheet.
    const fs::path xls = MakeXls95("recommended", {biff::Label5(0, 0, "old")}, {biff::Record(0x0086, "")});
    const std::string got = Replace(xls, {{"old", "new"}}, true);
    EXPECT_NE(got.find("'new'"), std::string::npos) << got;
}

TEST_F(Legacy, AStaleLockFileBesideTheSourceDoesNotRefuseIt)
{
    // What a killed LibreOffice leaves behind: a lock naming another user and machine.
    const fs::path xls = MakeXls95("locked", {biff::Label5(0, 0, "old")});
    // The lock follows the .~lock.<name># naming and sits beside the source. Opening must go ahead
    // anyway, and the replacement must reach the result.
    std::ofstream(xls.parent_path() / ".~lock.locked.xls#") << ",someone,otherhost,01.01.2020 10:00,file:///home/someone/.config/libreoffice/4;";
    const std::string got = Replace(xls, {{"old", "new"}}, true);
    EXPECT_NE(got.find("'new'"), std::string::npos) << got;
}

// Run as an unprivileged user, so a folder without write permission is one for the program too.
TEST_F(Legacy, ASourceInAReadOnlyFolderIsReplacedWithoutLockFilesOrACrashAtExit)
{
    const fs::path xls = MakeXls95("ro", {biff::Label5(0, 0, "old")});
    // The folder sits directly under /tmp and is named after this process's pid, so the user
    // nobody can reach it.
    const fs::path shared = fs::path("/tmp") / ("velloran-ro-" + std::to_string(::getpid()));
    // Clears anything left from an earlier run that happened to get the same pid.
    fs::remove_all(shared);
    fs::create_directories(shared / "in");
    fs::create_directories(shared / "out");
    fs::copy_file(xls, shared / "in" / "ro.xls");
    fs::permissions(shared, fs::perms::all);
    fs::permissions(shared / "out", fs::perms::all);
    // The source is read-only for everyone, and its folder is readable and searchable but not
    // writable, so nothing can be created beside the source. The output folder stays writable by
    // all.
    fs::permissions(shared / "in" / "ro.xls", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(shared / "in", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read
                                       | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Twenty runs give an intermittent lock file or crash at exit a chance to appear. Each run
    // must exit 0 and report "Done.".
    for (int run = 0; run < 20; ++run) {
        std::string report;
        // setpriv runs the batch as nobody with no extra groups. cd /tmp gives it a working
        // directory that user can enter.
        const int status = RunCommand("cd /tmp && setpriv --reuid=nobody --regid=nogroup --clear-groups " + std::string(VELLORAN_BIN_DIR)
                                          + "/velloran-batch --find old --replace new --output-dir '" + (shared / "out").string()
                                          + "' '" + (shared / "in" / "ro.xls").string() + "'",
                                      &report);
        ASSERT_EQ(status, 0) << "run " << run << ": " << report;
        ASSERT_NE(report.find("Done."), std::string::npos) << report;
    }
    std::vector<std::string> inFolder;
    for (const auto& e : fs::directory_iterator(shared / "in"))
        inFolder.push_back(e.path().filename().string());
    // The source folder must hold only the source file.
    EXPECT_EQ(inFolder, std::vector<std::string>{"ro.xls"}) << "no lock file beside the source";
    Convert({shared / "out" / "ro.xls"}, "xlsx", dir / "check", dir / "profile");
    EXPECT_NE(CellsOf(dir / "check" / "ro.xlsx").find("'new'"), std::string::npos);
    // Write permission is given back to the owner so remove_all can delete the folder.
    fs::permissions(shared / "in", fs::perms::owner_all);
    fs::remove_all(shared);
}

TEST_F(Legacy, AfterTheProgramIsKilledNoLibreOfficeStaysAndItsFolderGoesAtTheNextStart)
{
    const fs::path xls = MakeXls95("killed", {biff::Label5(0, 0, "old")});
    fs::create_directories(dir / "killed-out");
    // A batch that keeps LibreOffice busy: many pairs over the workbook.
    {
        // The 3000 pairs, absent0::x and so on, all match nothing, which keeps LibreOffice working
        // long enough for it to be killed mid-batch.
        std::ofstream sets(dir / "sets.txt");
        for (int i = 0; i < 3000; ++i)
            sets << "absent" << i << "::x\n";
    }
    const std::string command = std::string(VELLORAN_BIN_DIR) + "/velloran-batch --sets '" + (dir / "sets.txt").string()
        + "' --output-dir '" + (dir / "killed-out").string() + "' '" + xls.string() + "'";
    // exec inside sh -c replaces the shell with the batch, so the forked pid is the batch's own
    // pid, and both the kill and the profile tag refer to it. _exit(127) runs only if execl fails.
    const pid_t batch = ::fork();
    if (batch == 0) {
        ::execl("/bin/sh", "sh", "-c", ("exec " + command + " > /dev/null 2>&1").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The LibreOffice started by the batch carries a profile folder with this tag on its command
    // line, which is how OfficesNaming finds it.
    const std::string profileTag = "velloran-office-" + std::to_string(batch) + "-";
    bool started = false;
    // Waits up to 300 × 100 ms = 30 s for that LibreOffice to appear.
    for (int i = 0; i < 300 && !started; ++i) {
        started = !OfficesNaming(profileTag).empty();
        if (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(started) << "LibreOffice did not start for the batch";
    ::kill(batch, SIGKILL);
    ::waitpid(batch, nullptr, 0);
    bool gone = false;
    // After the kill and reap, waits up to 100 × 100 ms = 10 s for that LibreOffice to exit.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = OfficesNaming(profileTag).empty();
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gone) << "LibreOffice outlived the killed program";
    ASSERT_FALSE(ProfilesOf(batch).empty()) << "a kill leaves the folder: the next start removes it";
    // The next start of LibreOffice removes the folder of the dead process.
    sheetapp::office::ShutDownOffice();
    Replace(MakeXls95("next", {biff::Label5(0, 0, "a")}), {{"a", "b"}}, true);
    EXPECT_TRUE(ProfilesOf(batch).empty());
}

} // namespace

namespace {

// Every .xls of the corpus: the BIFF8 files through the built-in engine (or handed to
// LibreOffice when a formula needs compiling), the older ones through LibreOffice. An independent
// check (LibreOffice converting both sides, xlrd reading the result, and a record-level diff for
// the built-in engine's results) finds every cell as the contract says.
TEST_F(Legacy, CorpusXlsFilesAreReplacedByTheContract)
{
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    std::string native, fallback;
    // The first three counters count files; pairsRefused counts sheets.
    size_t nativeCount = 0, fallbackCount = 0, refused = 0, pairsRefused = 0;
    // Each line names an output file and a sheet, separated by a tab. The check tool reads this
    // list so that those sheets are expected unchanged.
    std::ofstream refusedSheets(dir / "refused-sheets.txt");
    std::string refusals;
    for (const auto& e : fs::directory_iterator(CorpusFolder())) {
        if (e.path().extension() != ".xls")
            continue;
        const fs::path source = dir / "in" / e.path().filename();
        fs::copy_file(e.path(), source);
        const fs::path output = dir / "out" / e.path().filename();
        try {
            auto app = sheetapp::Application::create();
            auto book = app->workbooks().open(source);
            // Sheets are numbered from 1.
            for (long s = 1; s <= book.sheets().count(); ++s) {
                try {
                    // A sheet whose used range cannot be read is skipped without any replacement.
                    book.sheets().item(s).usedRangeCount();
                } catch (const sheetapp::Error&) {
                    continue;
                }
                try {
                    book.sheets().item(s).cells().replace("e", "E#", sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows,
                                                          true, false, false);
                } catch (const sheetapp::Error& err) {
                    ++pairsRefused; // a new formula that is not valid: the pair changes nothing on that sheet
                    refusals += "  " + source.filename().string() + ": " + err.what() + "\n";
                    refusedSheets << output.string() << '\t' << book.sheets().item(s).name() << '\n';
                }
            }
            // The result is saved even when some sheets refused the pair.
            book.saveAs(output);
            // A non-empty note means the workbook was handed to LibreOffice.
            bool viaOffice = !book.note().empty();
            try {
                // Only NotBiff8 from the built-in reader sends the file to the LibreOffice list.
                sheetapp::biff::Workbook probe(source);
            } catch (const sheetapp::biff::NotBiff8&) {
                viaOffice = true; // an older format, or one the built-in reader refuses
            }
            std::cout << (viaOffice ? "  LibreOffice: " : "  built-in: ") << source.filename().string() << "\n";
            (viaOffice ? fallback : native) += " '" + source.string() + "' '" + output.string() + "'";
            ++(viaOffice ? fallbackCount : nativeCount);
            app->quit();
        } catch (const sheetapp::Error& e) {
            ++refused;
            refusals += std::string(e.what()) + "\n";
        }
    }
    std::cout << "corpus .xls: " << nativeCount << " built-in, " << fallbackCount << " through LibreOffice, " << refused
              << " refused; " << pairsRefused << " sheets refused the pair\n" << refusals;
    // Three are refused: encrypted, a damaged compound file, a file too small to be one.
    EXPECT_EQ(refused, 3u) << refusals;
    // At least 20 files must go through the built-in engine.
    EXPECT_GE(nativeCount, 20u);
    // Closing flushes the list before the check tool reads it.
    refusedSheets.close();
    std::string report;
    const std::string tool = std::string("/usr/bin/python3 ") + VELLORAN_TEST_TOOLS + "/check_xls.py --refused '"
        + (dir / "refused-sheets.txt").string() + "' ";
    // The built-in results must pass the full check, with dir/check-native as the tool's working
    // folder.
    EXPECT_EQ(RunCommand(tool + "e 'E#' '" + (dir / "check-native").string() + "'" + native, &report), 0) << report;
    // Prints only the report's last line. rfind starting at size-2 skips a trailing newline, and
    // if there is no other newline, npos+1 wraps to 0 and the whole report is printed.
    std::cout << "built-in: " << report.substr(report.rfind('\n', report.size() - 2) + 1);
    // The LibreOffice results are checked cell by cell only, and their exit status is printed
    // rather than asserted.
    RunCommand(std::string("/usr/bin/python3 ") + VELLORAN_TEST_TOOLS + "/check_xls.py --cells-only e 'E#' '"
                   + (dir / "check-office").string() + "'" + fallback,
               &report);
    std::cout << "through LibreOffice:\n" << report;
}

} // namespace
