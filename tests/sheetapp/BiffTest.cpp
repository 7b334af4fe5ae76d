// The built-in BIFF8 engine on workbooks written for each case: what it shows and replaces, what
// it keeps byte for byte, the offsets it moves, and what it refuses. xlrd (a BIFF reader of its
// own) reads the results back.
#include "sheetapp/Application.h"
#include "sheetapp/biff/Workbook.h"
#include "support/BiffWriter.h"
#include "support/TestWorkbook.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

using namespace testing_support;
using namespace testing_support::biff;
namespace fs = std::filesystem;

namespace {

std::string Bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Every cell as xlrd reads it: "Sheet!R,C=type:value" lines.
std::string Xlrd(const fs::path& xls)
{
    std::string out;
    RunCommand("/usr/bin/python3 -c \"import xlrd,sys,os\n"
               "b=xlrd.open_workbook(sys.argv[1],logfile=open(os.devnull,'w'))\n"
               "for s in b.sheets():\n"
               " for r in range(s.nrows):\n"
               "  for c in range(s.ncols):\n"
               "   x=s.cell(r,c)\n"
               "   if x.ctype: print('%s!%d,%d=%d:%r'%(s.name,r,c,x.ctype,x.value))\n\" '"
                   + xls.string() + "' 2>&1",
               &out);
    return out;
}

struct Outcome {
    std::vector<std::string> errors;
    std::string note;
};

Outcome Replace(const fs::path& in, const fs::path& out, const std::vector<std::pair<std::string, std::string>>& pairs,
                bool matchCase = true)
{
    Outcome o;
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(in);
    for (long s = 1; s <= book.sheets().count(); ++s)
        for (const auto& [f, r] : pairs) {
            try {
                book.sheets().item(s).cells().replace(f, r, sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows,
                                                      matchCase, false, false);
            } catch (const sheetapp::Error& e) {
                o.errors.push_back(e.what());
            }
        }
    book.saveAs(out);
    o.note = book.note();
    return o;
}

class Biff : public ::testing::Test {
protected:
    fs::path Write(const std::string& name, const Book& book, const std::map<std::string, std::string>& extra = {})
    {
        WriteXls(dir / name, book, extra);
        return dir / name;
    }
    TempDir dir;
};

Book OneSheet(std::vector<std::string> records, std::vector<std::u16string> strings = {}, std::vector<size_t> cuts = {})
{
    Book b;
    if (!strings.empty())
        b.sst = Sst(strings, cuts);
    Sheet s;
    s.records = std::move(records);
    s.rows = 20;
    s.cols = 5;
    b.sheets.push_back(s);
    return b;
}

TEST_F(Biff, SharedStringsSplitInsideAStringAreReadAndWrittenAcrossContinueRecords)
{
    // A narrow string cut in its characters, then a wide one cut in its characters: each
    // CONTINUE restates the width.
    const std::u16string narrow = u"alpha " + std::u16string(1000, u'x');
    const std::u16string wide = u"\u03A9mega " + std::u16string(1000, u'x');
    const auto in = Write("split.xls", OneSheet({LabelSst(0, 0, 0), LabelSst(1, 0, 1)}, {narrow, wide}, {100, 700, 1500}));
    ASSERT_NE(Xlrd(in).find("Sheet1!0,0=1:'alpha xxx"), std::string::npos) << Xlrd(in);
    // The new strings are long and wide enough to be split again by the writer, inside their
    // characters, across several CONTINUE records.
    const auto o = Replace(in, dir / "out.xls", {{"x", "\u00FCber\u4E2D"}});
    EXPECT_TRUE(o.errors.empty());
    std::string want1 = "alpha ", want2 = "\u03A9mega ";
    for (int i = 0; i < 1000; ++i) {
        want1 += "\u00FCber\u4E2D";
        want2 += "\u00FCber\u4E2D";
    }
    const std::string cells = Xlrd(dir / "out.xls");
    EXPECT_NE(cells.find("Sheet1!0,0=1:'" + want1 + "'"), std::string::npos) << cells.substr(0, 300);
    EXPECT_NE(cells.find("Sheet1!1,0=1:'" + want2 + "'"), std::string::npos) << cells.substr(0, 300);
    size_t continues = 0;
    for (const auto& r : RecordsOf(dir / "out.xls"))
        continues += r[0] == '\x3C' && r[1] == 0;
    EXPECT_GE(continues, 2u) << "the new strings need CONTINUE records";
    // Read again by our own engine, the texts are whole.
    const auto again = Replace(dir / "out.xls", dir / "again.xls", {{"\u00FCber\u4E2D", "x"}});
    EXPECT_NE(Xlrd(dir / "again.xls").find("Sheet1!0,0=1:'alpha " + std::string(1000, 'x') + "'"), std::string::npos);
}

TEST_F(Biff, AStringConstantInAFormulaIsPatchedWithItsJumps)
{
    // IF(A1>0,"yes","no"): the jumps over the branches must follow the longer constant.
    auto ifFormula = [](const std::u16string& yes, const std::u16string& no) {
        const std::string yesTok = PtgStr(yes), noTok = PtgStr(no);
        const std::string gotoEnd = std::string("\x19\x08", 2) + U16(3);
        const std::string funcVar = std::string("\x42\x03", 2) + U16(1);
        const std::string gotoFalse = std::string("\x19\x08", 2) + U16(static_cast<uint16_t>(noTok.size() + 4 + 4 - 1));
        const std::string attrIf = std::string("\x19\x02", 2) + U16(static_cast<uint16_t>(yesTok.size() + 4));
        return PtgRef(0, 0) + PtgInt(0) + "\x0D" + attrIf + yesTok + gotoFalse + noTok + gotoEnd + funcVar;
    };
    const std::u16string cached = u"yes";
    const auto in = Write("if.xls", OneSheet({Number(0, 0, 1), Formula(0, 1, ifFormula(u"yes", u"no"), 0, &cached)}));
    const auto o = Replace(in, dir / "out.xls", {{"yes", "yes please"}});
    ASSERT_TRUE(o.errors.empty()) << o.errors.front();
    EXPECT_TRUE(o.note.empty()) << "made natively";
    const auto records = RecordsOf(dir / "out.xls");
    std::string formula;
    bool cachedString = false;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].substr(0, 2) == std::string("\x06\x00", 2))
            formula = records[i];
        cachedString = cachedString || records[i].substr(0, 2) == std::string("\x07\x02", 2);
    }
    ASSERT_FALSE(formula.empty());
    EXPECT_EQ(formula.substr(4 + 22), ifFormula(u"yes please", u"no")) << "tokens with moved jumps";
    EXPECT_EQ(formula.substr(4 + 6, 8), std::string("\x03\0\0\0\0\0\xFF\xFF", 8)) << "the cached result is dropped";
    EXPECT_EQ(static_cast<uint8_t>(formula[4 + 14]) & 1, 1) << "recalculation is asked for";
    EXPECT_FALSE(cachedString) << "the cached STRING record goes";
    // LibreOffice computes the patched formula.
    RunCommand("cd '" + dir.path().string() + "' && soffice -env:UserInstallation=file://" + (dir / "p").string()
               + " --headless --convert-to csv --outdir csv out.xls");
    std::ifstream csv(dir / "csv" / "out.csv");
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "1,yes please");
}

