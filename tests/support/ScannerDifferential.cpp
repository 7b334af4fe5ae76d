/*
 * Checks the byte scanner and the scanned edit against the full parser on one worksheet and an
 * optional shared-strings part, and generates random parts and pairs to feed that check.
 * CheckScanner writes the XML into a small package and runs the parser's edit three ways: plain,
 * with items edited in place, and without the pairs the text index drops. It compares each with
 * the scanned edit by bytes, told cells and added shared strings. It then scans the same XML in
 * random chunks and checks that changed cells and items are candidates and that facts and length
 * bounds agree. Only the first problem is kept, and a refusal by either side ends the check early;
 * the Generator draws every choice from one seeded engine.
 */
#include "ScannerDifferential.h"

#include "sheetapp/Backend.h"
#include "sheetapp/Error.h"
#include "sheetapp/native/PairMatcher.h"
#include "sheetapp/native/PairReach.h"
#include "sheetapp/native/ScannedSheetEdit.h"
#include "sheetapp/native/SharedStrings.h"
#include "sheetapp/native/SheetEditor.h"
#include "sheetapp/native/SheetScanner.h"
#include "sheetapp/native/Xml.h"
#include "sheetapp/native/ZipPackage.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>

using namespace sheetapp::native;

namespace testing_support {

namespace {

// Entry names used both when writing the package and when looking the parts up in it, so the two
// must stay the same.
constexpr const char* kSheetPart = "xl/worksheets/sheet1.xml";
constexpr const char* kStringsPart = "xl/sharedStrings.xml";

// Writes each (name, bytes) pair as a deflated entry at level 1 with zeroed file info, in the
// given order; only the failure to create the file throws.
void WritePackage(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& parts)
{
    zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!z)
        throw std::runtime_error("cannot create " + path.string());
    for (const auto& [name, data] : parts) {
        zip_fileinfo zi{};
        zipOpenNewFileInZip(z, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1);
        zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size()));
        zipCloseFileInZip(z);
    }
    zipClose(z, nullptr);
}

// Joins the part's chunks into one buffer, because a single inflate call with Z_FINISH needs all
// input at once, then inflates into a buffer of exactly part.size bytes.
std::string Inflated(const DeflatedPart& part)
{
    std::string deflated;
    part.data.forEachChunk([&](const char* d, size_t n) { deflated.append(d, n); });
    z_stream zs{};
    inflateInit2(&zs, -MAX_WBITS);
    zs.next_in = reinterpret_cast<Bytef*>(deflated.data());
    zs.avail_in = static_cast<uInt>(deflated.size());
    std::string out(part.size, '\0');
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    // A stream that is cut short or needs more room than part.size does not reach Z_STREAM_END, so
    // it throws rather than returning partial bytes.
    if (rc != Z_STREAM_END)
        throw std::runtime_error("the edited part does not inflate");
    return out;
}

// The cells as the editor finds them (main namespace, in sheetData's rows): their byte ranges.
std::vector<std::pair<size_t, size_t>> Cells(const std::string& xml)
{
    std::vector<std::pair<size_t, size_t>> cells;
    // 0 until the first main-namespace sheetData opens, then its depth, then -1 once it closes, so
    // neither later cells nor a second sheetData are picked up.
    int sheetData = 0;
    std::vector<size_t> open;
    walkXml(kSheetPart, xml,
        [&](const XmlElement& e) {
            if (sheetData == 0 && e.name.local == "sheetData" && isMainNs(e.name.uri))
                sheetData = e.depth;
            // A cell is a main-namespace c two levels under sheetData (sheetData, row, c): with
            // sheetData at depth 3, only c elements at depth 5 count.
            const bool cell = sheetData > 0 && e.depth == sheetData + 2 && e.name.local == "c" && isMainNs(e.name.uri);
            // One entry per open element, npos for the ones that are no cell, so the end handler
            // pops in step with nesting and knows whether the element closing is a cell.
            open.push_back(cell ? e.begin : std::string::npos);
        },
        [&](const XmlEndElement& e) {
            // The range runs from the start tag's first byte to the end tag's end, covering the
            // whole cell.
            if (open.back() != std::string::npos)
                cells.emplace_back(open.back(), e.end);
            open.pop_back();
            if (e.depth == sheetData)
                sheetData = -1;
        });
    return cells;
}

