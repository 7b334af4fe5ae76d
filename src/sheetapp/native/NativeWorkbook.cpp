#include "NativeWorkbook.h"

#include "CellText.h"
#include "Deflater.h"
#include "Inflater.h"
#include "Limits.h"
#include "TemporaryFile.h"
#include "PairMatcher.h"
#include "Pipeline.h"
#include "Redeflate.h"
#include "ScannedSheetEdit.h"
#include "Utf8.h"
#include "Xml.h"
#include "XmlText.h"
#include "sheetapp/Error.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <set>

namespace sheetapp::native {

namespace fs = std::filesystem;

namespace {

// Pairs a sheet takes before the ones that cannot occur on it are told apart: a short list is
// searched for in one pass anyway, and the index costs a pass of its own.
constexpr size_t kPairsBeforeIndex = 16;
// The head of a large sheet read for its used range before the sheet is read whole; past this,
// the whole first look reads it.
constexpr size_t kLongestHead = size_t{1} << 20;

std::string percentDecode(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string_view typeSuffix(std::string_view type)
{
    const auto slash = type.rfind('/');
    return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

struct Relationship {
    std::string type; // the last segment of the type URI ("worksheet", "sharedStrings")
    std::string target;
};

std::map<std::string, Relationship> readRelationships(ZipReader& zip, const std::string& part)
{
    std::map<std::string, Relationship> rels;
    const std::string relsPart = relationshipsPartOf(part);
    const ZipEntry* entry = zip.find(relsPart);
    if (!entry)
        return rels;
    const std::string xml = zip.readAll(*entry);
    walkXml(relsPart, xml, [&](const XmlElement& e) {
        if (e.name.local != "Relationship")
            return;
        if (e.attr("TargetMode") == "External")
            return;
        rels[std::string(e.attr("Id"))] = {std::string(typeSuffix(e.attr("Type"))),
                                           resolvePartName(part, percentDecode(e.attr("Target")))};
    });
    return rels;
}

std::string quoteName(const std::string& name) { return "'" + name + "'"; }

} // namespace

std::string relationshipsPartOf(const std::string& part)
{
    const auto slash = part.rfind('/');
    if (slash == std::string::npos)
        return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

std::string resolvePartName(const std::string& sourcePart, const std::string& target)
{
    std::string combined;
    if (!target.empty() && target[0] == '/') {
        combined = target.substr(1);
    } else {
        const auto slash = sourcePart.rfind('/');
        combined = (slash == std::string::npos ? std::string() : sourcePart.substr(0, slash + 1)) + target;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= combined.size()) {
        const auto slash = combined.find('/', start);
        const std::string seg = combined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (seg == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : "/") + p;
    return out;
}

template <typename F>
auto NativeWorkbook::withEnoughMemory(F&& f) -> decltype(f())
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        throw Error("There is not enough memory to work on the workbook " + source_->path().string()
                    + "; it was not replaced. Close other programs, or work on fewer workbooks at once, and try again.");
    }
}

NativeWorkbook::NativeWorkbook(const fs::path& path) : NativeWorkbook(SourceFile::open(path)) {}

NativeWorkbook::NativeWorkbook(std::shared_ptr<SourceFile> source) : source_(std::move(source))
{
    withEnoughMemory([&] { load(); });
}

NativeWorkbook::~NativeWorkbook() = default;

uint64_t& NativeWorkbook::keptSheetBytes()
{
    static uint64_t bytes = uint64_t{32} << 20;
    return bytes;
}

size_t NativeWorkbook::sheetCount()
{
    return withEnoughMemory([&] {
        refresh();
        return sheets_.size();
    });
}

const std::string& NativeWorkbook::sheetName(size_t index)
{
    return withEnoughMemory([&]() -> const std::string& {
        refresh();
        return sheets_.at(index).name;
    });
}

void NativeWorkbook::load()
{
    zip_ = std::make_unique<ZipReader>(source_);
    sheets_.clear();
    prepared_.clear();
    sharedStrings_.reset();
    stringsIndex_.reset();
    checkedParts_.clear();
    keepsChangeHistory_ = false;

    // The package's own relationships name the workbook part.
    workbookPart_.clear();
    for (const auto& [id, rel] : readRelationships(*zip_, "")) {
        (void)id;
        if (rel.type == "officeDocument")
            workbookPart_ = rel.target;
    }
    if (workbookPart_.empty() && zip_->find("xl/workbook.xml"))
        workbookPart_ = "xl/workbook.xml";
    const ZipEntry* workbookEntry = workbookPart_.empty() ? nullptr : zip_->find(workbookPart_);
    if (!workbookEntry)
        throw Error("The file is a zip package but holds no workbook part; it is not a spreadsheet workbook.");
    // Without the list of content types no spreadsheet application opens the package, nor
    // would it open the result.
    if (!zip_->find("[Content_Types].xml"))
        throw Error("The workbook has no [Content_Types].xml part, so no spreadsheet application can open it; it is "
                    "not opened. Open it in a spreadsheet application and save it again.");

    const auto rels = readRelationships(*zip_, workbookPart_);
    const std::string workbookXml = zip_->readAll(*workbookEntry);
    std::string rootNamespace;
    walkXml(workbookPart_, workbookXml, [&](const XmlElement& e) {
        if (e.depth == 1)
            rootNamespace = std::string(e.name.uri);
        if (e.name.local != "sheet" || !isMainNs(e.name.uri))
            return;
        Sheet sheet;
        sheet.name = std::string(e.attr("name"));
        const std::string id(e.attrNs(&isRelNs, "id"));
        if (id.empty()) {
            // Other readers pass over such an entry; here it is a sheet without cells, so every
            // other sheet can still be replaced.
            sheet.kind = SheetKind::NoPart;
            sheets_.push_back(std::move(sheet));
            return;
        }
        const auto rel = rels.find(id);
        if (rel == rels.end())
            throw Error("The workbook is damaged: sheet " + quoteName(sheet.name) + " has no part. Open it in a spreadsheet application and save it again.");
        const std::string& type = rel->second.type;
        if (type == "worksheet")
            sheet.kind = SheetKind::Worksheet;
        else if (type == "chartsheet")
            sheet.kind = SheetKind::ChartSheet;
        else if (type == "dialogsheet")
            sheet.kind = SheetKind::DialogSheet;
        else if (type == "macrosheet" || type == "xlMacrosheet" || type == "xlIntlMacrosheet")
            sheet.kind = SheetKind::MacroSheet;
        else
            throw Error("The workbook's sheet " + quoteName(sheet.name) + " is of a kind this program does not know (" + type + ").");
        sheet.partName = rel->second.target;
        sheet.entry = zip_->find(sheet.partName);
        if (!sheet.entry)
            throw Error("The workbook is damaged: the part of sheet " + quoteName(sheet.name) + " is missing. Open it in a spreadsheet application and save it again.");
        sheets_.push_back(std::move(sheet));
    });
    // A workbook whose cells cannot be searched is never reported as replaced.
    if (!isMainNs(rootNamespace))
        throw Error("The workbook cannot be read: its part " + workbookPart_ + " is in the namespace \"" + rootNamespace
                    + "\", not in that of the .xlsx format (it may come from an early draft of the format). Open it in "
                      "a spreadsheet application and save it again.");
    if (std::none_of(sheets_.begin(), sheets_.end(), [](const Sheet& s) { return s.kind != SheetKind::NoPart; }))
        throw Error("The workbook lists no sheet that can be read, so there is nothing to replace in. Open it in a "
                    "spreadsheet application and save it again.");

    for (const auto& [id, rel] : rels) {
        (void)id;
        if (rel.type == "sharedStrings") {
            if (const ZipEntry* sst = zip_->find(rel.target)) {
                sharedStringsPart_ = rel.target;
                sharedStrings_ = std::make_unique<SharedStrings>();
                sharedStrings_->load(*zip_, *sst);
                checkedParts_.insert(sst->name);
            }
        } else if (rel.type == "revisionHeaders") {
            keepsChangeHistory_ = true;
        }
    }
}

const std::string* NativeWorkbook::inflatedOf(Sheet& sheet)
{
    if (sheet.inflated)
        return &*sheet.inflated;
    // Small parts are kept inflated until the save, within a bound for the whole workbook.
    uint64_t kept = 0;
    for (const Sheet& s : sheets_)
        kept += s.inflated ? s.inflated->size() : 0;
    const uint64_t size = sheet.entry->uncompressedSize;
    if (size > keptSheetBytes() / 2 || kept + size > keptSheetBytes())
        return nullptr;
    std::string part;
    DeflateParse parse;
    if (size < kHelperThreadFloor && InflateWithParse(*zip_, *sheet.entry, part, parse)) {
        sheet.parse.emplace(std::move(parse));
    } else {
        part.clear();
        part.reserve(size);
        Inflater in(*zip_, *sheet.entry);
        for (std::string_view chunk = in.next(); !chunk.empty(); chunk = in.next())
            part.append(chunk);
    }
    checkedParts_.insert(sheet.entry->name);
    return &sheet.inflated.emplace(std::move(part));
}

const PreparedPairs& NativeWorkbook::preparedFor(const std::vector<Needle>& pairs)
{
    for (const auto& p : prepared_)
        if (samePairs(p->pairs, pairs))
            return *p;
    return *prepared_.emplace_back(std::make_unique<PreparedPairs>(pairs, sharedStrings_.get()));
}

SheetFacts& NativeWorkbook::factsOf(Sheet& sheet, const Needle* firstPair)
{
    if (sheet.facts)
        return *sheet.facts;
    const std::string* part = inflatedOf(sheet);
    if (firstPair) {
        // One pass reads the facts and finds the cells this pair may change, which the save
        // uses when no other pair follows.
        const PreparedPairs& prepared = preparedFor({*firstPair});
        ScanReport report = part ? scanCandidates(*part, prepared) : scanCandidates(*zip_, *sheet.entry, prepared);
        if (report.refusal.empty()) {
            sheet.facts = SheetFacts{report.isProtected, report.dimension, report.longestText, false};
            sheet.scannedPairs = prepared.pairs;
            sheet.scan = std::move(report);
            return *sheet.facts;
        }
    }
    sheet.facts = part ? scanSheet(*part) : scanSheet(*zip_, *sheet.entry);
    if (sheet.facts->utf16) {
        sheet.inflated.reset();
        sheet.parse.reset();
    }
    return *sheet.facts;
}

bool NativeWorkbook::mayChange(Sheet& sheet, const std::string& what, bool matchCase)
{
    const bool firstLook = !sheet.textIndex;
    if (firstLook) {
        TextIndex index;
        if (const std::string* part = inflatedOf(sheet)) {
            index.feedPart(*part);
        } else {
            Inflater in(*zip_, *sheet.entry);
            for (std::string_view chunk = in.next(); !chunk.empty() && !index.anything(); chunk = in.next())
                index.feedPart(chunk);
        }
        sheet.textIndex = std::move(index);
    }
    if (sharedStrings_ && !stringsIndex_) {
        stringsIndex_.emplace();
        for (size_t i = 0; i < sharedStrings_->loaded() && !stringsIndex_->anything(); ++i)
            stringsIndex_->addText(sharedStrings_->text(i));
    }
    const TextIndex* strings = stringsIndex_ ? &*stringsIndex_ : nullptr;
    if (firstLook) {
        // The pairs taken before the index was made are told apart as if it had been there. The
        // bound they raised stays: it is still a bound. Texts already read have them applied,
        // which for a pair that cannot occur changed nothing.
        std::vector<Needle> kept;
        for (Needle& pair : sheet.pending)
            if (pairMayChange(pair.find(), pair.matchCase(), *sheet.textIndex, strings, kept))
                kept.push_back(std::move(pair));
        sheet.pending = std::move(kept);
    }
    return pairMayChange(what, matchCase, *sheet.textIndex, strings, sheet.pending);
}

NativeWorkbook::Sheet& NativeWorkbook::cellSheet(size_t index, const char* what)
{
    Sheet& sheet = sheets_.at(index);
    if (sheet.kind == SheetKind::ChartSheet)
        throw Error("Sheet " + quoteName(sheet.name) + " is a chart sheet and has no cells (" + what + ").");
    if (sheet.kind == SheetKind::DialogSheet)
        throw Error("Sheet " + quoteName(sheet.name) + " is a dialog sheet and has no cells (" + what + ").");
    if (sheet.kind == SheetKind::NoPart)
        throw Error("Sheet " + quoteName(sheet.name) + " has no part in the workbook and so no cells (" + what + ").");
    return sheet;
}

int64_t NativeWorkbook::usedRangeCount(size_t index)
{
    return withEnoughMemory([&] { return usedRange(index); });
}

int64_t NativeWorkbook::usedRange(size_t index)
{
    refresh();
    Sheet& sheet = cellSheet(index, "UsedRange");
    // The used range is stated ahead of the cells: its look waits for the first pair.
    std::optional<std::string> dimension;
    if (!sheet.facts) {
        if (const std::string* part = inflatedOf(sheet)) {
            dimension = dimensionAhead(*part);
        } else {
            // A large part: only its head is inflated, as far as the cell data starts.
            std::string head;
            Inflater in(*zip_, *sheet.entry);
            for (std::string_view chunk = in.next(); !chunk.empty() && !dimension && head.size() < kLongestHead;
                 chunk = in.next()) {
                head.append(chunk);
                dimension = dimensionAhead(head);
            }
        }
    }
    if (!dimension)
        dimension = factsOf(sheet).dimension;
    long r1, c1, r2, c2;
    if (!parseRangeReference(*dimension, r1, c1, r2, c2))
        return 1;
    return (static_cast<int64_t>(std::abs(r2 - r1)) + 1) * (std::abs(c2 - c1) + 1);
}

int64_t NativeWorkbook::cellsCount(size_t index)
{
    return withEnoughMemory([&] {
        refresh();
        cellSheet(index, "Cells");
        return int64_t{1048576} * 16384;
    });
}

void NativeWorkbook::replace(size_t index, const std::string& what, const std::string& replacement, bool matchCase)
{
    withEnoughMemory([&] { replaceOnSheet(index, what, replacement, matchCase); });
}

void NativeWorkbook::replaceOnSheet(size_t index, const std::string& what, const std::string& replacement, bool matchCase)
{
    refresh();
    Sheet& sheet = cellSheet(index, "Cells");
    const bool changesNothing = what.empty() || (matchCase && what == replacement);
    std::optional<Needle> asked; // for the first look at the sheet only
    if (!sheet.facts && !changesNothing)
        asked.emplace(what, replacement, matchCase);
    SheetFacts& facts = factsOf(sheet, asked ? &*asked : nullptr);
    if (facts.isProtected)
        throw Error("Sheet " + quoteName(sheet.name) + " is protected; remove its protection to replace text in it.");
    // A pair that finds exactly what it puts in changes no cell: the sheet is not read for it.
    if (changesNothing)
        return;
    if (facts.utf16)
        refuseUtf16Part(sheet.partName);
    if (facts.longestText > kMaxCellTextBytes)
        throw Error("Sheet " + quoteName(sheet.name) + " cannot be searched: a cell in its part " + sheet.partName
                    + " holds more than " + std::to_string(kMaxCellTextBytes >> 20)
                    + " MiB of text, more than any spreadsheet application can hold.");

    // With many pairs, or once the sheet's texts are read, a pair that cannot occur on the sheet
    // is not kept for it: it changes nothing there.
    if ((sheet.pending.size() >= kPairsBeforeIndex || sheet.texts) && !mayChange(sheet, what, matchCase))
        return;
    // An upper bound of the longest cell text after this pair, without reading the sheet again:
    // every match can at most turn find-length characters into the replacement's bytes.
    if (sheet.lengthBound == 0)
        sheet.lengthBound = std::max(sharedStrings_ ? sharedStrings_->longestText() : 0, 2 * facts.longestText + 16);
    const size_t findChars = std::max<size_t>(utf16Length(what), 1);
    const size_t grown = replacement.size() > findChars
        ? sheet.lengthBound / findChars * replacement.size() + sheet.lengthBound % findChars
        : sheet.lengthBound;
    // So is one that would have the sheet's texts read for the exact check.
    if (!sheet.texts && sheet.pending.size() < kPairsBeforeIndex && grown > kMaxCellCharacters
        && !mayChange(sheet, what, matchCase))
        return;
    sheet.pending.emplace_back(what, replacement, matchCase);
    if (!sheet.texts && grown <= kMaxCellCharacters) {
        sheet.lengthBound = grown;
        return;
    }
    // The bound says a cell might grow too long: check exactly, on the sheet's texts. Once they
    // are collected, every further pair is applied to them, so they stay what the cells will hold.
    if (!sheet.texts) {
        std::vector<std::pair<std::string, std::string>> texts;
        SheetEditRequest collect;
        const std::vector<Needle> none;
        collect.sheetName = sheet.name;
        collect.pairs = &none;
        collect.sharedStrings = sharedStrings_.get();
        collect.collect = &texts;
        editSheet(*zip_, *sheet.entry, collect);
        const std::vector<Needle> earlier(sheet.pending.begin(), sheet.pending.end() - 1);
        const PairMatcher applyEarlier(earlier);
        sheet.texts.emplace();
        for (auto& [cell, text] : texts) {
            applyEarlier.apply(text);
            sheet.texts->add(std::move(cell), std::move(text));
        }
    }
    const Needle& pair = sheet.pending.back();
    std::vector<std::pair<size_t, std::string>> changed;
    for (const size_t i : sheet.texts->holding(pair)) {
        const auto& [cell, text] = (*sheet.texts)[i];
        std::string next = text;
        replaceInText(next, pair);
        if (next == text)
            continue; // a pair that maps this text onto itself leaves the cell as it is
        auto tooLong = [](const std::string& t) { return t.size() > kMaxCellCharacters && utf16Length(t) > kMaxCellCharacters; };
        if (tooLong(next)) {
            sheet.pending.pop_back();
            if (tooLong(text))
                throw Error("Cell " + cell + " of sheet " + quoteName(sheet.name)
                            + " is already longer than 32,767 characters, which spreadsheet applications do not "
                              "hold; nothing was replaced for this pair on that sheet.");
            throw Error("Replacing with this text would make cell " + cell + " of sheet " + quoteName(sheet.name)
                        + " longer than 32,767 characters; nothing was replaced for this pair on that sheet.");
        }
        changed.emplace_back(i, std::move(next));
    }
    for (auto& [i, text] : changed)
        sheet.texts->setText(i, std::move(text));
}

std::vector<TableHeaderRow> NativeWorkbook::tableHeaders(const Sheet& sheet, std::vector<Table>& tables)
{
    std::vector<TableHeaderRow> headers;
    for (const auto& [id, rel] : readRelationships(*zip_, sheet.partName)) {
        (void)id;
        if (rel.type != "table")
            continue;
        const ZipEntry* entry = zip_->find(rel.target);
        if (!entry)
            continue;
        const std::string xml = zip_->readAll(*entry);
        walkXml(rel.target, xml, [&](const XmlElement& e) {
            if (e.depth != 1)
                return;
            const std::string_view headerRows = e.attr("headerRowCount");
            if (headerRows == "0")
                return;
            long r1, c1, r2, c2;
            if (!parseRangeReference(e.attr("ref"), r1, c1, r2, c2))
                return;
            headers.push_back({tables.size(), r1, c1, c2});
        });
        tables.push_back({entry, rel.target});
    }
    return headers;
}

namespace {

// Renames table columns in a table part: the n-th tableColumn gets the header cell's new text.
std::string renameTableColumns(const std::string& partName, const std::string& xml,
                               const std::vector<HeaderRename>& renames, size_t table)
{
    const XmlEncoding encoding = detectXmlEncoding(xml);
    if (encoding == XmlEncoding::Utf16)
        refuseUtf16Part(partName);
    std::vector<std::pair<size_t, size_t>> columnTags; // begin, tagEnd of each tableColumn
    walkXml(partName, xml, [&](const XmlElement& e) {
        if (e.name.local == "tableColumn" && isMainNs(e.name.uri))
            columnTags.emplace_back(e.begin, e.tagEnd);
    });
    std::map<size_t, std::string> newNames;
    for (const auto& r : renames)
        if (r.table == table && r.columnOffset >= 0 && static_cast<size_t>(r.columnOffset) < columnTags.size())
            newNames[static_cast<size_t>(r.columnOffset)] = encodeOoxmlEscapes(r.name);
    std::string out;
    size_t last = 0;
    for (const auto& [column, name] : newNames) {
        const auto [b, e] = columnTags[column];
        out.append(xml, last, b - last);
        out += setRawAttribute(std::string_view(xml).substr(b, e - b), "name", &name, encoding);
        last = e;
    }
    out.append(xml, last, std::string::npos);
    return out;
}

// Asks the spreadsheet to recalculate everything when the workbook is next opened.
std::string withFullRecalculation(const std::string& partName, const std::string& xml)
{
    if (detectXmlEncoding(xml) == XmlEncoding::Utf16)
        refuseUtf16Part(partName);
    size_t calcBegin = std::string::npos, calcEnd = 0, insertAt = std::string::npos, rootEnd = 0;
    std::string prefix;
    static const std::vector<std::string_view> after{"oleSize", "customWorkbookViews", "pivotCaches",
        "smartTagPr", "smartTagTypes", "webPublishing", "fileRecoveryPr", "webPublishObjects", "extLst"};
    walkXml(partName, xml,
        [&](const XmlElement& e) {
            if (e.depth == 1)
                prefix = e.name.prefix.empty() ? std::string() : std::string(e.name.prefix) + ":";
            if (e.depth != 2)
                return;
            if (e.name.local == "calcPr") {
                calcBegin = e.begin;
                calcEnd = e.tagEnd;
            } else if (insertAt == std::string::npos
                       && std::find(after.begin(), after.end(), e.name.local) != after.end()) {
                insertAt = e.begin;
            }
        },
        [&](const XmlEndElement& e) {
            if (e.depth == 1)
                rootEnd = e.begin;
        });
    const std::string one = "1";
    if (calcBegin != std::string::npos)
        return xml.substr(0, calcBegin) + setRawAttribute(std::string_view(xml).substr(calcBegin, calcEnd - calcBegin),
                                                          "fullCalcOnLoad", &one)
            + xml.substr(calcEnd);
    const size_t at = insertAt != std::string::npos ? insertAt : rootEnd;
    return xml.substr(0, at) + "<" + prefix + "calcPr fullCalcOnLoad=\"1\"/>" + xml.substr(at);
}

// The XML without the elements that match: used to take a part out of the package's lists.
std::string withoutElements(const std::string& partName, const std::string& xml,
                            const std::function<bool(const XmlElement&)>& matches)
{
    std::vector<std::pair<size_t, size_t>> cuts;
    std::vector<size_t> open; // begin of a matched element, or npos
    walkXml(partName, xml,
        [&](const XmlElement& e) { open.push_back(matches(e) ? e.begin : std::string::npos); },
        [&](const XmlEndElement& e) {
            if (open.back() != std::string::npos)
                cuts.emplace_back(open.back(), e.end);
            open.pop_back();
        });
    std::string out;
    size_t last = 0;
    for (const auto& [b, e] : cuts) {
        out.append(xml, last, b - last);
        last = e;
    }
    out.append(xml, last, std::string::npos);
    return out;
}

DeflatedPart deflateWhole(std::string_view bytes)
{
    Deflater d;
    d.write(bytes);
    return d.finish();
}

} // namespace

// The calculation chain lists every formula cell; once a formula has become text it would name a
// cell without one, which spreadsheet applications report as damage. The chain is a cache that
// is rebuilt on recalculation, so it goes: its part, its relationship and its content type.
void NativeWorkbook::dropCalculationChain(std::map<std::string, DeflatedPart>& replaced, std::set<std::string>& dropped)
{
    const std::string relsPart = relationshipsPartOf(workbookPart_);
    const ZipEntry* relsEntry = zip_->find(relsPart);
    if (!relsEntry)
        return;
    std::string chainPart;
    for (const auto& [id, rel] : readRelationships(*zip_, workbookPart_)) {
        (void)id;
        if (rel.type == "calcChain")
            chainPart = rel.target;
    }
    const ZipEntry* chainEntry = chainPart.empty() ? nullptr : zip_->find(chainPart);
    if (!chainEntry)
        return;
    dropped.insert(chainEntry->name);
    replaced[relsEntry->name] = deflateWhole(withoutElements(relsPart, zip_->readAll(*relsEntry), [](const XmlElement& e) {
        return e.name.local == "Relationship" && typeSuffix(e.attr("Type")) == "calcChain";
    }));
    if (const ZipEntry* types = zip_->find("[Content_Types].xml"))
        replaced[types->name] = deflateWhole(withoutElements(types->name, zip_->readAll(*types), [&](const XmlElement& e) {
            return e.name.local == "Override" && resolvePartName("", std::string(e.attr("PartName"))) == chainPart;
        }));
}

void NativeWorkbook::saveAs(const fs::path& target)
{
    withEnoughMemory([&] { save(&target); });
}

void NativeWorkbook::preview()
{
    withEnoughMemory([&] { save(nullptr); });
}

void NativeWorkbook::save(const fs::path* target)
{
    refresh();
    std::map<std::string, DeflatedPart> replacedParts; // by entry name
    std::set<std::string> droppedParts;
    bool formulasChanged = false, formulasRemoved = false;
    // A shared workbook's change history names shared strings by index, for the values cells had
    // and got: an item edited in place would rewrite that history, so its items are added anew.
    const bool sharedStringsInPlace = !keepsChangeHistory_ && samePairsOnEverySheetWithCells();

    for (Sheet& sheet : sheets_) {
        if (sheet.pending.empty())
            continue;
        std::vector<Table> tables;
        SheetEditRequest request;
        request.sheetName = sheet.name;
        request.pairs = &sheet.pending;
        request.sharedStrings = sharedStrings_.get();
        request.sharedStringsInPlace = sharedStringsInPlace;
        request.headers = tableHeaders(sheet, tables);
        request.changes = &changes_;
        request.preview = target == nullptr;
        request.inflated = sheet.inflated ? &*sheet.inflated : nullptr;
        request.parse = sheet.parse ? &*sheet.parse : nullptr;
        const bool scanned = sheet.scan && samePairs(sheet.scannedPairs, sheet.pending);
        SheetEditResult result = editScannedSheet(*zip_, *sheet.entry, request, preparedFor(sheet.pending),
                                                  scanned ? &*sheet.scan : nullptr);
        sheet.inflated.reset();
        sheet.parse.reset();
        sheet.scan.reset();
        // A header cell that shows an item edited in place renames its column, though the
        // sheet's own bytes stay.
        if ((!result.changed && result.renames.empty()) || !target)
            continue;
        formulasChanged = formulasChanged || result.formulasChanged;
        formulasRemoved = formulasRemoved || result.formulasRemoved;
        for (size_t t = 0; t < tables.size(); ++t) {
            const bool touched = std::any_of(result.renames.begin(), result.renames.end(),
                                             [&](const HeaderRename& r) { return r.table == t; });
            if (touched)
                replacedParts[tables[t].entry->name] = deflateWhole(
                    renameTableColumns(tables[t].partName, zip_->readAll(*tables[t].entry), result.renames, t));
        }
        if (result.changed)
            replacedParts[sheet.entry->name] = std::move(result.part);
    }
    if (!target) {
        // The edits above added their items to the shared strings: a preview leaves the workbook
        // to be read afresh, as it is on disk, should anything else be asked of it.
        stale_ = true;
        savedAs_ = source_->path();
        return;
    }
    if (sharedStrings_ && sharedStrings_->changed()) {
        const ZipEntry* entry = zip_->find(sharedStringsPart_);
        Deflater d;
        sharedStrings_->writeWithEdits(*zip_, *entry, d);
        replacedParts[entry->name] = d.finish();
    }
    // A formula that reads a cell showing an item edited in place holds a cached value of the
    // old text, as one reading a cell pointed to a new item would; the item's cells kept their
    // bytes, so nothing else tells a reader that values changed: the workbook recalculates.
    if (formulasChanged || (sharedStrings_ && sharedStrings_->editedInPlace())) {
        const ZipEntry* entry = zip_->find(workbookPart_);
        replacedParts[entry->name] = deflateWhole(withFullRecalculation(workbookPart_, zip_->readAll(*entry)));
    }
    if (formulasRemoved)
        dropCalculationChain(replacedParts, droppedParts);

    TemporaryFile file(*target);
    ZipWriter writer(file);
    for (const ZipEntry& entry : zip_->entries()) {
        if (droppedParts.count(entry.name))
            continue;
        const auto replaced = replacedParts.find(entry.name);
        if (replaced != replacedParts.end())
            writer.addDeflated(entry, replaced->second);
        else
            writer.copyRaw(*zip_, entry, checkedParts_.count(entry.name) > 0);
    }
    writer.close();
    // Every part was read through one descriptor; a source written to in place meanwhile would
    // have given a result of two different files.
    zip_->source().checkUnchanged();
    file.commit();
    // The saved file is now this workbook: further work builds on it, read when it is needed.
    savedAs_ = *target;
    stale_ = true;
}

// A shared string shows in the cells of every sheet that has cells. When each of them gets the
// same pairs, a changed item changes every cell that shows it, so it can be changed where it
// stands. Where any sheet gets other pairs (it refused them: protected, a cell grown too long;
// or was not given them), each sheet's changed texts become items of their own.
bool NativeWorkbook::samePairsOnEverySheetWithCells() const
{
    if (!sharedStrings_)
        return false;
    const std::vector<Needle>* first = nullptr;
    for (const Sheet& sheet : sheets_) {
        if (sheet.kind == SheetKind::ChartSheet || sheet.kind == SheetKind::NoPart)
            continue;
        if (!first) {
            first = &sheet.pending;
            continue;
        }
        if (!samePairs(*first, sheet.pending))
            return false;
    }
    return first && !first->empty();
}

void NativeWorkbook::refresh()
{
    if (stale_) {
        stale_ = false;
        source_ = SourceFile::open(savedAs_);
        load();
    }
}

} // namespace sheetapp::native
