// The byte scanner against the full parser: on generated sheets full of the constructs it must
// follow, and on every sheet of the real-world corpus, each cell the editor changes is one of the
// scanner's candidates and the facts agree; XML the scanner does not follow is refused, not guessed.
#include "sheetapp/native/PairReach.h"
#include "sheetapp/native/SheetScanner.h"
#include "sheetapp/native/ZipPackage.h"
#include "support/ScannerDifferential.h"
#include "support/TestWorkbook.h"

#include <gtest/gtest.h>

using namespace sheetapp::native;
using namespace testing_support;

namespace {

const std::string kNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

std::string Sheet(const std::string& rows, const std::string& prefix = "")
{
    return "<" + prefix + "worksheet xmlns" + (prefix.empty() ? "" : ":" + prefix.substr(0, prefix.size() - 1)) + "=\""
        + kNs + "\"><" + prefix + "sheetData>" + rows + "</" + prefix + "sheetData></" + prefix + "worksheet>";
}

std::vector<Needle> Pairs(std::initializer_list<const char*> finds, bool matchCase = false)
{
    std::vector<Needle> needles;
    for (const char* f : finds)
        needles.emplace_back(f, "R", matchCase);
    return needles;
}

TEST(SheetScanner, GeneratedSheetsAgreeWithTheParser)
{
    TempDir dir;
    size_t cells = 0, candidates = 0, changed = 0, items = 0, candidateItems = 0, shownItems = 0;
    for (unsigned seed = 1; seed <= 600; ++seed) {
        const GeneratedParts parts = GenerateParts(seed);
        const auto pairs = GeneratePairs(seed);
        const ScannerCheck check = CheckScanner(parts.sheet, &parts.sharedStrings, pairs, dir.path(), seed % 3 == 0 ? 0 : seed);
        ASSERT_FALSE(check.parserRefused) << "seed " << seed << ": the generator made XML the parser refuses\n" << parts.sheet;
        ASSERT_FALSE(check.scannerRefused) << "seed " << seed << ": the scanner refused valid XML\n" << parts.sheet;
        ASSERT_EQ(check.problem, "") << "seed " << seed << "\n" << parts.sheet << "\n" << parts.sharedStrings;
        cells += check.cells;
        candidates += check.candidateCells;
        changed += check.changedCells;
        items += check.items;
        candidateItems += check.candidateItems;
        shownItems += check.shownItems;
    }
    // The comparison saw changes, and cells passed over with items edited in place, and the
    // scanner rules out cells and items (it is no "all").
    EXPECT_GT(changed, 100u);
    EXPECT_GT(shownItems, 20u);
    EXPECT_LT(candidates, cells * 3 / 4) << candidates << " of " << cells;
    EXPECT_LT(candidateItems, items * 3 / 4) << candidateItems << " of " << items;
}

TEST(SheetScanner, EveryCorpusSheetAgreesWithTheParser)
{
    TempDir dir;
    const std::vector<std::vector<Needle>> pairSets = {
        Pairs({"e"}, true), Pairs({"a", "b"}), Pairs({"1"}), Pairs({"=SUM"}), Pairs({"true"}), Pairs({"&"}),
        Pairs({"\xC3\xA9"}), Pairs({"the", "on", "2019"})};
    size_t sheets = 0, cells = 0, candidates = 0, changed = 0;
    for (const auto& e : std::filesystem::directory_iterator(CorpusFolder())) {
        const std::string ext = e.path().extension().string();
        if (ext != ".xlsx" && ext != ".xlsm")
            continue;
        std::unique_ptr<ZipReader> zip;
        try {
            zip = std::make_unique<ZipReader>(e.path());
        } catch (const std::exception&) {
            continue; // refused as a package: the corpus test covers it
        }
        std::string strings;
        bool hasStrings = false;
        std::vector<std::string> sheetXml;
        try {
            for (const ZipEntry& entry : zip->entries()) {
                if (entry.name == "xl/sharedStrings.xml") {
                    strings = zip->readAll(entry);
                    hasStrings = true;
                } else if (entry.name.rfind("xl/worksheets/", 0) == 0 && entry.name.find("_rels") == std::string::npos
                           && entry.name.size() > 4 && entry.name.substr(entry.name.size() - 4) == ".xml") {
                    sheetXml.push_back(zip->readAll(entry));
                }
            }
        } catch (const std::exception&) {
            continue; // a damaged part: refused elsewhere
        }
        for (const std::string& xml : sheetXml) {
            ++sheets;
            for (size_t p = 0; p < pairSets.size(); ++p) {
                const ScannerCheck check = CheckScanner(xml, hasStrings ? &strings : nullptr, pairSets[p], dir.path(),
                                                        static_cast<unsigned>(p));
                if (check.parserRefused)
                    continue;
                EXPECT_FALSE(check.scannerRefused) << e.path().filename() << ": the scanner refused what the parser reads: "
                                                    << check.refusal;
                EXPECT_EQ(check.problem, "") << e.path().filename() << ", pairs " << p;
                cells += check.cells;
                candidates += check.candidateCells;
                changed += check.changedCells;
            }
        }
    }
    EXPECT_GT(sheets, 80u) << "the corpus is missing: " << CorpusFolder();
    EXPECT_GT(changed, 0u);
    EXPECT_LT(candidates, cells / 2) << candidates << " of " << cells;
}

TEST(SheetScanner, CandidatesAndFactsOfSmallSheets)
{
    struct Case {
        const char* name;
        std::string xml;
        std::vector<Needle> pairs;
        size_t candidates;
    };
    const std::vector<Case> cases = {
        {"a plain hit", Sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>alpha</t></is></c><c r="B1" t="inlineStr"><is><t>beta</t></is></c></row>)"),
         Pairs({"ALPHA"}), 1},
        {"a hit split by a comment", Sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>al<!-- x -->pha</t></is></c></row>)"),
         Pairs({"alpha"}), 1},
        {"a hit split over runs", Sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><r><t>al</t></r><r><rPr><b/></rPr><t>pha</t></r></is></c></row>)"),
         Pairs({"alpha"}), 1},
        {"runs with a phonetic run between: no hit", Sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>al</t><rPh><t>x</t></rPh></is></c></row>)"),
         Pairs({"alx"}), 0},
        {"a hit in CDATA", Sheet(R"(<row r="1"><c r="A1" t="str"><f>"a"</f><v><![CDATA[al]]>pha</v></c></row>)"),
         Pairs({"alpha"}), 1},
        {"a prefix and '>' in quotes", Sheet(R"(<x:row r="1" x:note="a>b"><x:c r="A1" t = 'inlineStr' ><x:is><x:t>alpha</x:t></x:is></x:c ></x:row>)", "x:"),
         Pairs({"alpha"}), 1},
        {"an entity in the find text", Sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>R&amp;D</t></is></c><c r="A2" t="inlineStr"><is><t>X Y</t></is></c></row>)"),
         Pairs({"R&D"}), 1},
        {"a character reference makes a candidate", Sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>&#97;lpha</t></is></c></row>)"),
         Pairs({"alpha"}), 1},
        {"numbers only for a numeric find", Sheet(R"(<row r="1"><c r="A1"><v>12</v></c><c r="B1" t="b"><v>1</v></c></row>)"),
         Pairs({"zz"}), 0},
        {"a numeric find takes every number", Sheet(R"(<row r="1"><c r="A1"><v>12</v></c><c r="B1"><v>3</v></c></row>)"),
         Pairs({"1"}), 2},
        {"TRUE for a find inside it", Sheet(R"(<row r="1"><c r="A1" t="b"><v>1</v></c></row>)"), Pairs({"rue"}), 1},
        {"the leading '=' of a formula", Sheet(R"(<row r="1"><c r="A1"><f>SUM(B1)</f><v>1</v></c><c r="A2"><f>B2</f></c></row>)"),
         Pairs({"=sum"}), 1},
        {"shared formulas follow their anchor", Sheet(R"(<row r="1"><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*2</f><v>1</v></c></row><row r="2"><c r="B2"><f t="shared" si="0"/><v>2</v></c></row>)"),
         Pairs({"A2"}), 1},
        // The editor reads a second formula element as more of the first one's text and keeps
        // the attributes the second does not state: A1 is still its group's anchor.
        {"a cell with two formula elements", Sheet(R"(<row r="1"><c r="A1"><f t="shared" ref="A1:A3" si="0">B1</f><f>*2</f><v>1</v></c></row><row r="2"><c r="A2"><f t="shared" si="0"/><v>2</v></c></row>)"),
         Pairs({"*2"}), 2},
        {"shared formulas that no find can match", Sheet(R"(<row r="1"><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*2</f><v>1</v></c></row><row r="2"><c r="B2"><f t="shared" si="0"/><v>2</v></c></row>)"),
         Pairs({"zz("}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanNeedles needles(c.pairs);
        const ScanReport report = SheetScanner::scan(SheetScanner::Part::Worksheet, needles, c.xml);
        EXPECT_EQ(report.refusal, "");
        EXPECT_EQ(report.candidates.size(), c.candidates);
        TempDir dir;
        const ScannerCheck check = CheckScanner(c.xml, nullptr, c.pairs, dir.path(), 7);
        EXPECT_EQ(check.problem, "");
    }

    // String items: runs join, phonetic runs do not; items are counted as the parser counts them.
    const std::string strings = "<sst xmlns=\"" + kNs + "\"><si><t>beta</t></si><si><r><t>al</t></r><r><rPr><b/></rPr>"
        "<t>pha</t></r></si><si><r><t>al</t></r><rPh><t>pha</t></rPh></si><si/><si><t>ALPHA</t></si></sst>";
    const ScanReport items = SheetScanner::scan(SheetScanner::Part::SharedStrings, ScanNeedles(Pairs({"alpha"})), strings);
    EXPECT_EQ(items.elements, 5u);
    EXPECT_EQ(items.candidateItems, (std::vector<uint32_t>{1, 4}));
    TempDir dir;
    const std::string cells = Sheet(R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="A2" t="s"><v>2</v></c></row>)");
    EXPECT_EQ(CheckScanner(cells, &strings, Pairs({"alpha"}), dir.path(), 3).problem, "");
    EXPECT_EQ(SheetScanner::scan(SheetScanner::Part::Worksheet, ScanNeedles(Pairs({"alpha"})), cells, &items.candidateItems)
                  .candidates.size(), 1u);

    const ScanNeedles none(Pairs({"zz"}));
    const ScanReport facts = SheetScanner::scan(SheetScanner::Part::Worksheet, none,
        "<worksheet xmlns=\"" + kNs + "\"><dimension  ref = 'A1:C9' /><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><r><t>abc</t></r><r><t>defgh</t></r></is></c></row></sheetData><sheetProtection sheet=\"true\"/></worksheet>");
    EXPECT_EQ(facts.dimension, "A1:C9");
    EXPECT_TRUE(facts.isProtected);
    EXPECT_GE(facts.longestText, 8u) << "the runs of a cell count together";

    // Attribute values read as a parser reads them: references decoded, tabs and line ends spaces.
    for (const std::string& dimension :
         {std::string("A&#49;:C&#x32;"), std::string("A1\tC2"), std::string("A1\r\nC2"), std::string("A1&#58;C2"),
          std::string("A1>C2")}) {
        SCOPED_TRACE(dimension);
        const std::string sheet = "<worksheet xmlns=\"" + kNs + "\"><dimension ref=\"" + dimension
            + "\"/><sheetData/><sheetProtection sheet=\"&#49;\"/></worksheet>";
        EXPECT_EQ(CheckScanner(sheet, nullptr, Pairs({"zz"}), dir.path(), 5).problem, "");
        EXPECT_TRUE(SheetScanner::scan(SheetScanner::Part::Worksheet, none, sheet).isProtected);
    }

    // The used range and the protection count wherever they stand, even inside a cell, as the
    // first look reads them (found by the fuzz target).
    const std::string factsInCell = Sheet(R"(<row r="1"><c r="A1"><dimension ref="A1:C8"/><sheetProtection sheet="1"/><v>1</v></c></row>)");
    EXPECT_EQ(CheckScanner(factsInCell, nullptr, Pairs({"zz"}), dir.path(), 4).problem, "");
    const ScanReport inCell = SheetScanner::scan(SheetScanner::Part::Worksheet, none, factsInCell);
    EXPECT_EQ(inCell.dimension, "A1:C8");
    EXPECT_TRUE(inCell.isProtected);

    // Elements inside a cell, even ones named c, do not end it: the text after them counts too.
    const std::string nested = Sheet(R"(<row r="1"><c r="A1"><f>SUM(1)<c r="B1"><f>x</f></c>)" + std::string(80, '7')
                                     + R"(</f><v>1</v></c></row>)");
    EXPECT_EQ(CheckScanner(nested, nullptr, Pairs({"zz"}), dir.path(), 2).problem, "");
}

