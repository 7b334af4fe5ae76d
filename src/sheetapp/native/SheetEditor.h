#pragma once
// The streaming worksheet patcher: the part flows inflate -> parse -> patch -> deflate, and only
// the cells that change are written anew; every other byte is passed through as it was.
// The pending find/replace pairs of a sheet are applied cell by cell in this one pass, in the
// order they were given, so a later pair sees what the earlier ones produced.
#include "DeflateTokens.h"
#include "SharedStrings.h"
#include "SheetFacts.h"
#include "SheetScanner.h"
#include "TextMatch.h"
#include "ZipPackage.h"
#include "sheetapp/Backend.h"

#include <string>
#include <vector>

namespace sheetapp::native {

// The header row of a table on this sheet: renaming a header cell renames the column.
struct TableHeaderRow {
    size_t table = 0;
    long row = 0;
    long firstColumn = 0;
    long lastColumn = 0;
};

struct HeaderRename {
    size_t table = 0;
    long columnOffset = 0; // 0 for the table's first column
    std::string name;
};

struct SheetEditRequest {
    std::string sheetName;
    const std::vector<Needle>* pairs = nullptr;
    SharedStrings* sharedStrings = nullptr; // null when the workbook has no shared-strings part
    // Every sheet that shows shared strings gets these same pairs: a changed item is edited where
    // it stands (SharedStrings::editInPlace), and the cells that show it keep their bytes; they
    // are still told, counted and rename table columns. Otherwise the changed text is added as
    // a new item and the cells are pointed to it.
    bool sharedStringsInPlace = false;
    std::vector<TableHeaderRow> headers;
    // Collect only: every text a pair would search is added here with its cell (a shared string
    // once, with the first cell showing it); nothing is replaced or written.
    std::vector<std::pair<std::string, std::string>>* collect = nullptr;
    // Told of every cell that changes; may be empty.
    const CellChangeListener* changes = nullptr;
    // A preview: cells are worked out and told as for a save, but nothing is written or deflated.
    bool preview = false;
    // The runs of cells the editor can pass over (ScanReport::skipped): they are copied as they
    // are without being parsed. Null: every cell is read.
    const std::vector<ByteRange>* skipped = nullptr;
    // Cells among the skipped runs that only show a shared string, while items are edited in
    // place: each is worked out, counted and told where the parser would have read it.
    const std::vector<ShownItem>* shownItems = nullptr;
    // The part already inflated, or null to inflate it from the package; and its parse, when it
    // was read with it (Redeflate.h).
    const std::string* inflated = nullptr;
    const DeflateParse* parse = nullptr;
    // The pairs prepared for searching, or null to prepare them here.
    const class PairMatcher* matcher = nullptr;
};

struct SheetEditResult {
    bool changed = false;
    DeflatedPart part;
    size_t cellsChanged = 0;
    bool formulasChanged = false;
    bool formulasRemoved = false; // a formula cell became text
    std::vector<HeaderRename> renames;
};

SheetEditResult editSheet(ZipReader& zip, const ZipEntry& entry, const SheetEditRequest& request);

} // namespace sheetapp::native
