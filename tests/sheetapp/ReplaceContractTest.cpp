// The replace contract, one table: a cell before, the pairs, match case, the cell after (exact
// XML), and the string item the replacement makes of the cell's shared string when it changes.
#include "sheetapp/Application.h"
#include "support/TestWorkbook.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

struct Pair {
    std::string find, replace;
};

struct ContractCase {
    const char* name;
    std::vector<std::string> sharedStrings;
    std::string before;
    std::vector<Pair> pairs;
    bool matchCase;
    std::string after;
    std::string addedItem; // the changed shared string (added, or in place of item 0), or ""
};

std::ostream& operator<<(std::ostream& os, const ContractCase& c) { return os << c.name; }

class ReplaceContract : public ::testing::TestWithParam<ContractCase> {};

// Both ways a changed shared string is written: edited where it stands when every sheet gets the
// pairs (the cell keeps its bytes), or added as a new item the cell is pointed to when another
// sheet gets none. The item is the same either way.
TEST_P(ReplaceContract, CellAfterReplacement)
{
    const ContractCase& c = GetParam();
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "item edited in place" : "item added");
        TempDir dir;
        BookSpec spec;
        spec.sharedStrings = c.sharedStrings;
        spec.sheets.push_back({"Data", "<row r=\"1\">" + c.before + "</row>"});
        if (!inPlace)
            spec.sheets.push_back({"Other", ""});
        WriteWorkbook(dir / "in.xlsx", spec);

        auto app = sheetapp::Application::create();
        auto book = app->workbooks().open(dir / "in.xlsx");
        for (const auto& p : c.pairs)
            book.sheets().item(1).cells().replace(p.find, p.replace, sheetapp::LookAt::Part,
                                                  sheetapp::SearchOrder::ByRows, c.matchCase, false, false);
        book.saveAs(dir / "out.xlsx");

        const std::string sheet = ReadPart(dir / "out.xlsx", "xl/worksheets/sheet1.xml");
        const std::string sst = ReadPart(dir / "out.xlsx", "xl/sharedStrings.xml");
        if (inPlace && !c.addedItem.empty()) {
            EXPECT_EQ(CellXml(sheet, "A1"), c.before);
            EXPECT_EQ(SharedItem(sst, 0), c.addedItem); // every case's cell shows item 0
            EXPECT_EQ(SharedItem(sst, c.sharedStrings.size()), "");
        } else {
            EXPECT_EQ(CellXml(sheet, "A1"), c.after);
            EXPECT_EQ(SharedItem(sst, c.sharedStrings.size()), c.addedItem);
        }
    }
}

