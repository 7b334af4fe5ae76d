#pragma once
// A quick look at a sheet before any replacement: protection, the used range, and an upper bound
// of the longest text any cell shows.
#include <string>

namespace sheetapp::native {

class ZipReader;
struct ZipEntry;

struct SheetFacts {
    bool isProtected = false;
    std::string dimension;  // "A1:C10", or empty
    // Bytes of the text nodes of the cell that has the most, all its runs together: an upper
    // bound of the length of any cell's text (entities and escapes only shorten it).
    size_t longestText = 0;
    bool utf16 = false;     // the part is in UTF-16: it is not looked at further, nor edited
};

// keep, when given, receives the part's inflated bytes, so that it need not be inflated again.
SheetFacts scanSheet(ZipReader& zip, const ZipEntry& entry, std::string* keep = nullptr);

} // namespace sheetapp::native
