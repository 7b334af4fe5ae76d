#pragma once
// The cells of one worksheet substream: read from their records (text, numbers, booleans,
// errors, formulas), searched and replaced by the contract, and written back as records.
#include "Formula.h"
#include "Records.h"
#include "Sst.h"
#include "sheetapp/Error.h"
#include "sheetapp/native/TextMatch.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sheetapp::biff {

// A replacement that only LibreOffice can make (a formula whose references or functions would
// change): the workbook goes there whole.
class NeedsOffice : public Error {
public:
    using Error::Error;
};

struct Cell {
    enum class Kind : uint8_t { Text, Number, Boolean, Error, Formula };
    uint16_t row = 0, col = 0, xf = 0;
    size_t record = 0;       // index of the record that holds it
    int mulIndex = -1;       // its place in a MULRK record
    bool fromSst = false;    // a LABELSST cell before any change
    Kind kind = Kind::Text;  // what it is now
    std::string text;        // as shown now; formulas with their "="
    std::vector<native::TextRun> runs; // rich text: properties hold the font index (2 bytes)
    bool changed = false;
    // Formulas: the tokens as they are now, and what the shown text came from.
    std::string tokens, extra;
    std::vector<FormulaText::StringConstant> strings;
    bool shared = false;     // the tokens came from a shared formula
    bool groupAnchor = false; // a shared formula's record follows this cell
    bool array = false;      // part of an array formula: never changed here
    size_t stringRecord = 0; // index of the cached STRING record after a formula, or 0
};

struct SheetRecords {
    size_t first = 0, last = 0; // record indexes of its BOF and EOF
};

// Reads the cells of a sheet (records [first, last], nested substreams of embedded charts
// skipped). Cells whose records are malformed or continued are left out: they stay as they are.
std::vector<Cell> readCells(std::string_view stream, const std::vector<Record>& records, const SheetRecords& sheet,
                            const SharedStringTable* sst, const FormulaContext& context);

// Applies one pair to the cells. Returns the cells that change with their new state, without
// touching the list; throws NeedsOffice when a formula would need compiling.
std::vector<std::pair<size_t, Cell>> replaceInCells(const std::vector<Cell>& cells, const native::Needle& needle,
                                                    const FormulaContext& context);

// The records that replace the changed cells: by record index, the new bytes (empty: the record
// goes). New strings are added to sst, which is created when absent.
std::map<size_t, std::string> writeCells(std::string_view stream, const std::vector<Record>& records,
                                         const std::vector<Cell>& cells, SharedStringTable& sst);

std::string cellName(const Cell& c);

// What a cell holds, as the change listener names it: "text", "number", "boolean", "error" or
// "formula".
const char* kindName(Cell::Kind kind);

} // namespace sheetapp::biff