TEST_F(Biff, AFormulaChangeBeyondItsConstantsNeedsLibreOfficeAndChangesNothingWithoutIt)
{
    // =A1&"x": replacing "A1" would change a reference.
    const auto in = Write("ref.xls", OneSheet({Label(0, 0, u"A1 text"), Formula(0, 1, PtgRef(0, 0) + PtgStr(u"x") + "\x08")}));
    const auto o = Replace(in, dir / "out.xls", {{"A1", "B2"}});
    ASSERT_EQ(o.errors.size(), 1u);
    EXPECT_NE(o.errors[0].find("B1"), std::string::npos) << o.errors[0];
    EXPECT_NE(o.errors[0].find("libreoffice-calc-nogui"), std::string::npos) << o.errors[0];
    EXPECT_EQ(Bytes(dir / "out.xls"), Bytes(in)) << "the failed pair changed nothing; the text cell was not touched either";
}

TEST_F(Biff, AnExternalReferenceIsShownWithItsFileAndKeptByteForByte)
{
    Book b = OneSheet({Formula(0, 0, PtgRef3d(0, 2, 1) + PtgStr(u"note") + "\x08"), Label(1, 0, u"note")});
    const std::u16string path = u"\x01" u"C\x03" u"data\x03" u"Book2.xls";
    b.globals.push_back(Record(0x01AE, U16(1) + U16(static_cast<uint16_t>(path.size())) + Chars(path) + U16(6) + Chars(u"Prices")));
    b.globals.push_back(Record(0x01AE, U16(1) + U16(0x0401)));
    b.globals.push_back(Record(0x0017, U16(1) + U16(0) + U16(0) + U16(0)));
    const auto in = Write("external.xls", b);
    // The path is part of the formula as shown: a pair that touches it needs LibreOffice.
    const auto touching = Replace(in, dir / "touch.xls", {{"Book2", "Book3"}});
    ASSERT_EQ(touching.errors.size(), 1u);
    EXPECT_NE(touching.errors[0].find("A1"), std::string::npos) << touching.errors[0];
    // A pair in the constant: the reference's tokens stay as they are.
    const auto o = Replace(in, dir / "out.xls", {{"note", "memo"}});
    ASSERT_TRUE(o.errors.empty()) << o.errors.front();
    bool kept = false;
    for (const auto& r : RecordsOf(dir / "out.xls"))
        if (r.substr(0, 2) == std::string("\x06\x00", 2))
            kept = r.substr(4 + 22) == PtgRef3d(0, 2, 1) + PtgStr(u"memo") + "\x08";
    EXPECT_TRUE(kept);
    EXPECT_NE(Xlrd(dir / "out.xls").find("Sheet1!1,0=1:'memo'"), std::string::npos);
}