// Feeds the part to a fresh scanner in pieces and returns its report; seed 0 feeds the whole part
// at once.
ScanReport ScanInChunks(SheetScanner::Part part, const ScanNeedles& needles, const std::string& xml, unsigned seed,
                        const std::vector<uint32_t>* sharedCandidates)
{
    SheetScanner scanner(part, needles, sharedCandidates);
    std::mt19937 rng(seed);
    for (size_t off = 0; off < xml.size();) {
        // About one draw in four limits the chunk to 1 to 7 bytes, splitting tags, entities and
        // UTF-8 sequences, otherwise to 1 to 5000; substr clips the last chunk and off then passes
        // the end.
        const size_t n = seed == 0 ? xml.size() : 1 + rng() % (rng() % 4 == 0 ? 7 : 5000);
        scanner.feed(std::string_view(xml).substr(off, n));
        off += n;
    }
    return scanner.finish();
}

} // namespace

ScannerCheck CheckScanner(const std::string& sheetXml, const std::string* stringsXml, const std::vector<Needle>& pairs,
                          const std::filesystem::path& folder, unsigned chunkSeed)
{
    ScannerCheck check;
    // Keeps only the first problem, so the report names the earliest mismatch rather than one it
    // caused.
    auto problem = [&](const std::string& what) {
        if (check.problem.empty())
            check.problem = what;
    };

    // The parser's side: the strings the pairs change, the cells the editor changes, the texts it
    // searches and the facts.
    const std::filesystem::path package = folder / "scanned.xlsx";
    std::vector<std::pair<std::string, std::string>> parts{{kSheetPart, sheetXml}};
    if (stringsXml)
        parts.emplace_back(kStringsPart, *stringsXml);
    // Removes any package an earlier call left in folder before writing this one.
    std::filesystem::remove(package);
    WritePackage(package, parts);
    ZipReader zip(package);
    SharedStrings strings;
    std::vector<uint32_t> changedItems;
    size_t longestItem = 0;
    if (stringsXml) {
        try {
            // A strings part the parser rejects leaves nothing to compare, so the check returns
            // marked parserRefused.
            strings.load(zip, *zip.find(kStringsPart));
        } catch (const sheetapp::Error&) {
            check.parserRefused = true;
            return check;
        }
        // Applies the pairs to a copy of every item, plain text or runs, only to learn which items
        // they change; strings stays as loaded, and changedItems ends ascending by index.
        const PairMatcher matcher(pairs);
        for (size_t i = 0; i < strings.size(); ++i) {
            const SharedString item = *strings.at(i);
            // The longest item text, which the scanner's strings bound must reach later.
            longestItem = std::max(longestItem, item.text.size());
            bool changed;
            if (item.runs.empty()) {
                std::string text = item.text;
                changed = matcher.apply(text);
            } else {
                auto runs = item.runs;
                changed = matcher.apply(runs);
            }
            if (changed)
                changedItems.push_back(static_cast<uint32_t>(i));
        }
    }
    std::string edited;
    std::vector<std::pair<std::string, std::string>> texts;
    std::string dimension;
    bool isProtected = false;
    // Every changed cell as the listener is told of it.
    std::string toldByParser, toldByScannedEdit;
    // Each change becomes one line cell|kind|before|after, so two listeners' outputs compare as
    // strings, order included; the listener keeps a reference to into, which must outlive it.
    auto telling = [](std::string& into) {
        return sheetapp::CellChangeListener([&into](const sheetapp::CellChange& c) {
            into.append(c.cell).append("|").append(c.kind).append("|").append(c.before).append("|").append(c.after).append("\n");
        });
    };
    const sheetapp::CellChangeListener parserListener = telling(toldByParser), scannedListener = telling(toldByScannedEdit);
    // An edit of the sheet with these pairs, adding its items to into and telling listener its cells.
    auto editRequest = [&](const std::vector<Needle>& with, SharedStrings& into,
                           const sheetapp::CellChangeListener* listener) {
        SheetEditRequest request;
        request.sheetName = "Sheet";
        request.pairs = &with;
        request.sharedStrings = stringsXml ? &into : nullptr;
        request.changes = listener;
        return request;
    };
    // Each edit gets its own copy of the loaded strings, so items one edit adds never show in
    // another's count; forEdit keeps the parser edit's additions for the comparisons below.
    SharedStrings forEdit = strings;
    try {
        SharedStrings forCollect = strings;
        SheetEditResult result = editSheet(zip, *zip.find(kSheetPart), editRequest(pairs, forEdit, &parserListener));
        // An unchanged result stands for the source XML, so the source is taken as the edit.
        edited = result.changed ? Inflated(result.part) : sheetXml;
        const std::vector<Needle> none;
        // A second pass with no pairs only collects each cell's text into texts, used later for
        // the cell-length bounds.
        SheetEditRequest collect = editRequest(none, forCollect, nullptr);
        collect.collect = &texts;
        editSheet(zip, *zip.find(kSheetPart), collect);
        // The first dimension's ref and the last sheetProtection's sheet flag, read from the
        // source by local name, are the facts the scanner and scanSheet must match.
        walkXml(kSheetPart, sheetXml, [&](const XmlElement& e) {
            if (e.name.local == "dimension" && dimension.empty())
                dimension = std::string(e.attr("ref"));
            else if (e.name.local == "sheetProtection")
                isProtected = e.attr("sheet") == "1" || e.attr("sheet") == "true";
        });
    } catch (const sheetapp::Error&) {
        // Any parser error during the edits or the walk leaves nothing to compare.
        check.parserRefused = true;
        return check;
    }

    // The edit through the scanner, from the part in memory or inflated from the package, gives
    // the parser's bytes, the same cells told and the same shared strings added.
    {
        SharedStrings forScanned = strings;
        // The scanned edit prepares its pairs against its own copy of the strings, the same copy
        // its request adds to.
        const PreparedPairs prepared(pairs, stringsXml ? &forScanned : nullptr);
        SheetEditRequest request = editRequest(pairs, forScanned, &scannedListener);
        // Even seeds hand over the XML in memory, odd seeds make the edit inflate it from the
        // package, so both paths are compared across seeds.
        request.inflated = chunkSeed % 2 == 0 ? &sheetXml : nullptr;
        std::string scanned;
        try {
            const SheetEditResult result = editScannedSheet(zip, *zip.find(kSheetPart), request, prepared);
            scanned = result.changed ? Inflated(result.part) : sheetXml;
        } catch (const sheetapp::Error& e) {
            // Failing where the parser succeeded is a problem; the check stops since there is no
            // output to compare.
            problem(std::string("the scanned edit failed where the parser did not: ") + e.what());
            return check;
        }
        if (scanned != edited) {
            // Finds the first differing byte and shows up to 120 bytes of each side from there;
            // when one output is a prefix of the other, at is the shorter length.
            size_t at = 0;
            while (at < scanned.size() && at < edited.size() && scanned[at] == edited[at])
                ++at;
            problem("the scanned edit differs from the parser's at byte " + std::to_string(at) + ": "
                    + scanned.substr(at, 120) + " | " + edited.substr(at, 120));
        }
        if (toldByScannedEdit != toldByParser)
            problem("the scanned edit told other cells than the parser's:\n" + toldByScannedEdit + "---\n" + toldByParser);
        // Only the number of items added is compared, not their texts.
        if (forScanned.size() != forEdit.size())
            problem("the scanned edit added other shared strings than the parser's");
    }

    // With items edited in place (every sheet gets the same pairs), the scanned edit passes over
    // the cells that only show an item: it gives the parser's bytes, tells the same cells in the
    // same order and edits the same items the same way.
    if (stringsXml) {
        // Separate copies let the parser's and the scanned in-place edits change items without
        // affecting each other, so editedText can be compared item by item afterwards.
        SharedStrings byParser = strings, byScanned = strings;
        std::string toldInPlaceByParser, toldInPlaceByScanned;
        const sheetapp::CellChangeListener parserInPlace = telling(toldInPlaceByParser),
                                           scannedInPlace = telling(toldInPlaceByScanned);
        SheetEditRequest full = editRequest(pairs, byParser, &parserInPlace);
        full.sharedStringsInPlace = true;
        const PreparedPairs prepared(pairs, &byScanned);
        SheetEditRequest scannedRequest = editRequest(pairs, byScanned, &scannedInPlace);
        scannedRequest.sharedStringsInPlace = true;
        scannedRequest.inflated = chunkSeed % 2 == 0 ? &sheetXml : nullptr;
        try {
            const SheetEditResult a = editSheet(zip, *zip.find(kSheetPart), full);
            const SheetEditResult b = editScannedSheet(zip, *zip.find(kSheetPart), scannedRequest, prepared);
            // Compares the outputs, the changed-cell counts, the told cells and, for every loaded
            // item, its edited text.
            if ((a.changed ? Inflated(a.part) : sheetXml) != (b.changed ? Inflated(b.part) : sheetXml))
                problem("with items edited in place, the scanned edit differs from the parser's");
            if (a.cellsChanged != b.cellsChanged)
                problem("with items edited in place, the scanned edit counts " + std::to_string(b.cellsChanged)
                        + " cells changed, the parser " + std::to_string(a.cellsChanged));
            if (toldInPlaceByScanned != toldInPlaceByParser)
                problem("with items edited in place, the scanned edit told other cells than the parser's:\n"
                        + toldInPlaceByScanned + "---\n" + toldInPlaceByParser);
            for (size_t i = 0; i < strings.size(); ++i)
                if (byParser.editedText(i) != byScanned.editedText(i))
                    problem("with items edited in place, item " + std::to_string(i) + " was edited otherwise");
        } catch (const sheetapp::Error& e) {
            // Errors here are recorded as a problem and the check goes on to the text-index part.
            problem(std::string("with items edited in place, an edit failed: ") + e.what());
        }
    }

    // The pairs the sheet's text index says cannot occur on it change nothing: the edit without
    // them gives the same bytes, tells the same cells and adds the same shared strings.
    {
        TextIndex sheetIndex, stringsIndex;
        // The index is fed in chunks of 1 to 300 bytes, whole when chunkSeed is 0, so chunk
        // borders fall inside tags and texts.
        std::mt19937 rng(chunkSeed);
        for (size_t off = 0; off < sheetXml.size();) {
            const size_t n = chunkSeed == 0 ? sheetXml.size() : 1 + rng() % 300;
            sheetIndex.feedPart(std::string_view(sheetXml).substr(off, n));
            off += n;
        }
        for (size_t i = 0; i < strings.size(); ++i)
            stringsIndex.addText(strings.text(i));
        // A pair is kept when pairMayChange, given the pairs kept so far, says it might change the
        // sheet; empty pairs are dropped too and counted in pairsLeftOut. Three pairs with one
        // empty and one judged impossible leave one kept and pairsLeftOut 2.
        std::vector<Needle> kept;
        for (const Needle& pair : pairs)
            if (!pair.empty()
                && pairMayChange(pair.find(), pair.matchCase(), sheetIndex, stringsXml ? &stringsIndex : nullptr, kept))
                kept.push_back(pair);
        check.pairsLeftOut = pairs.size() - kept.size();
        // Only when something was dropped is the edit rerun with the kept pairs and compared with
        // the full edit's bytes, told cells and added-string count.
        if (check.pairsLeftOut > 0) {
            std::string toldWithoutThem;
            const sheetapp::CellChangeListener listener = telling(toldWithoutThem);
            SharedStrings forKept = strings;
            const SheetEditResult result = editSheet(zip, *zip.find(kSheetPart), editRequest(kept, forKept, &listener));
            if ((result.changed ? Inflated(result.part) : sheetXml) != edited)
                problem("leaving out the pairs that cannot occur changes the edit");
            if (toldWithoutThem != toldByParser)
                problem("leaving out the pairs that cannot occur tells other cells:\n" + toldWithoutThem + "---\n"
                        + toldByParser);
            if (forKept.size() != forEdit.size())
                problem("leaving out the pairs that cannot occur adds other shared strings");
        }
    }

    // Cells are matched by position, so the check needs equal counts; a different count would
    // misalign every later cell and ends the check.
    const auto before = Cells(sheetXml), after = Cells(edited);
    if (before.size() != after.size()) {
        problem("the editor changed the number of cells");
        return check;
    }

    // The scanner's side.
    const ScanNeedles needles(pairs);
    ScanReport stringsReport;
    if (stringsXml) {
        stringsReport = ScanInChunks(SheetScanner::Part::SharedStrings, needles, *stringsXml, chunkSeed, nullptr);
        // A refusal by the scanner is reported as such, not as a problem, and nothing more is
        // compared.
        if (!stringsReport.refusal.empty()) {
            check.scannerRefused = true;
            check.refusal = "shared strings: " + stringsReport.refusal;
            return check;
        }
    }
    const ScanReport report = ScanInChunks(SheetScanner::Part::Worksheet, needles, sheetXml, chunkSeed + 1,
                                           stringsXml ? &stringsReport.candidateItems : nullptr);
    if (!report.refusal.empty()) {
        check.scannerRefused = true;
        check.refusal = report.refusal;
        return check;
    }

    // Items.
    check.items = strings.size();
    check.changedItems = changedItems.size();
    check.candidateItems = stringsReport.candidateItems.size();
    // Foreign-namespace si elements are no items, so the scanner's count must equal the parser's.
    if (stringsXml && stringsReport.elements != strings.size())
        problem("the scanner counted " + std::to_string(stringsReport.elements) + " string items, the parser "
                + std::to_string(strings.size()));
    // binary_search relies on candidateItems being sorted ascending; every changed item must be
    // among them, while extra candidates are allowed.
    for (const uint32_t i : changedItems)
        if (!std::binary_search(stringsReport.candidateItems.begin(), stringsReport.candidateItems.end(), i))
            problem("string item " + std::to_string(i) + " changes but is no candidate");
    // The scanner's longest-text bound may exceed the true longest item but must not fall short.
    if (stringsXml && stringsReport.longestText < longestItem)
        problem("the longest string item has " + std::to_string(longestItem) + " bytes, the scanner says "
                + std::to_string(stringsReport.longestText));

    // Cells.
    check.cells = before.size();
    check.candidateCells = report.candidates.size();
    check.shownItems = report.shownItems.size();
    std::set<std::pair<uint64_t, uint64_t>> candidates;
    for (const auto& r : report.candidates)
        candidates.insert({r.begin, r.end});
    // A cell changed when its bytes before and after differ; its source range must then be a
    // candidate with exactly the same begin and end. Unchanged candidates are allowed.
    for (size_t i = 0; i < before.size(); ++i) {
        const auto [b, e] = before[i];
        if (sheetXml.compare(b, e - b, edited, after[i].first, after[i].second - after[i].first) == 0)
            continue;
        ++check.changedCells;
        if (!candidates.count({b, e}))
            problem("the cell at byte " + std::to_string(b) + " changes but is no candidate: "
                    + sheetXml.substr(b, std::min<size_t>(e - b, 300)));
    }

    // Facts.
    if (report.dimension != dimension)
        problem("dimension '" + report.dimension + "', the parser reads '" + dimension + "'");
    if (report.isProtected != isProtected)
        problem("protection differs from the parser's");
    // The longest cell text the collect pass found, checked against both bounds below.
    size_t longestCell = 0;
    for (const auto& [cell, text] : texts)
        longestCell = std::max(longestCell, text.size());
    // The first look at a sheet, before any pair is known, reads the same facts.
    const SheetFacts facts = scanSheet(zip, *zip.find(kSheetPart));
    if (facts.dimension != dimension || facts.isProtected != isProtected)
        problem("the first look reads dimension '" + facts.dimension + "' and protection "
                + std::to_string(facts.isProtected) + ", the parser '" + dimension + "' and " + std::to_string(isProtected));
    // Its bound counts the bytes a cell holds; a number or boolean as shown may be a few longer,
    // which the replace's own bound (twice it and 16 more) leaves room for.
    if (std::max(2 * facts.longestText + 16, longestItem) < longestCell)
        problem("a cell text has " + std::to_string(longestCell) + " bytes, the first look's bound is "
                + std::to_string(facts.longestText));
    // The scanner's bound, the larger of the sheet's and the strings' reports, must cover the
    // longest cell with no slack, unlike the first look above, which with longestText 10 allows up
    // to 36 bytes, or longestItem if that is larger.
    if (std::max(report.longestText, stringsReport.longestText) < longestCell)
        problem("a cell text has " + std::to_string(longestCell) + " bytes, the scanner's bound is "
                + std::to_string(std::max(report.longestText, stringsReport.longestText)));
    return check;
}

