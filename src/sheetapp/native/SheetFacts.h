#pragma once
// A quick look at a sheet before any replacement: protection, the used range, and an upper bound
// of the longest text any cell shows.
#include <optional>
#include <string>
#include <string_view>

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

SheetFacts scanSheet(ZipReader& zip, const ZipEntry& entry);
// The same look at a part already inflated.
SheetFacts scanSheet(std::string_view xml);
// The used range as the part states it ahead of its sheet data, where the format puts it; nullopt
// when it is not there, and only the whole look can tell.
std::optional<std::string> dimensionAhead(std::string_view xml);

} // namespace sheetapp::native
