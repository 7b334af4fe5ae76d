// Fidelity on workbooks as real producers write them, checked by independent readers: hidden
// prefixes that LibreOffice needs to compute a formula, sheets listed without a part, texts that
// come out as they went in, escapes as written, workbooks with nothing readable, and the cell
// limit's messages.
#include "sheetapp/Application.h"
#include "sheetapp/native/ZipPackage.h"
#include "support/TestWorkbook.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Applies one pair to the sheet's cells, matching within a cell's text and going by rows. Sheets
// are numbered from 1, as the first sheet is item(1). matchCase defaults to true, and the last two
// flags are always passed false.
void Replace(sheetapp::Workbook& book, long sheet, const std::string& find, const std::string& replace,
             bool matchCase = true)
{
    book.sheets().item(sheet).cells().replace(find, replace, sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows,
                                              matchCase, false, false);
}

// Reads the whole file as raw bytes. If the file cannot be opened, the iterator is at its end at
// once and the result is empty, so a comparison reports the difference instead of throwing.
std::string Bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Only sheetapp::Error is caught and turned into its text; any other exception still ends the
// test. When f succeeds, the placeholder text holds none of the words the tests look for, so their
// find checks fail.
std::string Message(const std::function<void()>& f)
{
    try {
        f();
    } catch (const sheetapp::Error& e) {
        return e.what();
    }
    return "(no failure)";
}

// LibreOffice's computed values of the first sheet, one line per row.
std::string LibreOfficeValues(const TempDir& dir, const fs::path& workbook)
{
    const fs::path csv = dir / "csv";
    // Points LibreOffice's user profile into the temporary directory and converts from the
    // workbook's own folder, giving the file by name. The command's exit status is ignored: a
    // failed conversion leaves no csv, Bytes returns an empty string, and the caller's comparison
    // reports it.
    RunCommand("cd '" + workbook.parent_path().string() + "' && soffice -env:UserInstallation=file://"
               + (dir / "lo-profile").string() + " --headless --convert-to csv --outdir '" + csv.string() + "' '"
               + workbook.filename().string() + "'");
    return Bytes(csv / (workbook.stem().string() + ".csv"));
}

TEST(HiddenPrefixes, FormulasNamingNewerFunctionsComputeInLibreOffice)
{
    TempDir dir;
    BookSpec spec;
    spec.sheets.push_back({"S",
                           R"(<row r="1"><c r="A1" t="str"><f>CONCATENATE("a","b")</f><v>ab</v></c></row>)"
                           R"(<row r="2"><c r="A2" t="str"><f>_xlfn.CONCAT("c","d")</f><v>cd</v></c></row>)"
                           R"(<row r="3"><c r="A3"><f>FLOOR(2.5,1)</f><v>2</v></c></row>)"
                           R"(<row r="4"><c r="A4"><f>_xlfn.CEILING.PRECISE(2.5)</f><v>3</v></c></row>)"});
    WriteWorkbook(dir / "in.xlsx", spec);
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(dir / "in.xlsx");
    // The quote and letter after each name confine a pair to one cell. Without them, the next
    // pair's "CONCAT(" would also match A1's new CONCAT and undo it.
    Replace(book, 1, "CONCATENATE(\"a", "CONCAT(\"a");
    Replace(book, 1, "CONCAT(\"c", "CONCATENATE(\"c");
    Replace(book, 1, "FLOOR", "FLOOR.MATH");
    Replace(book, 1, "PRECISE", "MATH");
    book.saveAs(dir / "out.xlsx");

    // Renaming a function moves the hidden prefix along with it. A1 gains _xlfn. as it becomes
    // CONCAT, and A2 loses it as it becomes CONCATENATE. A3 gains it with FLOOR.MATH, and A4 keeps
    // its prefix while only its suffix changes.
    const auto values = CellValues(dir / "out.xlsx");
    EXPECT_EQ(values.at("S!A1"), R"('=_xlfn.CONCAT("a","b")')");
    EXPECT_EQ(values.at("S!A2"), R"('=CONCATENATE("c","d")')");
    EXPECT_EQ(values.at("S!A3"), "'=_xlfn.FLOOR.MATH(2.5,1)'");
    EXPECT_EQ(values.at("S!A4"), "'=_xlfn.CEILING.MATH(2.5)'");
    const std::string computed = LibreOfficeValues(dir, dir / "out.xlsx");
    // A #NAME? anywhere would mean LibreOffice did not recognise a function name. The rows are ab,
    // cd, FLOOR.MATH(2.5,1) = 2 and CEILING.MATH(2.5) = 3.
    EXPECT_EQ(computed.find("#NAME?"), std::string::npos) << computed;
    EXPECT_EQ(computed, "ab\ncd\n2\n3\n");
}