// Every byte is checked, whatever its place among the bytes checked together: a character XML
// does not allow, or bytes that are not UTF-8, are refused (the parser never sees the cells
// passed over); every UTF-8 character XML allows is taken.
TEST(SheetScanner, CharactersAreCheckedWhereverTheyStand)
{
    const std::vector<std::string> refused = {"\x01", "\x1f", "\x7f\x80", "\x80", "\xC0\xAF", "\xC3" "a",
                                              "\xED\xA0\x80", "\xEF\xBF\xBE", "\xF4\x90\x80\x80", "\xFF"};
    const std::vector<std::string> taken = {"\t", "\n", "\r", "\x7f", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    const ScanNeedles needles(Pairs({"zz"}));
    for (size_t at = 0; at < 40; ++at) {
        auto sheetWith = [&](const std::string& bytes) {
            return Sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>)" + std::string(at, 'a') + bytes
                         + std::string(40 - at, 'b') + "</t></is></c></row>");
        };
        for (const std::string& bytes : refused)
            EXPECT_NE(SheetScanner::scan(SheetScanner::Part::Worksheet, needles, sheetWith(bytes)).refusal, "")
                << "at " << at << ": " << testing::PrintToString(bytes);
        for (const std::string& bytes : taken)
            EXPECT_EQ(SheetScanner::scan(SheetScanner::Part::Worksheet, needles, sheetWith(bytes)).refusal, "")
                << "at " << at << ": " << testing::PrintToString(bytes);
    }
}

