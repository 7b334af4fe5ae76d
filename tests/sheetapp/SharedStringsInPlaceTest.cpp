// Shared strings changed where they stand: when every sheet with cells gets the same pairs (and
// the workbook keeps no change history), a changed item keeps its index and the cells that show
// it keep their bytes. The result must be what the per-sheet way (a new item per changed text,
// cells pointed to it) gives, cell by cell, item by item and change by change; a sheet that
// refuses its pairs makes the save take that way.
#include "sheetapp/Application.h"
#include "sheetapp/native/ZipPackage.h"
#include "support/TestWorkbook.h"

#include <gtest/gtest.h>

#include <regex>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Seven items, each there for a different case: rich runs (1), a phonetic reading (2), an entity
// and an escape (3), text no pair matches (4), the table's header text (5) and edge spaces kept by
// xml:space (6); a cell shows item n by holding n in its <v>.
const std::vector<std::string> kItems = {
    "<si><t>alpha one</t></si>",
    R"(<si><r><rPr><b/></rPr><t>alpha</t></r><r><rPr><i/></rPr><t xml:space="preserve"> and more</t></r></si>)",
    R"(<si><t>東京 alpha</t><rPh sb="0" eb="2"><t>トウキョウ</t></rPh><phoneticPr fontId="1"/></si>)",
    "<si><t>alpha_x000d_ &amp; beta</t></si>",
    "<si><t>untouched</t></si>",
    "<si><t>Alpha head</t></si>",
    R"(<si><t xml:space="preserve"> one </t></si>)",
};

// For example, SharedCell("A1", 5) gives <c r="A1" t="s"><v>5</v></c>.
std::string SharedCell(const std::string& ref, int item)
{
    return "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(item) + "</v></c>";
}

// Data: a table whose header shows item 5, every item once, an inline string and a formula.
// Strings: shared strings only. Blank: no cells; the per-sheet way is taken by not giving it
// the pairs, which changes no cell of its own.
BookSpec Book()
{
    BookSpec spec;
    spec.sharedStrings = kItems;
    // Row 2 shows every item but 5 once, beside an inline string and a formula whose cached text
    // is built from A2, so changes outside the shared strings show in the results too.
    SheetSpec data{"Data",
                   "<row r=\"1\">" + SharedCell("A1", 5) + R"(<c r="B1" t="inlineStr"><is><t>Other</t></is></c></row>)"
                       + "<row r=\"2\">" + SharedCell("A2", 0) + SharedCell("B2", 1) + SharedCell("C2", 2)
                       + SharedCell("D2", 3) + SharedCell("E2", 4) + SharedCell("F2", 6)
                       + R"(<c r="G2" t="inlineStr"><is><t>alpha inline</t></is></c>)"
                       + R"(<c r="H2" t="str"><f>A2&amp;" alpha"</f><v>alpha one alpha</v></c></row>)"};
    data.beforeSheetData = R"(<dimension ref="A1:H2"/>)";
    // The column names match A1 and B1, so table1.xml changes whenever the header text in item 5
    // changes.
    data.tables.push_back(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                          R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="T" displayName="T" ref="A1:B2">)"
                          R"(<autoFilter ref="A1:B2"/><tableColumns count="2"><tableColumn id="1" name="Alpha head"/>)"
                          R"(<tableColumn id="2" name="Other"/></tableColumns></table>)");
    spec.sheets.push_back(data);
    // D1 shows item 0 a second time, so one changed item stands behind two cells of this sheet and
    // one of Data.
    spec.sheets.push_back({"Strings", "<row r=\"1\">" + SharedCell("A1", 0) + SharedCell("B1", 1) + SharedCell("C1", 4)
                                          + SharedCell("D1", 0) + "</row>"});
    spec.sheets.push_back({"Blank", ""});
    return spec;
}

// matchCase goes to replace as its matchCase argument; false lets "ALPHA" match "alpha" and "Alpha
// head".
struct Pair {
    std::string find, replace;
    bool matchCase;
};

struct Result {
    std::vector<std::string> changes; // as the listener heard them
};