TEST_F(Biff, ADataTableIsLeftAsItIs)
{
    const std::string table = Record(0x0236, U16(2) + U16(3) + std::string("\1\1", 2) + U16(0) + U16(0) + U16(0) + U16(0) + U16(0));
    const auto in = Write("table.xls", OneSheet({Number(0, 0, 5), Formula(2, 1, std::string("\x02", 1) + U16(2) + U16(1), 5) + table}));
    const auto o = Replace(in, dir / "out.xls", {{"5", "6"}});
    ASSERT_TRUE(o.errors.empty());
    const auto before = RecordsOf(in), after = RecordsOf(dir / "out.xls");
    ASSERT_EQ(before.size(), after.size());
    size_t differ = 0;
    for (size_t i = 0; i < before.size(); ++i)
        differ += before[i] != after[i];
    EXPECT_EQ(differ, 1u) << "only the number cell; the table's formula and TABLE record stay";
}

TEST_F(Biff, RowsHiddenByAnAutoFilterAreSearched)
{
    const std::string hiddenRow = Record(0x0208, U16(1) + U16(0) + U16(1) + U16(255) + U16(0) + U16(0) + U32(0x0120));
    const std::string autofilter = Record(0x009D, U16(1));
    const auto in = Write("filter.xls", OneSheet({autofilter, hiddenRow, Label(0, 0, u"Header"), Label(1, 0, u"hidden old")}));
    Replace(in, dir / "out.xls", {{"old", "new"}});
    EXPECT_NE(Xlrd(dir / "out.xls").find("Sheet1!1,0=1:'hidden new'"), std::string::npos) << Xlrd(dir / "out.xls");
}

TEST_F(Biff, AProtectedSheetRefusesAndNothingChanges)
{
    const auto in = Write("protected.xls", OneSheet({Record(0x0012, U16(1)), Label(0, 0, u"x")}));
    const auto o = Replace(in, dir / "out.xls", {{"x", "y"}});
    ASSERT_EQ(o.errors.size(), 1u);
    EXPECT_NE(o.errors[0].find("'Sheet1' is protected"), std::string::npos) << o.errors[0];
    EXPECT_EQ(Bytes(dir / "out.xls"), Bytes(in));
}

TEST_F(Biff, AReadOnlyRecommendedWorkbookIsEditedAndKeepsItsMark)
{
    Book b = OneSheet({Label(0, 0, u"old")});
    b.first.push_back(Record(0x0086, ""));
    const auto in = Write("readonly.xls", b);
    Replace(in, dir / "out.xls", {{"old", "new"}});
    EXPECT_NE(Xlrd(dir / "out.xls").find("=1:'new'"), std::string::npos);
    EXPECT_EQ(RecordsOf(dir / "out.xls")[1], Record(0x0086, ""));
}