const std::vector<ContractCase> kCases = {
    // 1. Literal matching, non-overlapping, left to right, no second pass.
    {"LiteralNoWildcards", {"<si><t>a*c abc a?c</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)", {{"a*c", "X"}}, true,
     R"(<c r="A1" t="s"><v>1</v></c>)", "<si><t>X abc a?c</t></si>"},
    {"NonOverlapping", {"<si><t>aaaaa</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)", {{"aa", "b"}}, true,
     R"(<c r="A1" t="s"><v>1</v></c>)", "<si><t>bba</t></si>"},
    {"ReplacedTextNotSearchedAgain", {"<si><t>a</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)", {{"a", "aa"}}, true,
     R"(<c r="A1" t="s"><v>1</v></c>)", "<si><t>aa</t></si>"},
    {"EmptyFindChangesNothing", {"<si><t>abc</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)", {{"", "x"}}, false,
     R"(<c r="A1" t="s"><v>0</v></c>)", ""},
    {"PairsApplyInOrder", {"<si><t>a</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)", {{"a", "b"}, {"b", "c"}}, true,
     R"(<c r="A1" t="s"><v>1</v></c>)", "<si><t>c</t></si>"},
    // 2. Case.
    {"MatchCaseOnIsExact", {"<si><t>ABC abc</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)", {{"abc", "x"}}, true,
     R"(<c r="A1" t="s"><v>1</v></c>)", "<si><t>ABC x</t></si>"},
    {"MatchCaseOffFoldsBothSides", {"<si><t>ABC Abc xyz</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)", {{"aBc", "Q"}},
     false, R"(<c r="A1" t="s"><v>1</v></c>)", "<si><t>Q Q xyz</t></si>"},
    {"UnicodeFolding", {"<si><t>ÄPFEL und Äpfel</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)", {{"äpfel", "Birnen"}},
     false, R"(<c r="A1" t="s"><v>1</v></c>)", "<si><t>Birnen und Birnen</t></si>"},
    {"KelvinSignFoldsToK", {"<si><t>5 \u212A</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)", {{"k", "K"}}, false,
     R"(<c r="A1" t="s"><v>1</v></c>)", "<si><t>5 K</t></si>"},
    // 3. What is searched, and 4. what a cell becomes.
    {"InlineString", {}, R"(<c r="A1" t="inlineStr"><is><t>old text</t></is></c>)", {{"old", "new"}}, true,
     R"(<c r="A1" t="inlineStr"><is><t>new text</t></is></c>)", ""},
    {"StrConstant", {}, R"(<c r="A1" t="str"><v>old</v></c>)", {{"old", "new"}}, true,
     R"(<c r="A1" t="str"><v>new</v></c>)", ""},
    {"FormulaAsShown", {}, R"(<c r="A1"><f>SUM(B1:B2)</f><v>3</v></c>)", {{"B1", "C1"}}, true,
     R"(<c r="A1"><f>SUM(C1:B2)</f></c>)", ""},
    {"FormulaEqualsSignIsSearched", {}, R"(<c r="A1"><f>B1</f><v>3</v></c>)", {{"=B", "=C"}}, true,
     R"(<c r="A1"><f>C1</f></c>)", ""},
    {"FormulaHiddenPrefixKept", {}, R"(<c r="A1" t="str"><f>_xlfn.CONCAT("a","b")</f><v>ab</v></c>)",
     {{"_xlfn", "x"}, {"\"a\"", "\"z\""}}, true, R"(<c r="A1"><f>_xlfn.CONCAT("z","b")</f></c>)", ""},
    // Hidden prefixes follow the new text: a function of the format's table gets its prefix, one
    // that leaves the table loses it, one the table does not know keeps the one it had.
    {"FunctionOnTheListGetsItsPrefix", {}, R"(<c r="A1" t="str"><f>CONCATENATE("a","b")</f><v>ab</v></c>)",
     {{"CONCATENATE", "CONCAT"}}, true, R"(<c r="A1"><f>_xlfn.CONCAT("a","b")</f></c>)", ""},
    {"FunctionLeavingTheListLosesItsPrefix", {}, R"(<c r="A1" t="str"><f>_xlfn.CONCAT("a","b")</f><v>ab</v></c>)",
     {{"CONCAT", "CONCATENATE"}}, true, R"(<c r="A1"><f>CONCATENATE("a","b")</f></c>)", ""},
    {"PartOfANameMakesAFutureFunction", {}, R"(<c r="A1"><f>FLOOR(B1,1)+CEILING(B1,1)</f><v>3</v></c>)",
     {{"FLOOR", "FLOOR.MATH"}}, true, R"(<c r="A1"><f>_xlfn.FLOOR.MATH(B1,1)+CEILING(B1,1)</f></c>)", ""},
    {"SortTakesBothPrefixes", {}, R"(<c r="A1"><f>SUM(B1:B3)</f><v>3</v></c>)", {{"SUM", "sort"}}, false,
     R"(<c r="A1"><f>_xlfn._xlws.sort(B1:B3)</f></c>)", ""},
    {"UnknownPrefixedFunctionKeepsItsPrefix", {}, R"(<c r="A1"><f>_xlfn.NEWFN(1)+1</f><v>2</v></c>)", {{"+1", "+2"}},
     true, R"(<c r="A1"><f>_xlfn.NEWFN(1)+2</f></c>)", ""},
    {"NameInsideAStringGetsNoPrefix", {}, R"(<c r="A1" t="str"><f>"SUM("&amp;B1</f><v>x</v></c>)", {{"SUM", "CONCAT"}},
     true, R"(<c r="A1"><f>"CONCAT("&amp;B1</f></c>)", ""},
    {"FormulaBecomesTextWithoutEquals", {}, R"(<c r="A1"><f>B1</f><v>3</v></c>)", {{"=", ""}}, true,
     R"(<c r="A1" t="inlineStr"><is><t>B1</t></is></c>)", ""},
    {"NumberStaysNumber", {}, R"(<c r="A1" s="1"><v>1234.5</v></c>)", {{"4.5", "4.75"}}, true,
     R"(<c r="A1" s="1"><v>1234.75</v></c>)", ""},
    {"NumberAsShownFifteenDigits", {}, R"(<c r="A1"><v>0.30000000000000004</v></c>)", {{"0.3", "0.5"}}, true,
     R"(<c r="A1"><v>0.5</v></c>)", ""},
    {"NumberBecomesText", {}, R"(<c r="A1" t="n"><v>12</v></c>)", {{"1", "x"}}, true,
     R"(<c r="A1" t="inlineStr"><is><t>x2</t></is></c>)", ""},
    {"BooleanAsTrueFalse", {}, R"(<c r="A1" t="b"><v>1</v></c>)", {{"TRUE", "FALSE"}}, true,
     R"(<c r="A1" t="b"><v>0</v></c>)", ""},
    {"ErrorByItsCode", {}, R"(<c r="A1" t="e"><v>#N/A</v></c>)", {{"N/A", "DIV/0!"}}, true,
     R"(<c r="A1" t="e"><v>#DIV/0!</v></c>)", ""},
    {"TextStaysTextWhenItLooksLikeANumber", {"<si><t>00123</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)", {{"00", ""}},
     true, R"(<c r="A1" t="s"><v>1</v></c>)", "<si><t>123</t></si>"},
    {"TextStaysTextWhenItLooksLikeAFormula", {"<si><t>x1+1</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)",
     {{"x", "=A"}}, true, R"(<c r="A1" t="s"><v>1</v></c>)", "<si><t>=A1+1</t></si>"},
    {"EmptyCellUntouched", {}, R"(<c r="A1" s="3"/>)", {{"", "x"}, {"a", "b"}}, false, R"(<c r="A1" s="3"/>)", ""},
    // Escapes: XML entities and the "_xHHHH_" form both ways.
    {"EntityText", {"<si><t>A&amp;B &lt;C&gt;</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)", {{"&", "+"}}, true,
     R"(<c r="A1" t="s"><v>1</v></c>)", "<si><t>A+B &lt;C&gt;</t></si>"},
    {"ControlCharacterEscape", {"<si><t>a_x000D_b</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)", {{"b", "c"}}, true,
     R"(<c r="A1" t="s"><v>1</v></c>)", "<si><t>a_x000D_c</t></si>"},
    {"LiteralEscapeTextStaysLiteral", {"<si><t>_x005F_x0041_</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)",
     {{"41", "42"}}, true, R"(<c r="A1" t="s"><v>1</v></c>)", "<si><t>_x005F_x0042_</t></si>"},
    {"EdgeSpacesPreserved", {"<si><t>x</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)", {{"x", " y "}}, true,
     R"(<c r="A1" t="s"><v>1</v></c>)", R"(<si><t xml:space="preserve"> y </t></si>)"},
    // 5. Rich text keeps its runs; phonetic runs of a changed string go.
    {"RichTextMatchTakesStartRunFormat",
     {"<si><r><rPr><b/></rPr><t>bold</t></r><r><t xml:space=\"preserve\"> plain</t></r></si>"},
     R"(<c r="A1" t="s"><v>0</v></c>)", {{"d p", "D-P"}}, true, R"(<c r="A1" t="s"><v>1</v></c>)",
     "<si><r><rPr><b/></rPr><t>bolD-P</t></r><r><t>lain</t></r></si>"},
    {"RichTextEmptiedRunGoes", {"<si><r><rPr><b/></rPr><t>ab</t></r><r><rPr><i/></rPr><t>cd</t></r></si>"},
     R"(<c r="A1" t="s"><v>0</v></c>)", {{"bcd", "Z"}}, true, R"(<c r="A1" t="s"><v>1</v></c>)",
     "<si><r><rPr><b/></rPr><t>aZ</t></r></si>"},
    {"PhoneticRunsDropped",
     {"<si><t>東京</t><rPh sb=\"0\" eb=\"2\"><t>トウキョウ</t></rPh><phoneticPr fontId=\"1\"/></si>"},
     R"(<c r="A1" t="s"><v>0</v></c>)", {{"東京", "大阪"}}, true, R"(<c r="A1" t="s"><v>1</v></c>)",
     "<si><t>大阪</t><phoneticPr fontId=\"1\"/></si>"},
    {"PhoneticTextIsNotSearched", {"<si><t>東京</t><rPh sb=\"0\" eb=\"2\"><t>トウキョウ</t></rPh></si>"},
     R"(<c r="A1" t="s"><v>0</v></c>)", {{"トウ", "x"}}, true, R"(<c r="A1" t="s"><v>0</v></c>)", ""},
    {"MixedPlainAndRuns", {"<si><t>head </t><r><rPr><b/></rPr><t>bold</t></r></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)",
     {{"head", "HEAD"}}, true, R"(<c r="A1" t="s"><v>1</v></c>)",
     "<si><r><t xml:space=\"preserve\">HEAD </t></r><r><rPr><b/></rPr><t>bold</t></r></si>"},
    // A text that comes out as it went in is not written again: its bytes stay as they were.
    {"SelfMappingKeepsRichTextAsWritten", {},
     R"(<c r="A1" t="inlineStr"><is> <r><t xml:space="preserve">End</t></r>
  <r><rPr><b/></rPr><t>ing</t></r> </is></c>)", {{"e", "E"}}, false,
     R"(<c r="A1" t="inlineStr"><is> <r><t xml:space="preserve">End</t></r>
  <r><rPr><b/></rPr><t>ing</t></r> </is></c>)", ""},
    {"SelfMappingAddsNoSharedString", {"<si><t>Ending</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)", {{"e", "E"}}, false,
     R"(<c r="A1" t="s"><v>0</v></c>)", ""},
    {"SelfMappingKeepsTheFormulaAndItsValue", {}, R"(<c r="A1"><f>LEN("Ending")</f><v>6</v></c>)", {{"e", "E"}}, false,
     R"(<c r="A1"><f>LEN("Ending")</f><v>6</v></c>)", ""},
    {"PairsThatUndoEachOther", {}, R"(<c r="A1" t="str"><v>a _x000d_</v></c>)", {{"a", "b"}, {"b", "a"}}, true,
     R"(<c r="A1" t="str"><v>a _x000d_</v></c>)", ""},
    {"FindEqualToReplace", {"<si><t>abc</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)", {{"b", "b"}}, true,
     R"(<c r="A1" t="s"><v>0</v></c>)", ""},
    // Escapes keep their spelling where their characters stay.
    {"LowercaseEscapeKeepsItsSpelling", {"<si><t>a_x000d_b</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)",
     {{"b", "c"}}, true, R"(<c r="A1" t="s"><v>1</v></c>)", "<si><t>a_x000d_c</t></si>"},
    {"EscapeOfAPlainCharacterKeepsItsSpelling", {}, R"(<c r="A1" t="str"><v>_x0041_BC _x000d_</v></c>)",
     {{"C", "DD"}}, true, R"(<c r="A1" t="str"><v>_x0041_BDD _x000d_</v></c>)", ""},
    {"EscapeInsideAMatchGoesWithIt", {"<si><t>a_x000d_b_x000d_</t></si>"}, R"(<c r="A1" t="s"><v>0</v></c>)",
     {{"a\rb", "x"}}, true, R"(<c r="A1" t="s"><v>1</v></c>)", "<si><t xml:space=\"preserve\">x_x000d_</t></si>"},
    {"EscapesInRichRunsKeepTheirSpelling", {},
     R"(<c r="A1" t="inlineStr"><is><r><t>x_x000d_y</t></r><r><rPr><b/></rPr><t>z_x000d_</t></r></is></c>)",
     {{"y", "Y"}}, true,
     R"(<c r="A1" t="inlineStr"><is><r><t>x_x000d_Y</t></r><r><rPr><b/></rPr><t xml:space="preserve">z_x000d_</t></r></is></c>)",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Cells, ReplaceContract, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
