#pragma once
// A BIFF8 workbook (.xls .xlt of Excel 97 and later), edited by our own engine.
//
// The compound file is read whole; the Workbook stream is split into records. Replacing works on
// the cells of a sheet as they are after the earlier pairs; saving writes only the records of
// changed cells anew (and the shared-string table when it grew), copies every other record byte
// for byte, moves the stream offsets that point past a changed record (sheet positions, row
// index and row blocks), and writes the compound file with every other stream as it was.
#include "Cells.h"
#include "CompoundFile.h"
#include "Formula.h"
#include "Records.h"
#include "Sst.h"
#include "sheetapp/Backend.h"
#include "sheetapp/Error.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sheetapp::biff {

// The file is a compound file but not a BIFF8 workbook this engine edits (BIFF5 and older, a
// missing or damaged Workbook stream): another engine may still open it.
class NotBiff8 : public Error {
public:
    using Error::Error;
};

class Workbook {
public:
    // Throws NotBiff8, or sheetapp::Error for an encrypted workbook or a damaged file.
    explicit Workbook(const std::filesystem::path& path);
    // The same from bytes (tests and the fuzz target); saving writes to a path as ever.
    static std::unique_ptr<Workbook> fromBytes(const std::string& bytes);
    // A Workbook stream alone, without its compound file.
    static std::unique_ptr<Workbook> fromStream(std::string stream);

    size_t sheetCount() const { return sheets_.size(); }
    const std::string& sheetName(size_t index) const { return sheets_.at(index).name; }
    int64_t usedRangeCount(size_t index);
    int64_t cellsCount(size_t index);
    // Applies one pair to the sheet's cells; fails, changing nothing, on a sheet without cells,
    // a protected sheet, or a cell that would pass 32,767 characters. Throws NeedsOffice when a
    // formula would need compiling.
    void replace(size_t index, const std::string& what, const std::string& replacement, bool matchCase);
    bool changed() const;
    // Tells the listener of every changed cell, then writes the workbook.
    void saveAs(const std::filesystem::path& target);
    // Tells the listener of every cell saveAs would change, and writes nothing.
    void preview();
    // Told of each changed cell, sheet by sheet, by row and then column, as the cell was read
    // and as it is now.
    void setChangeListener(CellChangeListener listener) { changes_ = std::move(listener); }

    // The Workbook stream as the next save writes it (tests compare records).
    std::string editedStream();

private:
    enum class Kind { Worksheet, MacroSheet, ChartSheet, DialogSheet, Module };
    struct Sheet {
        std::string name;
        Kind kind = Kind::Worksheet;
        size_t boundSheet = 0; // record index of its BOUNDSHEET
        SheetRecords records;
        bool isProtected = false;
        int64_t usedCells = 1;
        std::optional<std::vector<Cell>> cells; // read at the first replacement
        // Each changed cell as it was read, by its place in cells: what the listener is told it
        // held, and what the cell becomes again when the pairs give back its text.
        std::map<size_t, Cell> originals;
    };

    Workbook() = default;
    void load(CompoundFile file, const std::string& shownName);
    void readGlobals();
    void readSheets();
    Sheet& cellSheet(size_t index, const char* what);
    void tellChanges() const;

    std::filesystem::path path_;
    std::string shownName_;
    CompoundFile file_;
    std::string streamName_;
    std::string stream_;   // the Workbook stream as read
    std::vector<Record> records_;
    size_t globalsEnd_ = 0; // record index of the globals' EOF
    std::optional<SharedStringTable> sst_;
    size_t sstFirst_ = 0, sstLast_ = 0; // record indexes of the SST and its last CONTINUE
    std::optional<size_t> extSst_;
    FormulaContext context_;
    std::vector<Sheet> sheets_;
    CellChangeListener changes_;
};

} // namespace sheetapp::biff
