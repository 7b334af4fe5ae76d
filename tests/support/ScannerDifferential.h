#pragma once
// The byte scanner against the full parser, on one worksheet and its shared strings: every cell
// the editor changes must be one of the scanner's candidates, every string item whose text the
// pairs change a candidate item, and the facts (of the scanner and of the first look at a sheet)
// must agree with what the parser reads. The edit through the scanner, which parses only the
// cells it keeps, must give the editor's bytes and tell the same cells, and so must the edit
// without the pairs that the sheet's text index says cannot occur. Used by the engine tests
// (real and generated workbooks) and by the fuzz target.
#include "sheetapp/native/TextMatch.h"

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct ScannerCheck {
    std::string problem;        // empty when the scanner and the parser agree
    bool parserRefused = false; // the parser refused the XML: nothing to compare
    bool scannerRefused = false;
    std::string refusal; // the scanner's reason
    size_t cells = 0, changedCells = 0, candidateCells = 0;
    size_t items = 0, changedItems = 0, candidateItems = 0;
    size_t pairsLeftOut = 0; // pairs the sheet's text index says cannot occur (then checked)
    size_t shownItems = 0;   // candidate cells that only show a shared string (ScanReport::shownItems)
};

// Scans the parts in chunks of sizes drawn from chunkSeed (0: whole), edits the sheet with the
// editor in a package written to folder, and compares.
ScannerCheck CheckScanner(const std::string& sheetXml, const std::string* sharedStringsXml,
                          const std::vector<sheetapp::native::Needle>& pairs, const std::filesystem::path& folder,
                          unsigned chunkSeed);

// Random worksheets and shared strings with every construct the scanner must follow: prefixes,
// comments, CDATA, processing instructions, quoted ">", whitespace inside tags, entities, escapes,
// rich and phonetic runs, shared formulas, numbers, booleans.
struct GeneratedParts {
    std::string sheet;
    std::string sharedStrings;
};
GeneratedParts GenerateParts(unsigned seed);
// Random pairs over the generator's alphabet, so that they often match.
std::vector<sheetapp::native::Needle> GeneratePairs(unsigned seed);

} // namespace testing_support