TEST_F(Biff, AnEncryptedWorkbookIsRefusedAsPasswordProtectedWithoutLibreOffice)
{
    Book b = OneSheet({Label(0, 0, u"secret")});
    b.first.push_back(Record(0x002F, U16(1) + std::string(52, '\x11')));
    const auto in = Write("encrypted.xls", b);
    sheetapp::Application::setLegacyOpener([](const fs::path&) -> std::shared_ptr<sheetapp::WorkbookBackend> {
        ADD_FAILURE() << "LibreOffice must not be asked";
        throw sheetapp::Error("no");
    });
    try {
        sheetapp::Application::create()->workbooks().open(in);
        ADD_FAILURE() << "an encrypted workbook was opened";
    } catch (const sheetapp::Error& e) {
        EXPECT_NE(std::string(e.what()).find("password-protected"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(in.string()), std::string::npos) << e.what();
    }
    sheetapp::Application::setLegacyOpener({});
}

TEST_F(Biff, CellKindsFollowTheContract)
{
    const std::u16string cached = u"abc";
    const auto in = Write("kinds.xls",
        OneSheet({Label(0, 0, u"00123"), Number(1, 0, 12.5), Rk(2, 0, 42), BoolErr(3, 0, 1, false), BoolErr(4, 0, 0x07, true),
                  MulRk(5, 0, {7, 8, 9}), Formula(6, 0, PtgStr(u"abc"), 0, &cached), Label(7, 0, u"Muddled Case muddled")}));
    const auto o = Replace(in, dir / "out.xls", {{"00123", "x00123"}, {"x", ""}, {"12.5", "13.50"}, {"4", "four "},
                                                 {"TRUE", "FALSE"}, {"8", "80"}, {"#DIV/0!", "oops"}, {"=", ""}});
    ASSERT_TRUE(o.errors.empty()) << o.errors.front();
    Replace(dir / "out.xls", dir / "out2.xls", {{"muddled", "Even"}}, false);
    const std::string cells = Xlrd(dir / "out2.xls");
    for (const char* want : {"Sheet1!0,0=1:'00123'",      // text stays text, even when it looks like a number
                             "Sheet1!1,0=2:13.5",          // a number stays a number
                             "Sheet1!2,0=1:'four 2'",      // a number whose text is no longer one becomes text
                             "Sheet1!3,0=4:0",             // TRUE -> FALSE stays a boolean
                             "Sheet1!4,0=1:'oops'",        // an error that becomes text
                             "Sheet1!5,0=2:7.0", "Sheet1!5,1=2:80.0", "Sheet1!5,2=2:9.0", // a MULRK cut around its cell
                             "Sheet1!6,0=1:'\"abc\"'",     // a formula without its "=" becomes text
                             "Sheet1!7,0=1:'Even Case Even'"})
        EXPECT_NE(cells.find(want), std::string::npos) << want << "\n" << cells;
}

TEST_F(Biff, ACellPast32767CharactersRefusesThePairAndKeepsTheSheet)
{
    const auto in = Write("long.xls", OneSheet({Label(0, 0, std::u16string(200, u'a')), Label(1, 0, u"a")}));
    const auto o = Replace(in, dir / "out.xls", {{"a", std::string(200, 'b')}});
    ASSERT_EQ(o.errors.size(), 1u);
    EXPECT_NE(o.errors[0].find("cell A1 of sheet 'Sheet1'"), std::string::npos) << o.errors[0];
    EXPECT_NE(o.errors[0].find("32,767"), std::string::npos);
    EXPECT_EQ(Bytes(dir / "out.xls"), Bytes(in));
}

TEST_F(Biff, AChartSheetHasNoCells)
{
    Book b = OneSheet({Label(0, 0, u"x")});
    Sheet chart;
    chart.name = "Chart1";
    chart.kind = 2;
    b.sheets.push_back(chart);
    const auto in = Write("chart.xls", b);
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(in);
    ASSERT_EQ(book.sheets().count(), 2);
    EXPECT_THROW(book.sheets().item(2).usedRangeCount(), sheetapp::Error);
    EXPECT_THROW(book.sheets().item(2).cells(), sheetapp::Error);
    EXPECT_NO_THROW(book.sheets().item(1).cells());
}

TEST_F(Biff, OtherStreamsAreKeptAndAnUnchangedWorkbookIsCopiedByteForByte)
{
    const std::map<std::string, std::string> extra{{"\x05SummaryInformation", std::string(300, '\x42')},
                                                   {"_VBA_PROJECT", std::string(5000, '\x17')}};
    const auto in = Write("streams.xls", OneSheet({Label(0, 0, u"old")}), extra);
    Replace(in, dir / "same.xls", {{"absent", "x"}});
    EXPECT_EQ(Bytes(dir / "same.xls"), Bytes(in));
    Replace(in, dir / "same2.xls", {{"old", "old"}, {"l", "l"}}, false);
    EXPECT_EQ(Bytes(dir / "same2.xls"), Bytes(in)) << "a pair that gives the same text back changes nothing";
    Replace(in, dir / "out.xls", {{"old", "new"}});
    for (const auto& [name, bytes] : extra)
        EXPECT_EQ(StreamOf(dir / "out.xls", name), bytes) << name;
}

TEST_F(Biff, SheetPositionsRowIndexAndRowBlocksFollowTheGrownRecords)
{
    // Two sheets; on the first an RK grows into a NUMBER (4 more bytes), so everything after it
    // moves: the second sheet's position, the DBCELL after the row, the INDEX pointing at it.
    const std::string row = Record(0x0208, U16(0) + U16(0) + U16(2) + U16(255) + U16(0) + U16(0) + U32(0x100));
    const std::string cells = Rk(0, 0, 4) + Label(0, 1, u"after");
    const std::string dbcell = Record(0x00D7, U32(static_cast<uint32_t>(row.size() + cells.size())) + U16(0));
    Book b = OneSheet({});
    b.sheets[0].records = {Record(0x020B, U32(0) + U32(0) + U32(1) + U32(0) + U32(0xFFFFFFFF)), row, cells, dbcell};
    Sheet second;
    second.name = "Second";
    second.records = {Label(0, 0, u"second sheet")};
    b.sheets.push_back(second);
    // The INDEX must point at the DBCELL: write once, find its position, write again.
    WriteXls(dir / "probe.xls", b);
    const std::string probe = StreamOf(dir / "probe.xls", "Workbook");
    const size_t dbAt = probe.find(dbcell);
    ASSERT_NE(dbAt, std::string::npos);
    b.sheets[0].records[0] = Record(0x020B, U32(0) + U32(0) + U32(1) + U32(0) + U32(static_cast<uint32_t>(dbAt)));
    const auto in = Write("index.xls", b);
    Replace(in, dir / "out.xls", {{"4", "4.5"}});
    const std::string s = StreamOf(dir / "out.xls", "Workbook");
    auto u32at = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8
                                     | static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24);
    };
    const size_t index = s.find(std::string("\x0B\x02", 2));
    const size_t db = u32at(index + 4 + 16);
    ASSERT_LT(db + 10, s.size());
    EXPECT_EQ(s.substr(db, 2), std::string("\xD7\x00", 2)) << "INDEX points at the DBCELL";
    const size_t firstRow = db - u32at(db + 4);
    EXPECT_EQ(s.substr(firstRow, 2), std::string("\x08\x02", 2)) << "DBCELL points back at the ROW";
    const size_t firstCell = firstRow + 20 + (static_cast<uint8_t>(s[db + 8]) | static_cast<uint8_t>(s[db + 9]) << 8);
    EXPECT_EQ(s.substr(firstCell, 2), std::string("\x03\x02", 2)) << "the row's first cell, now a NUMBER";
    const std::string cellsOut = Xlrd(dir / "out.xls");
    EXPECT_NE(cellsOut.find("Sheet1!0,0=2:4.5"), std::string::npos) << cellsOut;
    EXPECT_NE(cellsOut.find("Second!0,0=1:'second sheet'"), std::string::npos) << "the moved sheet is found";
}