namespace {

// All draws come from one mt19937, so the same seed gives the same parts and pairs; the order of
// calls fixes which draws each choice uses.
class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    // n must be nonzero, since % by 0 is undefined.
    size_t pick(size_t n) { return rng_() % n; }
    // True for about percent draws in 100.
    bool chance(unsigned percent) { return rng_() % 100 < percent; }

    // Text as XML holds it: words of a small alphabet, and now and then an entity, a character
    // reference, an escape, a comment, a CDATA section or a processing instruction inside it.
    std::string text()
    {
        static const char* kPieces[] = {"a", "b", "ab", "A", "B", "\xC3\xA9", "\xC3\x89", "1", "2", ".", " ", "k",
                                        "\xE2\x84\xAA", "=", "TRUE", "x", "_"};
        static const char* kSpecial[] = {"&amp;", "&lt;", "&gt;", "&quot;", "'", "&#97;", "&#x62;", "_x0041_",
                                         "_x005F_x0041_", "<!--c-->", "<![CDATA[a<b]]>", "<?pi x?>", "\r\n"};
        std::string s;
        // pick(7) gives 0 to 6 pieces, so a text may be empty; about one piece in eight is a
        // special one.
        for (size_t n = pick(7); n > 0; --n)
            s += chance(12) ? kSpecial[pick(std::size(kSpecial))] : kPieces[pick(std::size(kPieces))];
        return s;
    }