// The pairs form the outer loop: every listed sheet gets the first pair before any gets the
// second, so a later pair sees what earlier ones wrote. Sheets are the 1-based indexes that item()
// takes.
Result ReplaceAndSave(const fs::path& in, const fs::path& out, const std::vector<Pair>& pairs, const std::vector<long>& sheets)
{
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(in);
    Result r;
    // r is captured by reference and returned only after saveAs, so every change the book reports
    // up to the end of the save is in the result, as "Sheet!Cell kind [before] -> [after]".
    book.setChangeListener([&](const sheetapp::CellChange& c) {
        r.changes.push_back(std::string(c.sheet) + "!" + std::string(c.cell) + " " + std::string(c.kind) + " ["
                            + std::string(c.before) + "] -> [" + std::string(c.after) + "]");
    });
    for (const Pair& p : pairs)
        for (const long sheet : sheets) {
            // A sheet that throws is skipped, so the remaining sheets still get the pair.
            try {
                book.sheets().item(sheet).cells().replace(p.find, p.replace, sheetapp::LookAt::Part,
                                                          sheetapp::SearchOrder::ByRows, p.matchCase, false, false);
            } catch (const sheetapp::Error&) {
                // a protected sheet refuses its pairs; the others go on
            }
        }
    book.saveAs(out);
    return r;
}

// Reads the entry's stored bytes without inflating them, so equal results mean the part was copied
// as it was rather than inflated and compressed again.
std::string RawEntry(const fs::path& package, const std::string& name)
{
    sheetapp::native::ZipReader zip(package);
    std::string raw, extra;
    zip.readRaw(*zip.find(name), [&](const char* d, size_t n) { raw.append(d, n); }, extra);
    return raw;
}

// The item index a shared-string cell shows.
size_t ShownItem(const std::string& sheetXml, const std::string& ref)
{
    // Takes the first <v>digits</v> in the cell; <v>5</v> gives 5. With no match the expectation
    // fails and 0 is returned.
    std::smatch m;
    const std::string cell = CellXml(sheetXml, ref);
    EXPECT_TRUE(std::regex_search(cell, m, std::regex("<v>([0-9]+)</v>"))) << cell;
    return m.empty() ? 0 : std::stoul(m[1]);
}

struct InPlaceCase {
    const char* name;
    std::vector<Pair> pairs;
};
std::ostream& operator<<(std::ostream& os, const InPlaceCase& c) { return os << c.name; }

class InPlace : public ::testing::TestWithParam<InPlaceCase> {};

TEST_P(InPlace, GivesWhatTheItemsPerSheetGive)
{
    const InPlaceCase& c = GetParam();
    TempDir dir;
    WriteWorkbook(dir / "in.xlsx", Book());
    // Every sheet gets the pairs here, so the save may change items where they stand. The second
    // run leaves out Blank, which makes the same edits go the per-sheet way.
    const Result inPlace = ReplaceAndSave(dir / "in.xlsx", dir / "inplace.xlsx", c.pairs, {1, 2, 3});
    const Result perSheet = ReplaceAndSave(dir / "in.xlsx", dir / "persheet.xlsx", c.pairs, {1, 2});

    EXPECT_EQ(CellValues(dir / "inplace.xlsx"), CellValues(dir / "persheet.xlsx"));
    // Guards against a case whose pairs match nothing, which would make every equality below hold
    // trivially.
    EXPECT_NE(CellValues(dir / "inplace.xlsx"), CellValues(dir / "in.xlsx")) << "the case changes something";
    EXPECT_EQ(inPlace.changes, perSheet.changes);
    // The header name follows item 5, so both ways must write the same table part.
    EXPECT_EQ(ReadPart(dir / "inplace.xlsx", "xl/tables/table1.xml"), ReadPart(dir / "persheet.xlsx", "xl/tables/table1.xml"));

    // Each item is the one the per-sheet way adds, with its runs and phonetic properties; none is
    // added, and the part's counts stay.
    const std::string sourceSst = ReadPart(dir / "in.xlsx", "xl/sharedStrings.xml");
    const std::string inPlaceSst = ReadPart(dir / "inplace.xlsx", "xl/sharedStrings.xml");
    const std::string perSheetSst = ReadPart(dir / "persheet.xlsx", "xl/sharedStrings.xml");
    const std::string perSheetData = ReadPart(dir / "persheet.xlsx", "xl/worksheets/sheet1.xml");
    // Each Data cell with the item it shows in the source. In place the index stays, so item n of
    // the in-place part must equal the item that the per-sheet cell points to now, e.g. A2: item 0
    // against whatever new index per-sheet gave A2.
    const std::vector<std::pair<std::string, size_t>> shown = {{"A1", 5}, {"A2", 0}, {"B2", 1}, {"C2", 2},
                                                               {"D2", 3}, {"E2", 4}, {"F2", 6}};
    for (const auto& [ref, item] : shown)
        EXPECT_EQ(SharedItem(inPlaceSst, item), SharedItem(perSheetSst, ShownItem(perSheetData, ref))) << ref;
    // Index 7, one past the source items, must hold nothing: the in-place save appends no item.
    EXPECT_EQ(SharedItem(inPlaceSst, kItems.size()), "");
    // Everything before the first item, the sst start tag with its count and uniqueCount, is
    // unchanged.
    EXPECT_EQ(inPlaceSst.substr(0, inPlaceSst.find("<si>")), sourceSst.substr(0, sourceSst.find("<si>")));

    // The sheet that only shows shared strings is copied as it was, compressed bytes and all.
    EXPECT_EQ(RawEntry(dir / "inplace.xlsx", "xl/worksheets/sheet2.xml"), RawEntry(dir / "in.xlsx", "xl/worksheets/sheet2.xml"));
    // A recalculation on load is asked for, as cached formula text such as H2's may rest on text
    // that changed.
    EXPECT_NE(ReadPart(dir / "inplace.xlsx", "xl/workbook.xml").find("fullCalcOnLoad=\"1\""), std::string::npos);
}