// A cell that only shows a shared string is passed over, not parsed, where items are edited in
// place; it is still counted and told where the parser would have read it, so the cells named by
// their place after it, the order of what is told and the item's one edit stay as they were.
TEST(SheetScanner, CellsThatOnlyShowAnItemArePassedOverInTheirOrder)
{
    const std::string strings = "<sst xmlns=\"" + kNs + "\"><si><t>alpha</t></si><si><t>beta</t></si>"
        "<si><t>alpha beta</t></si></sst>";
    struct Case {
        const char* name;
        std::string rows;
        size_t shown; // cells the scanner reads as only showing an item
    };
    const std::vector<Case> cases = {
        {"a reference spelled the usual way, and absolute or in small letters (read by the parser)",
         R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="$B$1" t="s" s="3"><v>2</v></c><c r="c1" t="s"><v>0</v></c><c r="D1" t="s" s="3"><v>2</v></c></row>)", 2},
        {"a cell without a reference after one passed over",
         R"(<row r="1"><c r="B1" t="s"><v>0</v></c><c t="inlineStr"><is><t>alpha</t></is></c><c t="s"><v>2</v></c></row>)", 1},
        {"indexes strtoull reads otherwise than digits alone",
         R"(<row r="1"><c r="A1" t="s"><v> 0</v></c><c r="B1" t="s"><v>02</v></c><c r="C1" t="s"><v>0x</v></c><c r="D1" t="s"><v>&#48;</v></c></row>)", 1},
        {"a formula, or an item no pair changes",
         R"(<row r="1"><c r="A1" t="s"><f>A2</f><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>9</v></c></row>)", 0},
        {"whole rows between and a changed cell among them",
         R"(<row r="1"><c r="A1"><v>5</v></c></row><row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2" t="str"><f>"alpha"</f><v>alpha</v></c><c r="C2" t="s"><v>0</v></c></row><row r="3"><c r="A3" t="s"><v>1</v></c></row><row r="4"><c r="A4" t="s"><v>0</v></c></row>)", 3},
    };
    TempDir dir;
    const ScanReport items = SheetScanner::scan(SheetScanner::Part::SharedStrings, ScanNeedles(Pairs({"alpha"})), strings);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sheet = Sheet(c.rows);
        EXPECT_EQ(SheetScanner::scan(SheetScanner::Part::Worksheet, ScanNeedles(Pairs({"alpha"})), sheet, &items.candidateItems)
                      .shownItems.size(), c.shown);
        for (unsigned chunks : {0u, 1u, 2u})
            EXPECT_EQ(CheckScanner(sheet, &strings, Pairs({"alpha"}), dir.path(), chunks).problem, "");
    }
}