    std::string formula()
    {
        static const char* kFormulas[] = {"A1*2", "SUM(A1:B2)", "\"ab\"&amp;B1", "_xlfn.CONCAT(\"a\",B1)", "A1=B1",
                                          "IF(A1&gt;1,\"k\",\"b\")", "$A$1+A1", "A1048576+1", "TRUE", "1.5E+3"};
        std::string f = kFormulas[pick(std::size(kFormulas))];
        // A fifth of the formulas get an escaped & and a quoted generated text appended, which may
        // hold escapes and markup of its own.
        if (chance(20))
            f += "&amp;\"" + text() + "\"";
        return f;
    }

    // Whitespace and quoting variants inside a tag.
    std::string attr(const std::string& name, const std::string& value)
    {
        // Thirty percent single quotes, twenty percent a newline and indent before the name,
        // twenty percent spaces around =.
        const char quote = chance(30) ? '\'' : '"';
        return std::string(chance(20) ? "\n  " : " ") + name + (chance(20) ? " = " : "=") + quote + value + quote;
    }
    std::string close() { return chance(20) ? " >" : ">"; }

    GeneratedParts parts()
    {
        GeneratedParts p;
        // The sheet and the strings part choose their x: prefix independently, so one may be
        // prefixed and the other not.
        const std::string sp = chance(30) ? "x:" : ""; // the sheet's prefix
        const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
        auto tag = [&](const std::string& local) { return "<" + sp + local; };
        auto end = [&](const std::string& local) { return "</" + sp + local + close(); };

        // Shared strings.
        const std::string ssp = chance(30) ? "x:" : "";
        // One to twelve items; uniqueCount states that number, and the cells' shared-string
        // indices are drawn below it.
        const size_t items = 1 + pick(12);
        p.sharedStrings = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + ssp + "sst xmlns"
            + (ssp.empty() ? "" : ":x") + "=\"" + ns + "\" uniqueCount=\"" + std::to_string(items) + "\">";
        for (size_t i = 0; i < items; ++i) {
            std::string item = "<" + ssp + "si>";
            // Four items in ten are rich: one to three runs, half with bold run properties, and
            // sometimes a phonetic run after them.
            if (chance(40)) {
                for (size_t r = 1 + pick(3); r > 0; --r)
                    item += "<" + ssp + "r>" + (chance(50) ? "<" + ssp + "rPr><" + ssp + "b/></" + ssp + "rPr>" : "")
                        + "<" + ssp + "t xml:space=\"preserve\">" + text() + "</" + ssp + "t></" + ssp + "r>";
                if (chance(30))
                    item += "<" + ssp + "rPh sb=\"0\" eb=\"1\"><" + ssp + "t>" + text() + "</" + ssp + "t></" + ssp + "rPh>";
            } else {
                item += "<" + ssp + "t>" + text() + "</" + ssp + "t>";
            }
            p.sharedStrings += item + "</" + ssp + "si>";
            if (chance(5)) // an element of another namespace, which is no item
                p.sharedStrings += "<o:si xmlns:o=\"urn:other\"><o:t>" + text() + "</o:t></o:si>";
        }
        p.sharedStrings += "</" + ssp + "sst>";

        // The sheet.
        std::string& s = p.sheet;
        s = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
        if (chance(20))
            s += "<!-- made by a generator -->";
        // The main namespace is bound either as default or to x:, matching sp.
        s += tag("worksheet") + attr(sp.empty() ? "xmlns" : "xmlns:x", ns) + ">";
        // The dimension may be absent or name more rows than the sheet has; it is compared only as
        // text.
        if (chance(80))
            s += tag("dimension") + attr("ref", "A1:C" + std::to_string(1 + pick(9))) + "/>";
        s += tag("sheetData") + ">";
        // One to six rows of three cells A to C; kinds 0 to 9 pick a cell form, 10 a style-only
        // empty cell.
        const size_t rows = 1 + pick(6);
        int groups = 0;
        for (size_t r = 1; r <= rows; ++r) {
            // Some rows carry a note attribute whose quoted value holds a >.
            s += tag("row") + attr("r", std::to_string(r)) + (chance(20) ? attr("note", "a>b") : "") + close();
            for (size_t c = 0; c < 3; ++c) {
                const std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(r);
                const size_t kind = pick(11);
                std::string cell = tag("c");
                // A shared string's cell may name itself in other spellings, or not at all, and
                // its index may be written with what strtoull skips or stops at.
                if (kind != 0 || chance(70))
                    cell += attr("r", ref);
                else if (chance(60))
                    cell += attr("r", chance(50) ? "$" + ref.substr(0, 1) + "$" + ref.substr(1) : std::string(1, static_cast<char>('a' + c)) + ref.substr(1));
                // Drawn for every cell though only kind 0 uses it; pick(items) stays below
                // uniqueCount.
                const std::string index = std::to_string(pick(items));
                switch (kind) {
                case 0:
                    cell += attr("t", "s") + close() + tag("v") + ">"
                        + (chance(85) ? index : chance(50) ? " " + index : "0" + index + (chance(50) ? "x" : "")) + end("v");
                    break;
                case 1:
                    cell += attr("t", "inlineStr") + close() + tag("is") + ">" + tag("t") + ">" + text() + end("t") + end("is");
                    break;
                case 2:
                    cell += attr("t", "inlineStr") + close() + tag("is") + ">" + tag("r") + ">" + tag("t") + ">" + text()
                        + end("t") + end("r") + tag("r") + ">" + tag("rPr") + ">" + tag("i") + "/>" + end("rPr") + tag("t")
                        + ">" + text() + end("t") + end("r")
                        + (chance(40) ? tag("rPh") + ">" + tag("t") + ">" + text() + end("t") + end("rPh") : "") + end("is");
                    break;
                case 3: cell += attr("t", "str") + close() + tag("f") + ">" + formula() + end("f") + tag("v") + ">" + text() + end("v"); break;
                case 4: cell += close() + tag("v") + ">" + std::to_string(pick(1000)) + (chance(50) ? ".5" : "") + end("v"); break;
                case 5: cell += attr("t", "b") + close() + tag("v") + ">" + (chance(50) ? "1" : "0") + end("v"); break;
                case 6: cell += attr("t", "e") + close() + tag("v") + ">#N/A" + end("v"); break;
                case 7: {
                    // Masters of shared formula groups cycle through si 0, 1 and 2, each spanning
                    // from its cell to row 9 of its column.
                    const std::string si = std::to_string(groups++ % 3);
                    cell += close() + tag("f") + attr("t", "shared") + attr("ref", ref + ":" + ref.substr(0, 1) + "9")
                        + attr("si", si) + ">" + formula() + end("f") + tag("v") + ">1" + end("v");
                    break;
                }
                case 8:
                    // A shared-formula child names a group 0 to 2 with no formula text of its own;
                    // its group may have no master on the sheet.
                    cell += close() + tag("f") + attr("t", "shared") + attr("si", std::to_string(pick(3))) + "/>" + tag("v")
                        + ">2" + end("v");
                    break;
                // A formula with no cached value.
                case 9: cell += close() + tag("f") + ">" + formula() + end("f"); break;
                // A style-only empty cell is self-closing, so continue skips the end tag added
                // below.
                default: cell += attr("s", "1") + "/>"; s += cell; continue;
                }
                s += cell + end("c");
            }
            if (chance(5)) // a cell of another namespace, which the editor leaves alone
                s += "<o:c xmlns:o=\"urn:other\" r=\"Z1\" t=\"inlineStr\"><o:is><o:t>" + text() + "</o:t></o:is></o:c>";
            s += end("row");
        }
        s += end("sheetData");
        if (chance(30))
            s += tag("sheetProtection") + attr("sheet", chance(50) ? "1" : "0") + "/>";
        // Protection, when present, says 1 or 0 with equal odds.
        s += end("worksheet");
        return p;
    }