// RichTextAcrossRuns matches "a and" across the end of one run and the start of the next;
// EdgeSpaces hits items 0 and 6; HeaderAndEmptiedText empties item 5 and then changes alpha
// elsewhere.
const std::vector<InPlaceCase> kInPlaceCases = {
    {"OnePair", {{"alpha", "omega", true}}},
    {"IgnoringCase", {{"ALPHA", "Beta", false}}},
    {"LaterPairsSeeEarlierResults", {{"alpha", "beta", true}, {"beta", "gamma", true}}},
    {"EntitiesAndEscapes", {{"& beta", "< delta >", true}}},
    {"RichTextAcrossRuns", {{"a and", "A-AND", true}}},
    {"PhoneticItem", {{"東京", "大阪", true}}},
    {"EdgeSpaces", {{"one", " uno ", true}}},
    {"HeaderAndEmptiedText", {{"Alpha head", "", true}, {"alpha", "α", true}}},
};

INSTANTIATE_TEST_SUITE_P(SharedStrings, InPlace, ::testing::ValuesIn(kInPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The part as it is written: only the changed items' bytes differ from the source.
struct PartCase {
    const char* name;
    // Replaces the part the workbook writer made, so the exact bytes around the items are the
    // case's own.
    std::string part;  // the whole shared-strings part
    std::string cells; // row 1 of the one sheet
    Pair pair;
    // The whole part expected after the save, compared byte for byte.
    std::string expected;
};
std::ostream& operator<<(std::ostream& os, const PartCase& c) { return os << c.name; }

class InPlacePart : public ::testing::TestWithParam<PartCase> {};

TEST_P(InPlacePart, KeepsEveryByteButTheChangedItems)
{
    const PartCase& c = GetParam();
    TempDir dir;
    BookSpec spec;
    // One placeholder item only; the real part comes from c.part below.
    spec.sharedStrings = {"<si><t>x</t></si>"};
    spec.sheets.push_back({"S", "<row r=\"1\">" + c.cells + "</row>"});
    WriteWorkbook(dir / "made.xlsx", spec);
    ReplaceParts(dir / "made.xlsx", dir / "in.xlsx", {{"xl/sharedStrings.xml", c.part}});
    // The one sheet gets the pair, so the save takes the in-place way.
    ReplaceAndSave(dir / "in.xlsx", dir / "out.xlsx", {c.pair}, {1});
    EXPECT_EQ(ReadPart(dir / "out.xlsx", "xl/sharedStrings.xml"), c.expected);
    // The cells keep their indexes, so the sheet entry is copied without being compressed again.
    EXPECT_EQ(RawEntry(dir / "out.xlsx", "xl/worksheets/sheet1.xml"), RawEntry(dir / "in.xlsx", "xl/worksheets/sheet1.xml"));
}

// Left open before its closing '>' so each case can add count attributes or close it.
const std::string kSst = R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
// The comment that holds alpha stays; in AChangedItemIsWrittenWhole a changed item loses its inner
// whitespace and character references and is written plainly, while the unchanged item keeps its
// &#97;; in AnItemNoSheetShowsStays item 0 matches but no cell shows it, so it keeps its text.
const std::vector<PartCase> kPartCases = {
    {"WhitespaceAndCommentsBetweenItemsStay",
     kSst + " count=\"3\" uniqueCount=\"3\">\n  <si><t>keep</t></si>\n  <!-- alpha -->\n  <si><t>alpha</t></si>\n  <si><t>alpha two</t></si>\n</sst>",
     SharedCell("A1", 2) + SharedCell("B1", 0) + SharedCell("C1", 1), {"alpha", "omega", true},
     kSst + " count=\"3\" uniqueCount=\"3\">\n  <si><t>keep</t></si>\n  <!-- alpha -->\n  <si><t>omega</t></si>\n  <si><t>omega two</t></si>\n</sst>"},
    {"PrefixedPart",
     R"(<?xml version="1.0"?><x:sst xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:si><x:t>alpha</x:t></x:si><x:si><x:t>b</x:t></x:si></x:sst>)",
     SharedCell("A1", 0) + SharedCell("B1", 1), {"alpha", "omega", true},
     R"(<?xml version="1.0"?><x:sst xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:si><x:t>omega</x:t></x:si><x:si><x:t>b</x:t></x:si></x:sst>)"},
    {"AChangedItemIsWrittenWhole",
     kSst + ">\n<si>\n <t>a&amp;b alpha</t>\n</si><si><t>&#x61;lph&#97;</t></si><si><t>unchanged &#97;</t></si></sst>",
     SharedCell("A1", 0) + SharedCell("B1", 1) + SharedCell("C1", 2), {"alpha", "omega", true},
     kSst + ">\n<si><t>a&amp;b omega</t></si><si><t>omega</t></si><si><t>unchanged &#97;</t></si></sst>"},
    {"AnItemNoSheetShowsStays", kSst + "><si><t>alpha</t></si><si><t>alpha</t></si></sst>", SharedCell("A1", 1),
     {"alpha", "omega", true}, kSst + "><si><t>alpha</t></si><si><t>omega</t></si></sst>"},
};

INSTANTIATE_TEST_SUITE_P(SharedStrings, InPlacePart, ::testing::ValuesIn(kPartCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SharedStringsInPlace, AProtectedSheetMakesEachSheetAddItsOwnItems)
{
    TempDir dir;
    BookSpec spec;
    spec.sharedStrings = {"<si><t>alpha one</t></si>", "<si><t>other</t></si>"};
    spec.sheets.push_back({"Open", "<row r=\"1\">" + SharedCell("A1", 0) + SharedCell("B1", 1) + "</row>"});
    // The third member adds sheetProtection, so replace on this sheet throws and ReplaceAndSave
    // skips it.
    spec.sheets.push_back({"Locked", "<row r=\"1\">" + SharedCell("A1", 0) + "</row>",
                           R"(<sheetProtection sheet="1" objects="1"/>)"});
    WriteWorkbook(dir / "in.xlsx", spec);
    const Result r = ReplaceAndSave(dir / "in.xlsx", dir / "out.xlsx", {{"alpha", "omega", true}}, {1, 2});

    const auto values = CellValues(dir / "out.xlsx");
    EXPECT_EQ(values.at("Open!A1"), "'omega one'");
    EXPECT_EQ(values.at("Locked!A1"), "'alpha one'");
    // Only the open sheet's cell is heard; the locked one keeps the item unchanged.
    EXPECT_EQ(r.changes, std::vector<std::string>{"Open!A1 text [alpha one] -> [omega one]"});
    EXPECT_EQ(RawEntry(dir / "out.xlsx", "xl/worksheets/sheet2.xml"), RawEntry(dir / "in.xlsx", "xl/worksheets/sheet2.xml"));
    const std::string sst = ReadPart(dir / "out.xlsx", "xl/sharedStrings.xml");
    // Item 0 stays, as Locked still shows it; the changed text is appended at index 2, after the
    // two source items, and Open!A1 points there.
    EXPECT_EQ(SharedItem(sst, 0), "<si><t>alpha one</t></si>");
    EXPECT_EQ(SharedItem(sst, 2), "<si><t>omega one</t></si>");
    EXPECT_EQ(CellXml(ReadPart(dir / "out.xlsx", "xl/worksheets/sheet1.xml"), "A1"), SharedCell("A1", 2));
}

TEST(SharedStringsInPlace, APreviewTellsTheCellsASaveChanges)
{
    TempDir dir;
    WriteWorkbook(dir / "in.xlsx", Book());
    // The same edits saved once, then made again on a fresh book that only previews them.
    const Result saved = ReplaceAndSave(dir / "in.xlsx", dir / "out.xlsx", {{"alpha", "omega", true}}, {1, 2, 3});
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(dir / "in.xlsx");
    std::vector<std::string> previewed;
    book.setChangeListener([&](const sheetapp::CellChange& c) {
        previewed.push_back(std::string(c.sheet) + "!" + std::string(c.cell) + " " + std::string(c.kind) + " ["
                            + std::string(c.before) + "] -> [" + std::string(c.after) + "]");
    });
    for (const long sheet : {1, 2, 3})
        book.sheets().item(sheet).cells().replace("alpha", "omega", sheetapp::LookAt::Part,
                                                  sheetapp::SearchOrder::ByRows, true, false, false);
    book.preview();
    EXPECT_EQ(previewed, saved.changes);
    // Makes sure the equality above compares a list with something in it.
    EXPECT_FALSE(saved.changes.empty());
}

// A shared workbook's change history names shared strings by index, for the values its cells had:
// editing an item in place would rewrite that history, so the changed text becomes a new item and
// the history stays as it was.
TEST(SharedStringsInPlace, AWorkbookThatKeepsItsChangeHistoryGetsNewItems)
{
    TempDir dir;
    BookSpec spec;
    spec.sharedStrings = {"<si><t>alpha one</t></si>", "<si><t>other</t></si>"};
    spec.sheets.push_back({"S", "<row r=\"1\">" + SharedCell("A1", 0) + "</row>"});
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    spec.extraParts["xl/revisions/revisionHeaders.xml"] =
        R"(<headers xmlns=")" + ns + R"(" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" guid="{00000000-0000-0000-0000-000000000001}"><header guid="{00000000-0000-0000-0000-000000000002}" dateTime="2026-01-01T00:00:00" maxSheetId="2" userName="u" r:id="rId1"><sheetIdMap count="1"><sheetId val="1"/></sheetIdMap></header></headers>)";
    // The log names shared strings by index: A1 went from item 1 to item 0. Changing item 0 in
    // place would alter what this record says.
    spec.extraParts["xl/revisions/revisionLog1.xml"] =
        R"(<revisions xmlns=")" + ns + R"("><rcc rId="1" sId="1"><oc r="A1" t="s"><v>1</v></oc><nc r="A1" t="s"><v>0</v></nc></rcc></revisions>)";
    // Links the headers part from the workbook, which is how the book is seen to keep a change
    // history.
    spec.workbookRelationships =
        R"(<Relationship Id="rIdRev" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/revisionHeaders" Target="revisions/revisionHeaders.xml"/>)";
    WriteWorkbook(dir / "in.xlsx", spec);
    ReplaceAndSave(dir / "in.xlsx", dir / "out.xlsx", {{"alpha", "omega", true}}, {1});
    const std::string sst = ReadPart(dir / "out.xlsx", "xl/sharedStrings.xml");
    EXPECT_EQ(SharedItem(sst, 0), "<si><t>alpha one</t></si>");
    EXPECT_EQ(SharedItem(sst, 2), "<si><t>omega one</t></si>");
    EXPECT_EQ(CellXml(ReadPart(dir / "out.xlsx", "xl/worksheets/sheet1.xml"), "A1"), SharedCell("A1", 2));
    // The history is copied as it was, stored bytes and all.
    EXPECT_EQ(RawEntry(dir / "out.xlsx", "xl/revisions/revisionLog1.xml"), RawEntry(dir / "in.xlsx", "xl/revisions/revisionLog1.xml"));
}

} // namespace
