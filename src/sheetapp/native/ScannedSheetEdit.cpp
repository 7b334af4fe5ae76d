/*
 * Prepares one list of pairs once: the matcher, the scanner's needles and the shared strings some
 * pair matches. Each worksheet is then scanned for candidate cells, either in memory or as it
 * inflates. editScannedSheet hands the sheet to editSheet: whole when the scanner refused bytes or
 * saw no sheetData, and otherwise with the ranges it may pass over.
 */
#include "ScannedSheetEdit.h"

#include "Pipeline.h"

#include <algorithm>

namespace sheetapp::native {

// matcher and needles are built from pairs, which is declared before them, so pairs holds the
// moved list by then.
PreparedPairs::PreparedPairs(std::vector<Needle> p, const SharedStrings* strings)
    : pairs(std::move(p)), matcher(pairs), needles(pairs), hasStrings(strings != nullptr)
{
    if (!strings)
        return;
    // A result of firstFrom below pairs.size() is taken as a match of some pair, so the item's
    // index is recorded as changing.
    for (size_t i = 0; i < strings->size(); ++i)
        if (matcher.firstFrom(strings->text(i), 0) < pairs.size())
            changingItems.push_back(static_cast<uint32_t>(i));
}

bool samePairs(const std::vector<Needle>& a, const std::vector<Needle>& b)
{
    // The four-iterator form of std::equal makes lists of different lengths unequal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Needle& x, const Needle& y) {
        return x.matchCase() == y.matchCase() && x.find() == y.find() && x.replacement() == y.replacement();
    });
}

ScanReport scanCandidates(std::string_view xml, const PreparedPairs& prepared)
{
    return SheetScanner::scan(SheetScanner::Part::Worksheet, prepared.needles, xml,
                              prepared.hasStrings ? &prepared.changingItems : nullptr);
}

ScanReport scanCandidates(ZipReader& zip, const ZipEntry& entry, const PreparedPairs& prepared)
{
    SheetScanner scanner(SheetScanner::Part::Worksheet, prepared.needles,
                         prepared.hasStrings ? &prepared.changingItems : nullptr);
    PartReader in(zip, entry);
    for (std::string_view chunk = in.next(); !chunk.empty(); chunk = in.next())
        scanner.feed(chunk);
    return scanner.finish();
}

SheetEditResult editScannedSheet(ZipReader& zip, const ZipEntry& entry, SheetEditRequest request,
                                 const PreparedPairs& prepared, const ScanReport* known)
{
    request.matcher = &prepared.matcher;
    ScanReport scanned;
    // An earlier report is used as given; otherwise the part in memory is scanned in preference to
    // inflating the entry again.
    if (!known)
        scanned = request.inflated ? scanCandidates(*request.inflated, prepared) : scanCandidates(zip, entry, prepared);
    const ScanReport& report = known ? *known : scanned;
    // Bytes the scanner does not follow, and a sheet whose cells are not where the format puts
    // them, are read whole: the parser reports what is wrong with them.
    if (!report.refusal.empty() || !report.sawSheetData)
        return editSheet(zip, entry, request);
    // With no candidates the result is empty and editSheet is never called.
    if (report.candidates.empty())
        return {};
    request.skipped = &report.skipped;
    // Items edited in place leave the cells that only show them as they are: those are passed
    // over too, and worked out without being parsed.
    std::vector<ByteRange> skippedWithShown;
    // Merged in order of begin: with skipped ranges beginning at 10 and 50 and a shown item
    // beginning at 30, the order is 10, the item's cell, then 50.
    if (request.sharedStringsInPlace && !request.collect && !report.shownItems.empty()) {
        skippedWithShown.reserve(report.skipped.size() + report.shownItems.size());
        auto run = report.skipped.begin();
        for (const ShownItem& shown : report.shownItems) {
            for (; run != report.skipped.end() && run->begin < shown.begin; ++run)
                skippedWithShown.push_back(*run);
            skippedWithShown.push_back(shown.cell());
        }
        skippedWithShown.insert(skippedWithShown.end(), run, report.skipped.end());
        // skippedWithShown is local, so request may point at it only because editSheet is called
        // before it goes out of scope.
        request.skipped = &skippedWithShown;
        request.shownItems = &report.shownItems;
    }
    return editSheet(zip, entry, request);
}

} // namespace sheetapp::native
