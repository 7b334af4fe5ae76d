#pragma once
// A worksheet edited through the byte scanner: one pass over the part finds the cells that the
// pairs may change, and only those cells (with the few others they depend on) go through the XML
// parser; a sheet without such cells is left as it is, its compressed bytes copied unchanged.
// What the scanner does not follow goes through the parser whole, which stays the reference.
#include "PairMatcher.h"
#include "SheetEditor.h"
#include "SheetScanner.h"

#include <cstdint>
#include <vector>

namespace sheetapp::native {

// One list of pairs prepared for every sheet of a workbook that has it.
struct PreparedPairs {
    PreparedPairs(std::vector<Needle> pairs, const SharedStrings* strings);
    PreparedPairs(const PreparedPairs&) = delete;
    PreparedPairs& operator=(const PreparedPairs&) = delete;

    const std::vector<Needle> pairs;
    const PairMatcher matcher;
    const ScanNeedles needles;
    std::vector<uint32_t> changingItems; // the shared strings that hold a match of some pair
    bool hasStrings = false;
};

// The candidate scan of a whole part in memory, or of a part as it inflates.
ScanReport scanCandidates(std::string_view xml, const PreparedPairs& prepared);
ScanReport scanCandidates(ZipReader& zip, const ZipEntry& entry, const PreparedPairs& prepared);

// request.pairs must hold prepared.pairs; request.inflated, when set, is the whole part. known,
// when given, is the part's candidate scan for these pairs, made earlier.
SheetEditResult editScannedSheet(ZipReader& zip, const ZipEntry& entry, SheetEditRequest request,
                                 const PreparedPairs& prepared, const ScanReport* known = nullptr);

bool samePairs(const std::vector<Needle>& a, const std::vector<Needle>& b);

} // namespace sheetapp::native
