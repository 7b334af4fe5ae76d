// Workbook-level behaviour of the engine: shared formulas, tables, recalculation, failures that
// change nothing, sheets without cells, and the bytes of everything not replaced.
#include "sheetapp/Application.h"
#include "sheetapp/native/ZipPackage.h"
#include "support/TestWorkbook.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace testing_support;

namespace {

void ReplaceOnSheet(sheetapp::Workbook& book, long sheet, const std::string& find, const std::string& replace,
                    bool matchCase = true)
{
    // Sheets are numbered from 1 here, as the tests use item(1) for the first sheet; the search
    // looks at part of each cell's text, goes by rows, and matches case unless the caller says
    // otherwise.
    book.sheets().item(sheet).cells().replace(find, replace, sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows,
                                              matchCase, false, false);
}

// Writes the workbook as in.xlsx, replaces one pair on its first sheet, saves it as out.xlsx.
void ReplaceOnFirstSheet(const TempDir& dir, const BookSpec& spec, const std::string& find,
                                          const std::string& replace)
{
    // The application and the open workbook last only for this call, so the saved out.xlsx is all
    // a test can inspect afterwards.
    WriteWorkbook(dir / "in.xlsx", spec);
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(dir / "in.xlsx");
    ReplaceOnSheet(book, 1, find, replace);
    book.saveAs(dir / "out.xlsx");
}

// One shared group anchored at B2 (ref B2:B4, si 0): B3 and B4 state no text, so their formulas
// come from the anchor's A2*2 shifted down by rows, giving A3*2 and A4*2; the cached values 2, 4
// and 6 are A2 to A4 doubled.
std::string SharedFormulaRows()
{
    return R"(<row r="2"><c r="A2"><v>1</v></c><c r="B2"><f t="shared" ref="B2:B4" si="0">A2*2</f><v>2</v></c></row>)"
           R"(<row r="3"><c r="A3"><v>2</v></c><c r="B3"><f t="shared" si="0"/><v>4</v></c></row>)"
           R"(<row r="4"><c r="A4"><v>3</v></c><c r="B4"><f t="shared" si="0"/><v>6</v></c></row>)";
}

// "A3" occurs only in B3's derived formula A3*2, so only B3 is rewritten: it gets C3*2 as a
// formula of its own and loses its cached value, while the anchor and B4 keep their exact XML.
TEST(SharedFormulas, ChangedMemberGetsItsOwnFormulaOthersStayShared)
{
    TempDir dir;
    BookSpec spec;
    spec.sheets.push_back({"S", SharedFormulaRows()});
    ReplaceOnFirstSheet(dir, spec, "A3", "C3");
    const std::string xml = ReadPart(dir / "out.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_EQ(CellXml(xml, "B2"), R"(<c r="B2"><f t="shared" ref="B2:B4" si="0">A2*2</f><v>2</v></c>)");
    EXPECT_EQ(CellXml(xml, "B3"), R"(<c r="B3"><f>C3*2</f></c>)");
    EXPECT_EQ(CellXml(xml, "B4"), R"(<c r="B4"><f t="shared" si="0"/><v>6</v></c>)");
}

// "A2*" occurs only in the anchor's text, so the anchor changes and the group can no longer be
// shared: every member is written with its own derived formula, the untouched members keep their
// cached values, and only the changed anchor drops its value.
TEST(SharedFormulas, ChangedAnchorSplitsTheGroupAndKeepsTheOthersFormulas)
{
    TempDir dir;
    BookSpec spec;
    spec.sheets.push_back({"S", SharedFormulaRows()});
    ReplaceOnFirstSheet(dir, spec, "A2*", "A2+");
    const std::string xml = ReadPart(dir / "out.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_EQ(CellXml(xml, "B2"), R"(<c r="B2"><f>A2+2</f></c>)");
    EXPECT_EQ(CellXml(xml, "B3"), R"(<c r="B3"><f>A3*2</f><v>4</v></c>)");
    EXPECT_EQ(CellXml(xml, "B4"), R"(<c r="B4"><f>A4*2</f><v>6</v></c>)");
    // A changed formula asks for recalculation when the workbook opens.
    EXPECT_NE(ReadPart(dir / "out.xlsx", "xl/workbook.xml").find("<calcPr fullCalcOnLoad=\"1\"/>"), std::string::npos);
}

// The find "=B1" matches because a formula's shown text starts with '='; replacing it with "B1"
// removes the '=', so A1 stops being a formula and becomes the inline text "B1".
TEST(Formulas, AFormulaThatBecomesTextTakesTheCalculationChainAlong)
{
    TempDir dir;
    BookSpec spec;
    spec.sheets.push_back({"S", R"(<row r="1"><c r="A1"><f>B1</f><v>0</v></c><c r="A2"><f>B2</f><v>0</v></c></row>)"});
    spec.extraParts["xl/calcChain.xml"] =
        R"(<calcChain xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><c r="A1" i="1"/><c r="A2"/></calcChain>)";
    spec.workbookRelationships = R"(<Relationship Id="rIdC" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/>)";
    spec.contentTypes = R"(<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>)";
    ReplaceOnFirstSheet(dir, spec, "=B1", "B1"); // A1 becomes the text "B1"
    sheetapp::native::ZipReader out(dir / "out.xlsx");
    // The chain part, its workbook relationship and its content-type override are all expected to
    // be gone, while the shared strings override must stay.
    EXPECT_EQ(out.find("xl/calcChain.xml"), nullptr);
    EXPECT_EQ(ReadPart(dir / "out.xlsx", "xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos);
    EXPECT_EQ(ReadPart(dir / "out.xlsx", "[Content_Types].xml").find("calcChain"), std::string::npos);
    EXPECT_NE(ReadPart(dir / "out.xlsx", "[Content_Types].xml").find("sharedStrings"), std::string::npos);
    const std::string sheet = ReadPart(dir / "out.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_EQ(CellXml(sheet, "A1"), R"(<c r="A1" t="inlineStr"><is><t>B1</t></is></c>)");
    EXPECT_EQ(CellXml(sheet, "A2"), R"(<c r="A2"><f>B2</f><v>0</v></c>)");
}

// "Old" occurs in B1's header "Old price" and in A2; the header change must be carried into the
// table part, renaming column 2 to "New price", while column 1 "Name" contains no match and keeps
// its name.
TEST(Tables, ChangedHeaderCellRenamesTheColumn)
{
    TempDir dir;
    BookSpec spec;
    SheetSpec sheet{"S",
                    R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Name</t></is></c><c r="B1" t="inlineStr"><is><t>Old price</t></is></c></row>)"
                    R"(<row r="2"><c r="A2" t="inlineStr"><is><t>Old</t></is></c><c r="B2"><v>3</v></c></row>)"};
    sheet.tables.push_back(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                           R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="T" displayName="T" ref="A1:B2">)"
                           R"(<autoFilter ref="A1:B2"/><tableColumns count="2"><tableColumn id="1" name="Name"/>)"
                           R"(<tableColumn id="2" name="Old price"/></tableColumns></table>)");
    spec.sheets.push_back(sheet);
    ReplaceOnFirstSheet(dir, spec, "Old", "New");
    const std::string table = ReadPart(dir / "out.xlsx", "xl/tables/table1.xml");
    EXPECT_NE(table.find(R"(<tableColumn id="2" name="New price"/>)"), std::string::npos) << table;
    EXPECT_NE(table.find(R"(<tableColumn id="1" name="Name"/>)"), std::string::npos) << table;
}

TEST(Failures, ProtectedSheetFailsNamingTheSheetAndChangesNothing)
{
    TempDir dir;
    BookSpec spec;
    spec.sheets.push_back({"Open", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>abc</t></is></c></row>)"});
    spec.sheets.push_back({"Locked", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>abc</t></is></c></row>)",
                           R"(<sheetProtection sheet="1" objects="1"/>)"});
    WriteWorkbook(dir / "in.xlsx", spec);
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(dir / "in.xlsx");
    // The open sheet is edited first, so the later refusal must not undo a change already made on
    // another sheet.
    ReplaceOnSheet(book, 1, "b", "X");
    try {
        ReplaceOnSheet(book, 2, "b", "X");
        FAIL() << "a protected sheet must refuse";
    } catch (const sheetapp::Error& e) {
        EXPECT_NE(std::string(e.what()).find("'Locked'"), std::string::npos) << e.what();
    }
    book.saveAs(dir / "out.xlsx");
    // The locked sheet comes out byte for byte as it went in, even though the workbook was saved
    // after the failed call.
    EXPECT_EQ(ReadPart(dir / "out.xlsx", "xl/worksheets/sheet2.xml"), ReadPart(dir / "in.xlsx", "xl/worksheets/sheet2.xml"));
    EXPECT_NE(ReadPart(dir / "out.xlsx", "xl/worksheets/sheet1.xml").find("aXc"), std::string::npos);
}

// 20,000 'a' with "a" to "aa" would make 40,000 characters, over the limit; the error names both
// the cell and the quoted sheet, and the whole pair is dropped, not applied to the cells that
// would still fit.
TEST(Failures, CellLongerThanTheLimitFailsThatPairOnly)
{
    TempDir dir;
    BookSpec spec;
    const std::string text(20000, 'a');
    spec.sheets.push_back({"Long", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>)" + text + R"(</t></is></c>)"
                                   R"(<c r="B1" t="inlineStr"><is><t>b</t></is></c></row>)"});
    WriteWorkbook(dir / "in.xlsx", spec);
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(dir / "in.xlsx");
    try {
        ReplaceOnSheet(book, 1, "a", "aa");
        FAIL() << "40,000 characters must not fit a cell";
    } catch (const sheetapp::Error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("A1"), std::string::npos) << what;
        EXPECT_NE(what.find("'Long'"), std::string::npos) << what;
    }
    ReplaceOnSheet(book, 1, "b", "c"); // a later pair still works
    book.saveAs(dir / "out.xlsx");
    const std::string xml = ReadPart(dir / "out.xlsx", "xl/worksheets/sheet1.xml");
    // The long text is still all 'a', so the failed pair changed no part of that cell.
    EXPECT_NE(xml.find("<t>" + text + "</t>"), std::string::npos);
    EXPECT_NE(xml.find("<t>c</t>"), std::string::npos);
}

// 10,000 'a' become 20,000 'b', then 20,000 'c'; "c" to "dd" would double that to 40,000 and must
// throw, so the saved cell holds the 20,000 'c' of the last pair that succeeded.
TEST(Failures, TheLengthCheckFollowsEveryPairOnceItReadsTheTexts)
{
    TempDir dir;
    BookSpec spec;
    spec.sheets.push_back({"Grow", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>)" + std::string(10000, 'a') + R"(</t></is></c></row>)"});
    WriteWorkbook(dir / "in.xlsx", spec);
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(dir / "in.xlsx");
    ReplaceOnSheet(book, 1, "a", "bb"); // 20,000 characters: the bound gives out, the texts are read
    ReplaceOnSheet(book, 1, "b", "c");  // no growth: the bound alone would accept it unseen
    EXPECT_THROW(ReplaceOnSheet(book, 1, "c", "dd"), sheetapp::Error) << "40,000 characters do not fit";
    book.saveAs(dir / "out.xlsx");
    EXPECT_NE(ReadPart(dir / "out.xlsx", "xl/worksheets/sheet1.xml").find("<t>" + std::string(20000, 'c') + "</t>"),
              std::string::npos);
}

// A chart sheet has no cells, so each cell-based call throws rather than returning zero or an
// empty range.
TEST(SheetsWithoutCells, ChartSheetFailsForCountsAndCells)
{
    TempDir dir;
    BookSpec spec;
    spec.sheets.push_back({"Chart", "", "", "", SheetSpec::Chart});
    spec.sheets.push_back({"Data", R"(<row r="1"><c r="A1"><v>1</v></c></row>)", "", R"(<dimension ref="A1:C4"/>)"});
    WriteWorkbook(dir / "in.xlsx", spec);
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(dir / "in.xlsx");
    ASSERT_EQ(book.sheets().count(), 2);
    auto chart = book.sheets().item(1);
    EXPECT_THROW(chart.usedRangeCount(), sheetapp::Error);
    EXPECT_THROW(chart.cellsCount(), sheetapp::Error);
    EXPECT_THROW(chart.cells(), sheetapp::Error);
    auto data = book.sheets().item(2);
    // The data sheet's dimension A1:C4 spans 3 columns by 4 rows, 12 cells, whatever the rows
    // hold; cellsCount is the whole grid, 1,048,576 rows times 16,384 columns, whatever the sheet
    // holds.
    EXPECT_EQ(data.usedRangeCount(), 12);
    EXPECT_EQ(data.cellsCount(), 1048576LL * 16384);
}

TEST(Saving, UnchangedEntriesAreCopiedRawAndChangedOnesRewritten)
{
    TempDir dir;
    BookSpec spec;
    // Item 0 "alpha" is shown only by sheet One, and item 1 "beta" only by sheet Two, so the
    // replace on sheet 2 finds nothing.
    spec.sharedStrings = {"<si><t>alpha</t></si>", "<si><t>beta</t></si>"};
    spec.sheets.push_back({"One", R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"});
    spec.sheets.push_back({"Two", R"(<row r="1"><c r="A1" t="s"><v>1</v></c></row>)"});
    spec.extraParts["xl/vbaProject.bin"] = std::string("\xD0\xCF\x11\xE0 macro bytes", 17);
    // This part contains "alpha" but is not a sheet or the shared strings, so it must come out
    // unchanged like the binary part.
    spec.extraParts["customXml/item1.xml"] = "<custom>alpha</custom>";
    WriteWorkbook(dir / "in.xlsm", spec);
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(dir / "in.xlsm");
    ReplaceOnSheet(book, 1, "alpha", "gamma");
    ReplaceOnSheet(book, 2, "alpha", "gamma"); // no match on this sheet
    book.saveAs(dir / "out.xlsm");

    sheetapp::native::ZipReader in(dir / "in.xlsm"), out(dir / "out.xlsm");
    ASSERT_EQ(in.entries().size(), out.entries().size());
    for (size_t i = 0; i < in.entries().size(); ++i) {
        const auto& a = in.entries()[i];
        const auto& b = out.entries()[i];
        ASSERT_EQ(a.name, b.name) << "entries keep their order";
        // The item changes where it stands, so the sheet that shows it keeps its bytes; the
        // workbook part is marked for recalculation of formulas that may read the item.
        const bool changed = a.name == "xl/sharedStrings.xml" || a.name == "xl/workbook.xml";
        std::string rawA, rawB, extra;
        // The raw, still compressed bytes are compared, so an unchanged entry must be copied as
        // stored and not recompressed, which a check on the CRC alone would not show.
        in.readRaw(a, [&](const char* d, size_t n) { rawA.append(d, n); }, extra);
        out.readRaw(b, [&](const char* d, size_t n) { rawB.append(d, n); }, extra);
        if (changed) {
            EXPECT_NE(a.crc, b.crc) << a.name;
        } else {
            EXPECT_EQ(a.crc, b.crc) << a.name;
            EXPECT_EQ(rawA, rawB) << a.name << " must be copied byte for byte";
        }
    }
    const std::string sst = ReadPart(dir / "out.xlsm", "xl/sharedStrings.xml");
    EXPECT_EQ(SharedItem(sst, 0), "<si><t>gamma</t></si>");
    EXPECT_EQ(SharedItem(sst, 1), "<si><t>beta</t></si>");
    // No third item exists: the change was made in item 0 itself rather than by appending a new
    // item for the edited cell.
    EXPECT_EQ(SharedItem(sst, 2), "");
}

TEST(Saving, NoTemporaryFileIsLeftAndAFailedSaveKeepsTheTarget)
{
    TempDir dir;
    BookSpec spec;
    spec.sheets.push_back({"S", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>)"});
    WriteWorkbook(dir / "in.xlsx", spec);
    // A directory at the target path makes the save fail, and the directory must still be there
    // afterwards.
    std::filesystem::create_directory(dir / "target.xlsx"); // a folder where the file should go
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(dir / "in.xlsx");
    ReplaceOnSheet(book, 1, "x", "y");
    EXPECT_THROW(book.saveAs(dir / "target.xlsx"), sheetapp::Error);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "target.xlsx"));
    book.saveAs(dir / "good.xlsx");
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    // The count covers everything in the folder, so a temporary file left by the failed save or
    // the good one would make it 4.
    EXPECT_EQ(files, 3u) << "in.xlsx, target.xlsx and good.xlsx only";
}

TEST(ManyPairs, OnePassGivesTheSameResultAsPairsOneAfterTheOther)
{
    TempDir dir;
    BookSpec spec;
    spec.sharedStrings = {"<si><t>a b c</t></si>"};
    spec.sheets.push_back({"S", R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>abc</t></is></c></row>)"});
    WriteWorkbook(dir / "in.xlsx", spec);
    // The pairs form a chain: in "abc", a to b gives "bbc", b to c gives "ccc", c to dd gives
    // "dddddd", and dd to e gives "eee"; the shared item "a b c" goes the same way to "e e e".
    const std::vector<std::pair<std::string, std::string>> pairs{{"a", "b"}, {"b", "c"}, {"c", "dd"}, {"dd", "e"}};

    auto app = sheetapp::Application::create();
    auto together = app->workbooks().open(dir / "in.xlsx");
    for (const auto& [f, r] : pairs)
        ReplaceOnSheet(together, 1, f, r);
    together.saveAs(dir / "together.xlsx");

    // One save per pair: each pass works on the result of the one before.
    std::filesystem::copy_file(dir / "in.xlsx", dir / "stepwise.xlsx");
    for (const auto& [f, r] : pairs) {
        // Each step reopens the file the step before saved, so any state the open workbook keeps
        // between pairs plays no part on this side.
        auto step = app->workbooks().open(dir / "stepwise.xlsx");
        ReplaceOnSheet(step, 1, f, r);
        step.saveAs(dir / "stepwise.xlsx");
    }
    const auto a = ReadPart(dir / "together.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_EQ(CellXml(a, "B1"), CellXml(ReadPart(dir / "stepwise.xlsx", "xl/worksheets/sheet1.xml"), "B1"));
    EXPECT_EQ(CellXml(a, "B1"), R"(<c r="B1" t="inlineStr"><is><t>eee</t></is></c>)");
    EXPECT_EQ(SharedItem(ReadPart(dir / "together.xlsx", "xl/sharedStrings.xml"), 0), "<si><t>e e e</t></si>");
    // Beyond B1 and the shared item, every cell value of the two files must agree.
    EXPECT_EQ(CellValues(dir / "together.xlsx"), CellValues(dir / "stepwise.xlsx"));
}

} // namespace