TEST(SheetWithoutAPart, HasNoCellsAndTheOtherSheetsAreReplaced)
{
    TempDir dir;
    BookSpec spec;
    spec.sheets.push_back({"Data", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>old</t></is></c></row>)"});
    spec.sheets.push_back({"More", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>old too</t></is></c></row>)"});
    WriteWorkbook(dir / "base.xlsx", spec);
    // A leftover module sheet between the two: listed, but with an empty relationship id.
    std::string workbook = ReadPart(dir / "base.xlsx", "xl/workbook.xml");
    // Inserting before More's element makes the listed order Data, Module1, More, so Module1 is
    // sheet 2 and More is sheet 3.
    workbook.insert(workbook.find("<sheet name=\"More\""), R"(<sheet name="Module1" sheetId="9" r:id=""/>)");
    ReplaceParts(dir / "base.xlsx", dir / "in.xlsx", {{"xl/workbook.xml", workbook}});

    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(dir / "in.xlsx");
    ASSERT_EQ(book.sheets().count(), 3);
    EXPECT_EQ(book.sheets().item(2).name(), "Module1");
    EXPECT_THROW(book.sheets().item(2).usedRangeCount(), sheetapp::Error);
    Replace(book, 1, "old", "new");
    // The failure on sheet 2 names that sheet and does not stop the pair on sheet 3. Both real
    // sheets still show their replacements after saving.
    const std::string message = Message([&] { Replace(book, 2, "old", "new"); });
    EXPECT_NE(message.find("'Module1'"), std::string::npos) << message;
    EXPECT_NE(message.find("no cells"), std::string::npos) << message;
    Replace(book, 3, "old", "new");
    book.saveAs(dir / "out.xlsx");

    const auto values = CellValues(dir / "out.xlsx");
    EXPECT_EQ(values.at("Data!A1"), "'new'");
    EXPECT_EQ(values.at("More!A1"), "'new too'");
}

TEST(UnchangedTexts, APairThatChangesNothingLeavesEveryPartAsItWas)
{
    TempDir dir;
    BookSpec spec;
    // The shared strings hold rich-text runs with whitespace between them, and C1 has whitespace
    // inside its is element. D1's formula carries the text too, so every kind of text meets pairs
    // that leave it as it was.
    spec.sharedStrings = {R"(<si><r><t xml:space="preserve">End</t></r> <r><rPr><b/></rPr><t>ing</t></r></si>)",
                          "<si><t>plain Ending</t></si>"};
    spec.sheets.push_back({"S", R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
                                R"(<c r="C1" t="inlineStr"><is> <r><t xml:space="preserve">End</t></r> </is></c>)"
                                R"(<c r="D1"><f>LEN("Ending")</f><v>6</v></c></row>)"});
    WriteWorkbook(dir / "in.xlsx", spec);
    auto app = sheetapp::Application::create();
    for (const bool matchCase : {false, true}) {
        // Each round opens a fresh book from the same source, so the case-sensitive round does not
        // see the first round's edits.
        auto book = app->workbooks().open(dir / "in.xlsx");
        // Ignoring case, "e" to "E" finds every "E" and puts it back (the texts hold no "e"); with
        // match case, "e" to "e" is find equal to replace. Then two pairs that undo each other.
        Replace(book, 1, "e", matchCase ? "e" : "E", matchCase);
        Replace(book, 1, "d", "#", matchCase);
        Replace(book, 1, "#", "d", matchCase);
        const fs::path out = dir / (matchCase ? "case.xlsx" : "nocase.xlsx");
        book.saveAs(out);
        sheetapp::native::ZipReader a(dir / "in.xlsx"), b(out);
        ASSERT_EQ(a.entries().size(), b.entries().size());
        // Entries are compared in order by their raw stored bytes, without inflating them. Any
        // part that was recompressed, even to the same text, would differ here.
        for (size_t i = 0; i < a.entries().size(); ++i) {
            std::string rawA, rawB, extra;
            a.readRaw(a.entries()[i], [&](const char* d, size_t n) { rawA.append(d, n); }, extra);
            b.readRaw(b.entries()[i], [&](const char* d, size_t n) { rawB.append(d, n); }, extra);
            EXPECT_EQ(rawA, rawB) << a.entries()[i].name << " changed";
        }
        EXPECT_EQ(Bytes(out), Bytes(dir / "in.xlsx")) << "the result is the source, byte for byte";
        EXPECT_EQ(CellValues(out), CellValues(dir / "in.xlsx"));
    }
}

TEST(EscapeSpellings, AChangedCellKeepsTheSpellingOfItsEscapes)
{
    TempDir dir;
    BookSpec spec;
    spec.sharedStrings = {"<si><t>line_x000d_\nnext</t></si>"};
    spec.sheets.push_back({"S", R"(<row r="1"><c r="A1" t="s"><v>0</v></c>)"
                                R"(<c r="B1" t="inlineStr"><is><t>a_x000d_b</t></is></c></row>)"});
    WriteWorkbook(dir / "in.xlsx", spec);
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(dir / "in.xlsx");
    Replace(book, 1, "next", "then");
    Replace(book, 1, "b", "c");
    book.saveAs(dir / "out.xlsx");
    const std::string sheet = ReadPart(dir / "out.xlsx", "xl/worksheets/sheet1.xml");
    // The _x000d_ escape is written back exactly as spelled in the source, beside the changed
    // letter, in both the inline cell and the shared string with its literal newline.
    EXPECT_EQ(CellXml(sheet, "B1"), R"(<c r="B1" t="inlineStr"><is><t>a_x000d_c</t></is></c>)");
    EXPECT_NE(ReadPart(dir / "out.xlsx", "xl/sharedStrings.xml").find(">line_x000d_\nthen<"), std::string::npos);
    // openpyxl reads the escapes as it did in the source.
    const auto before = CellValues(dir / "in.xlsx");
    const auto after = CellValues(dir / "out.xlsx");
    auto replaced = [](std::string s, const std::string& f, const std::string& r) {
        return s.replace(s.find(f), f.size(), r);
    };
    EXPECT_EQ(after.at("S!A1"), replaced(before.at("S!A1"), "next", "then"));
    // The search text "b'" carries the closing quote of openpyxl's value, so the replacement hits
    // the b that ends the cell text.
    EXPECT_EQ(after.at("S!B1"), replaced(before.at("S!B1"), "b'", "c'"));
}

TEST(NoReadableWorksheet, AnEarlyDraftWorkbookIsRefusedAndNothingIsWritten)
{
    TempDir dir;
    WriteEarlyDraftWorkbook(dir / "draft.xlsx", "find me");
    const std::string before = Bytes(dir / "draft.xlsx");
    // Whichever of the three steps throws ends the lambda, so the steps after it never run.
    const std::string message = Message([&] {
        auto book = sheetapp::Application::create()->workbooks().open(dir / "draft.xlsx");
        Replace(book, 1, "find", "found");
        book.saveAs(dir / "out.xlsx");
    });
    EXPECT_NE(message.find((dir / "draft.xlsx").string()), std::string::npos) << message;
    EXPECT_NE(message.find("cannot be read"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir / "out.xlsx"));
    // The refused draft is left byte for byte as it was.
    EXPECT_EQ(Bytes(dir / "draft.xlsx"), before);
}

TEST(NoReadableWorksheet, AWorksheetPartInAnotherNamespaceIsNotSavedAsSearched)
{
    TempDir dir;
    BookSpec spec;
    spec.sheets.push_back({"S", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>find me</t></is></c></row>)"});
    WriteWorkbook(dir / "base.xlsx", spec);
    std::string sheet = ReadPart(dir / "base.xlsx", "xl/worksheets/sheet1.xml");
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    sheet.replace(sheet.find(main), main.size(), "http://schemas.microsoft.com/office/excel/2006/2");
    ReplaceParts(dir / "base.xlsx", dir / "in.xlsx", {{"xl/worksheets/sheet1.xml", sheet}});
    // Opening is outside Message: the part in the other namespace must open without error. Only
    // the search or the save may refuse it, naming both the sheet and the part.
    auto book = sheetapp::Application::create()->workbooks().open(dir / "in.xlsx");
    const std::string message = Message([&] {
        Replace(book, 1, "find", "found");
        book.saveAs(dir / "out.xlsx");
    });
    EXPECT_NE(message.find("'S' cannot be read"), std::string::npos) << message;
    EXPECT_NE(message.find("xl/worksheets/sheet1.xml"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir / "out.xlsx"));
}

struct LimitCase {
    const char* name;
    std::string row;      // the sheet's row holding the long cell
    std::string expected; // words of the message
};

// Lets gtest print a case by its name rather than dumping the long row strings.
std::ostream& operator<<(std::ostream& os, const LimitCase& c) { return os << c.name; }

class CellLimitMessage : public ::testing::TestWithParam<LimitCase> {};

TEST_P(CellLimitMessage, NamesTheCellAndWhatIsWrongWithIt)
{
    TempDir dir;
    BookSpec spec;
    spec.sheets.push_back({"Long", GetParam().row});
    WriteWorkbook(dir / "in.xlsx", spec);
    auto book = sheetapp::Application::create()->workbooks().open(dir / "in.xlsx");
    // Replacing "a" with "ab" doubles a text of only a letters. The near-limit text grows from
    // 20000 to 40000 characters, past 32,767, while the over-limit text is already past it.
    const std::string message = Message([&] { Replace(book, 1, "a", "ab"); });
    EXPECT_NE(message.find(GetParam().expected), std::string::npos) << message;
    EXPECT_NE(message.find("'Long'"), std::string::npos) << message;
}

TEST(CellLimit, APairThatLeavesACellTooLongAsItIsDoesNotFail)
{
    TempDir dir;
    BookSpec spec;
    spec.sheets.push_back({"Long", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>E)" + std::string(40000, 'x')
                                       + R"(</t></is></c><c r="B1" t="inlineStr"><is><t>e</t></is></c></row>)"});
    WriteWorkbook(dir / "in.xlsx", spec);
    auto book = sheetapp::Application::create()->workbooks().open(dir / "in.xlsx");
    Replace(book, 1, "e", "E", false); // "E" onto itself in A1, "e" to "E" in B1
    book.saveAs(dir / "out.xlsx");
    const std::string sheet = ReadPart(dir / "out.xlsx", "xl/worksheets/sheet1.xml");
    // A1 is already over the limit, but matching "e" without case only maps its "E" onto itself.
    // Its text does not change, so no check fails and A1 is saved exactly as in the source.
    EXPECT_EQ(CellXml(sheet, "A1"), CellXml(ReadPart(dir / "in.xlsx", "xl/worksheets/sheet1.xml"), "A1"));
    EXPECT_EQ(CellXml(sheet, "B1"), R"(<c r="B1" t="inlineStr"><is><t>E</t></is></c>)");
}

// A long list whose pairs would each let a cell grow past the limit, if they occurred: they do
// not, so nothing fails, and the pairs that do occur (also ones that find an earlier pair's text)
// are applied and checked against the limit as ever.
TEST(CellLimit, ALongListOfPairsThatDoNotOccurLeavesTheOnesThatDo)
{
    TempDir dir;
    BookSpec spec;
    spec.sheets.push_back({"Long", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>alpha</t></is></c><c r="B1" t="inlineStr"><is><t>)"
                                       + std::string(20000, 'x') + R"(</t></is></c></row>)"});
    WriteWorkbook(dir / "in.xlsx", spec);
    auto book = sheetapp::Application::create()->workbooks().open(dir / "in.xlsx");
    Replace(book, 1, "alpha", "omega");
    // The 40 texts zq0 to zq39 each add 2000 characters, which would take B1 from 20000 past the
    // limit, but none of them occurs. The next pair then finds omega, the text an earlier pair
    // wrote.
    for (int i = 0; i < 40; ++i)
        Replace(book, 1, "zq" + std::to_string(i), std::string(2000, 'w'));
    Replace(book, 1, "omega", "done");
    // The pair "x" to "xx" would double B1 to 40000 characters, so it fails. B1 is still saved as
    // in the source.
    EXPECT_NE(Message([&] { Replace(book, 1, "x", "xx"); }).find("would make cell B1 of sheet 'Long' longer"), std::string::npos);
    book.saveAs(dir / "out.xlsx");
    const std::string sheet = ReadPart(dir / "out.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_EQ(CellXml(sheet, "A1"), R"(<c r="A1" t="inlineStr"><is><t>done</t></is></c>)");
    EXPECT_EQ(CellXml(sheet, "B1"), CellXml(ReadPart(dir / "in.xlsx", "xl/worksheets/sheet1.xml"), "B1"));
}

// 40000 characters are already over the 32,767 limit. 20000 are under it, but go over once
// doubled.
const std::string kOverLimit = "<is><t>" + std::string(40000, 'a') + "</t></is>";
const std::string kNearLimit = "<is><t>" + std::string(20000, 'a') + "</t></is>";

// With an invalid reference A0, the message names the cell by its place instead: second in row 3,
// so B3. Without any references, the third cell of the second row is C2. The test names come from
// the cases' names.
INSTANTIATE_TEST_SUITE_P(
    Cells, CellLimitMessage,
    ::testing::Values(
        LimitCase{"AlreadyOverByItsReference", R"(<row r="7"><c r="C7" t="inlineStr">)" + kOverLimit + "</c></row>",
                  "Cell C7 of sheet 'Long' is already longer than 32,767 characters"},
        LimitCase{"AlreadyOverWithAnInvalidReference",
                  R"(<row r="3"><c r="A3"><v>1</v></c><c r="A0" t="inlineStr">)" + kOverLimit + "</c></row>",
                  "Cell B3 of sheet 'Long' is already longer"},
        LimitCase{"AlreadyOverWithoutReferences",
                  R"(<row><c><v>1</v></c></row><row><c><v>1</v></c><c><v>2</v></c><c t="inlineStr">)" + kOverLimit
                      + "</c></row>",
                  "Cell C2 of sheet 'Long' is already longer"},
        LimitCase{"WouldGrowOverTheLimit", R"(<row r="2"><c r="D2" t="inlineStr">)" + kNearLimit + "</c></row>",
                  "would make cell D2 of sheet 'Long' longer than 32,767 characters"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
