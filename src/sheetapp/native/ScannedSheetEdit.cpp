#include "ScannedSheetEdit.h"

#include "Pipeline.h"

namespace sheetapp::native {

PreparedPairs::PreparedPairs(const std::vector<Needle>& p, const SharedStrings* strings)
    : pairs(p), matcher(p), needles(p)
{
    if (!strings)
        return;
    for (size_t i = 0; i < strings->size(); ++i)
        if (matcher.firstFrom(strings->at(i)->text, 0) < pairs.size())
            changingItems.push_back(static_cast<uint32_t>(i));
}

SheetEditResult editScannedSheet(ZipReader& zip, const ZipEntry& entry, SheetEditRequest request,
                                 const PreparedPairs& prepared)
{
    request.matcher = &prepared.matcher;
    const std::vector<uint32_t>* items = request.sharedStrings ? &prepared.changingItems : nullptr;
    ScanReport report;
    if (request.inflated) {
        report = SheetScanner::scan(SheetScanner::Part::Worksheet, prepared.needles, *request.inflated, items);
    } else {
        SheetScanner scanner(SheetScanner::Part::Worksheet, prepared.needles, items);
        PartReader in(zip, entry);
        for (std::string_view chunk = in.next(); !chunk.empty(); chunk = in.next())
            scanner.feed(chunk);
        report = scanner.finish();
    }
    // Bytes the scanner does not follow, and a sheet whose cells are not where the format puts
    // them, are read whole: the parser reports what is wrong with them.
    if (!report.refusal.empty() || !report.sawSheetData)
        return editSheet(zip, entry, request);
    if (report.candidates.empty())
        return {};
    request.skipped = &report.skipped;
    return editSheet(zip, entry, request);
}

} // namespace sheetapp::native