// A long list of pairs leaves out, sheet by sheet, the pairs that cannot occur there; each case
// is checked against the edit with every pair (CheckScanner), and the count shows the index rules
// pairs out where it can and none where it cannot follow the text.
TEST(SheetScanner, PairsThatCannotOccurAreLeftOutAndChangeNothing)
{
    struct Pair {
        const char* find;
        const char* replacement;
        bool matchCase;
    };
    const std::vector<Pair> chained = {
        {"alpha", "omega", false}, {"meg", "MEG", true}, // made by the first pair
        {"gab", "X", false},                            // the first pair's text meeting the cell's
        {"ALPHA", "beta", false}, {"zzq", "y", false}, {"qqz", "", true}};
    const std::vector<Pair> removal = {{"alpha", "", false}, {"zbc", "Q", true}, {"zzq", "y", false}};
    const std::vector<Pair> alone = {{"alpha", "omega", false}, {"zzq", "y", false}};
    const std::vector<Pair> boolean = {{"TRUE", "yes", false}, {"zzq", "y", false}};
    const std::vector<Pair> moved = {{"(A2,", "(C2,", false}, {"zzq", "y", false}}; // B2 shows SUM(A2,1)
    const std::string plainStrings = "<sst xmlns=\"" + kNs + "\"><si><t>needle here</t></si></sst>";
    auto inline_ = [](const std::string& is) {
        return Sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is>)" + is + R"(</is></c><c r="B1" t="s"><v>0</v></c></row>)");
    };
    struct Case {
        const char* name;
        std::string sheet;
        std::vector<Pair> pairs;
        size_t leftOut;
    };
    const std::vector<Case> cases = {
        {"plain text", inline_("<t>xalphab</t>"), chained, 2},
        {"a removal joins the text around it", inline_("<t>xyzalphabcd</t>"), removal, 0},
        {"a comment with > inside the text", inline_("<t>alp<!-- a > b -->ha</t>"), alone, 1},
        {"a processing instruction inside the text", inline_("<t>alp<?pi a > b?>ha</t>"), alone, 1},
        {"only in a shared string", inline_("<t>x</t>"), {{"needle", "pin", false}, {"zzq", "y", false}}, 1},
        {"a boolean shows TRUE", Sheet(R"(<row r="1"><c r="A1" t="b"><v>1</v></c></row>)"), boolean, 1},
        {"a character reference", inline_("<t>&#97;lpha</t>"), alone, 0},
        {"an escape", inline_("<t>_x0061_lpha</t>"), alone, 0},
        {"a CDATA section", inline_("<t><![CDATA[alpha]]></t>"), alone, 0},
        {"rich-text runs", inline_("<r><t>alp</t></r><r><rPr><b/></rPr><t>ha</t></r>"), alone, 0},
        {"the Kelvin sign", inline_("<t>\xE2\x84\xAA</t>"), {{"k", "K", false}, {"zzq", "y", false}}, 0},
        {"shared formulas", Sheet(R"(<row r="1"><c r="B1"><f t="shared" ref="B1:B3" si="0">SUM(A1,1)</f><v>1</v></c></row><row r="2"><c r="B2"><f t="shared" si="0"/><v>2</v></c></row>)"),
         moved, 0},
        {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + inline_("<t>alpha</t>"), alone, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Needle> pairs;
        for (const Pair& p : c.pairs)
            pairs.emplace_back(p.find, p.replacement, p.matchCase);
        for (const unsigned chunks : {0u, 3u}) {
            const ScannerCheck check = CheckScanner(c.sheet, &plainStrings, pairs, dir.path(), chunks);
            ASSERT_FALSE(check.parserRefused);
            EXPECT_EQ(check.problem, "");
            EXPECT_EQ(check.pairsLeftOut, c.leftOut);
            if (!check.scannerRefused) // a part in another encoding goes to the parser, uncounted
                EXPECT_GT(check.changedCells + check.changedItems, 0u) << "the pairs change something";
        }
    }
    // The declared encoding is read however small the chunks the part comes in.
    TextIndex byteByByte;
    for (const char c : std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet/>"))
        byteByByte.feedPart(std::string_view(&c, 1));
    EXPECT_TRUE(byteByByte.anything());
}

TEST(SheetScanner, RefusesWhatItDoesNotFollow)
{
    const ScanNeedles needles(Pairs({"a"}));
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a document type", "<!DOCTYPE x><worksheet/>"},
        {"an end tag that does not match", "<worksheet><sheetData></worksheet></sheetData>"},
        {"an unknown entity", "<worksheet><a>&nbsp;</a></worksheet>"},
        {"a character reference to no character", "<worksheet><a>&#0;</a></worksheet>"},
        {"an unfinished tag", "<worksheet><sheetData"},
        {"an unclosed element", "<worksheet><sheetData>"},
        {"an unfinished comment", "<worksheet><!-- no end"},
        {"'<' in an attribute", "<worksheet a=\"<\"/>"},
        {"text outside the root", "<worksheet/>text"},
        {"two roots", "<a/><b/>"},
        {"UTF-16", std::string("\xFF\xFE<\0w\0/\0>\0", 10)},
    };
    for (const auto& [name, xml] : cases) {
        SCOPED_TRACE(name);
        EXPECT_NE(SheetScanner::scan(SheetScanner::Part::Worksheet, needles, xml).refusal, "");
        // Fed byte by byte, the same.
        SheetScanner scanner(SheetScanner::Part::Worksheet, needles);
        for (const char c : xml)
            scanner.feed(std::string_view(&c, 1));
        EXPECT_NE(scanner.finish().refusal, "");
    }
}

} // namespace