    std::vector<Needle> pairs()
    {
        // The finds overlap the text alphabet and the formula and value forms, including multibyte
        // ones and a line break, so they often hit.
        static const char* kFinds[] = {"a", "b", "ab", "A", "\xC3\xA9", "1", "2", "=", "=A", "k", "TRUE", "RU", "&", "<",
                                       "\"", "a\nb", "_", "x", "#N", "REF", "A2", "B", "SUM", "CONCAT(", "1.5", "E+3",
                                       "\xE2\x84\xAA", "b a", "\xC3\x89"};
        std::vector<Needle> needles;
        for (size_t n = 1 + pick(3); n > 0; --n)
            needles.emplace_back(kFinds[pick(std::size(kFinds))], chance(30) ? "" : "R", chance(30));
        return needles;
    }

private:
    std::mt19937 rng_;
};

} // namespace

// Each call starts a fresh generator, so the parts depend only on seed.
GeneratedParts GenerateParts(unsigned seed)
{
    return Generator(seed).parts();
}

std::vector<Needle> GeneratePairs(unsigned seed)
{
    // XORing the seed with a fixed constant gives the pairs a different draw sequence from the one
    // GenerateParts gets for the same seed.
    return Generator(seed ^ 0x5bd1e995u).pairs();
}

} // namespace testing_support
