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

// One list of pairs prepared for every sheet that has it.
struct PreparedPairs {
    PreparedPairs(const std::vector<Needle>& pairs, const SharedStrings* strings);

    const std::vector<Needle>& pairs;
    PairMatcher matcher;
    ScanNeedles needles;
    std::vector<uint32_t> changingItems; // the shared strings that hold a match of some pair
};

// request.pairs must be prepared.pairs; request.inflated, when set, is the whole part.
SheetEditResult editScannedSheet(ZipReader& zip, const ZipEntry& entry, SheetEditRequest request,
                                 const PreparedPairs& prepared);

} // namespace sheetapp::native