// Every cell a save or a preview tells, as "Sheet!B7 kind: before -> after".
std::vector<std::string> Told(sheetapp::Workbook& book, bool preview, const fs::path& out)
{
    std::vector<std::string> told;
    book.setChangeListener([&](const sheetapp::CellChange& c) {
        told.push_back(std::string(c.sheet) + "!" + std::string(c.cell) + " " + std::string(c.kind) + ": "
                       + std::string(c.before) + " -> " + std::string(c.after));
    });
    if (preview)
        book.preview();
    else
        book.saveAs(out);
    return told;
}

// The cells (as xlrd lines, "Sheet!row,col") in which two workbooks differ.
std::set<std::string> Differing(const fs::path& a, const fs::path& b)
{
    auto lines = [](const std::string& text) {
        std::map<std::string, std::string> byCell;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            byCell[line.substr(0, line.find('='))] = line;
        return byCell;
    };
    const auto x = lines(Xlrd(a)), y = lines(Xlrd(b));
    std::set<std::string> out;
    for (const auto* m : {&x, &y})
        for (const auto& [cell, line] : *m)
            if (x.count(cell) == 0 || y.count(cell) == 0 || x.at(cell) != y.at(cell))
                out.insert(cell);
    return out;
}

TEST_F(Biff, APreviewAndASaveTellTheSameCellsAsShownInTheOrderOfTheCells)
{
    const std::u16string cached = u"abc";
    // Row 0 is written right to left, as some writers do; the cells are told left to right.
    Book b = OneSheet({Number(0, 1, 12.5), LabelSst(0, 0, 0), MulRk(1, 0, {7, 8, 9}), BoolErr(2, 0, 1, false),
                       BoolErr(2, 1, 0x07, true), Formula(3, 0, PtgStr(u"abc"), 0, &cached), Label(4, 0, u"keep")},
                      {u"Acme here"});
    Sheet other;
    other.name = "Other";
    other.records = {Label(0, 0, u"Acme")};
    b.sheets.push_back(other);
    const auto in = Write("kinds.xls", b);
    // "keep" becomes "kept" and then "keep" again: no change, so neither told nor rewritten.
    const std::vector<std::pair<std::string, std::string>> pairs = {{"Acme", "Group"}, {"12.5", "13.50"}, {"8", "80"},
        {"TRUE", "FALSE"}, {"#DIV/0!", "oops"}, {"abc", "xyz"}, {"keep", "kept"}, {"kept", "keep"}};
    const std::vector<std::string> expected = {
        "Sheet1!A1 text: Acme here -> Group here", "Sheet1!B1 number: 12.5 -> 13.5", "Sheet1!B2 number: 8 -> 80",
        "Sheet1!A3 boolean: TRUE -> FALSE", "Sheet1!B3 error: #DIV/0! -> oops",
        "Sheet1!A4 formula: =\"abc\" -> =\"xyz\"", "Other!A1 text: Acme -> Group"};
    for (const bool preview : {true, false}) {
        auto app = sheetapp::Application::create();
        auto book = app->workbooks().open(in);
        for (long s = 1; s <= book.sheets().count(); ++s)
            for (const auto& [f, r] : pairs)
                book.sheets().item(s).cells().replace(f, r, sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows, true,
                                                      false, false);
        EXPECT_EQ(Told(book, preview, dir / "out.xls"), expected) << (preview ? "preview" : "save");
        if (preview) {
            std::vector<fs::path> files;
            for (const auto& e : fs::directory_iterator(dir.path()))
                files.push_back(e.path().filename());
            EXPECT_EQ(files, std::vector<fs::path>{"kinds.xls"}) << "a preview writes nothing, not even a temporary";
        }
    }
    // xlrd sees the result differ from the source in exactly the cells told.
    EXPECT_EQ(Differing(in, dir / "out.xls"),
              (std::set<std::string>{"Sheet1!0,0", "Sheet1!0,1", "Sheet1!1,1", "Sheet1!2,0", "Sheet1!2,1", "Sheet1!3,0",
                                     "Other!0,0"}));
}

TEST_F(Biff, ACellThePairsGiveBackIsNeitherToldNorRewritten)
{
    const std::u16string cached = u"abc";
    const auto in = Write("back.xls", OneSheet({Label(0, 0, u"abc"), Number(1, 0, 5), Formula(2, 0, PtgStr(u"abc"), 0, &cached)}));
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(in);
    for (const auto& [f, r] : std::vector<std::pair<std::string, std::string>>{{"abc", "x"}, {"5", "y"}, {"x", "abc"}, {"y", "5"}})
        book.sheets().item(1).cells().replace(f, r, sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows, true, false, false);
    EXPECT_TRUE(Told(book, true, {}).empty());
    EXPECT_TRUE(Told(book, false, dir / "out.xls").empty());
    EXPECT_TRUE(Bytes(dir / "out.xls") == Bytes(in)) << "the formula keeps its cached result, every record its bytes";
}

} // namespace
