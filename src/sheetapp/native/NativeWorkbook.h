#pragma once
// A workbook in an OOXML package (.xlsx .xlsm .xltx .xltm), edited by our own engine.
//
// Opening reads the package's table of contents, the workbook part, its relationships and the
// shared strings. Replacing records the pair on the sheet after the checks that can fail
// (chart sheet, protection, cell length), and saving applies all pairs of a sheet in one
// streaming pass, writes the package to a temporary file beside the target and renames it over
// the target once it is complete and flushed. Everything is read through the source's one open
// descriptor; a save refuses a source that another program changed in the meantime.
#include "PairReach.h"
#include "ScannedSheetEdit.h"
#include "SharedStrings.h"
#include "SheetEditor.h"
#include "SourceFile.h"
#include "SheetTexts.h"
#include "TextMatch.h"
#include "ZipPackage.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

namespace sheetapp::native {

// NoPart: the workbook lists the sheet without a part (a leftover of a removed module sheet);
// like a chart sheet, it has no cells.
enum class SheetKind { Worksheet, MacroSheet, ChartSheet, DialogSheet, NoPart };

class NativeWorkbook {
public:
    explicit NativeWorkbook(const std::filesystem::path& path);
    explicit NativeWorkbook(std::shared_ptr<SourceFile> source);
    ~NativeWorkbook();

    // How many bytes of a workbook's sheets are kept inflated from the first look at them until
    // the save (each sheet at most half of it); larger sheets are inflated again.
    static uint64_t& keptSheetBytes();

    size_t sheetCount();
    const std::string& sheetName(size_t index);

    // Number of cells of the sheet's used range; fails on chart and dialog sheets.
    int64_t usedRangeCount(size_t index);
    // Number of cells a worksheet can hold; fails on chart and dialog sheets.
    int64_t cellsCount(size_t index);
    // Records a replacement on the sheet; fails (changing nothing) on a sheet without cells, a
    // protected sheet, a sheet whose part is in UTF-16 or holds a cell text no application holds,
    // or when a cell would grow past the cell length limit (or is past it already). A pair whose
    // find and replace texts are equal with match case on changes nothing and reads nothing.
    void replace(size_t index, const std::string& what, const std::string& replacement, bool matchCase);

    void saveAs(const std::filesystem::path& target);
    // Works out every pending replacement as saveAs would, telling the change listener, and
    // writes nothing: no result, no temporary file.
    void preview();
    void setChangeListener(CellChangeListener listener) { changes_ = std::move(listener); }

private:
    struct Sheet {
        std::string name;
        SheetKind kind = SheetKind::Worksheet;
        const ZipEntry* entry = nullptr;
        std::string partName;
        std::optional<SheetFacts> facts;
        // A small part is inflated once, at the first look, and read from here until the save.
        std::optional<std::string> inflated;
        // Its parse, read with it when that could be done in the same pass: a rewrite keeps it.
        std::optional<DeflateParse> parse;
        // The candidate scan made for the first pair, which also gave the facts: the save uses
        // it when no other pair came.
        std::optional<ScanReport> scan;
        std::vector<Needle> scannedPairs;
        std::vector<Needle> pending;
        size_t lengthBound = 0; // upper bound of the longest cell text once pending pairs apply
        // The sheet's searchable texts with the pending pairs applied, kept once the bound no
        // longer proves that every cell fits: each further pair is then checked on them exactly.
        std::optional<SheetTexts> texts;
        // Which texts the sheet holds, made once it gets many pairs: pairs that cannot occur on
        // it are left out of pending.
        std::optional<TextIndex> textIndex;
    };
    struct Table {
        const ZipEntry* entry = nullptr;
        std::string partName;
    };

    void load();
    // Runs f; a lack of memory anywhere in it becomes one error that names the workbook.
    template <typename F>
    auto withEnoughMemory(F&& f) -> decltype(f());
    void refresh(); // reads the package again after a save made it the workbook's file
    int64_t usedRange(size_t index);
    void replaceOnSheet(size_t index, const std::string& what, const std::string& replacement, bool matchCase);
    void save(const std::filesystem::path* target); // nullptr: a preview
    // The facts; with the sheet's first pair, read by the candidate scan for that pair.
    SheetFacts& factsOf(Sheet& sheet, const Needle* firstPair = nullptr);
    // Whether the pair may change a cell of the sheet, after the pairs it already has.
    bool mayChange(Sheet& sheet, const std::string& what, bool matchCase);
    const std::string* inflatedOf(Sheet& sheet); // null when the part is too large to keep
    const PreparedPairs& preparedFor(const std::vector<Needle>& pairs);
    Sheet& cellSheet(size_t index, const char* what);
    bool samePairsOnEverySheetWithCells() const;
    std::vector<TableHeaderRow> tableHeaders(const Sheet& sheet, std::vector<Table>& tables);
    void dropCalculationChain(std::map<std::string, DeflatedPart>& replaced, std::set<std::string>& dropped);

    std::shared_ptr<SourceFile> source_;
    std::filesystem::path savedAs_; // set by a save: the workbook's file from then on
    bool stale_ = false;
    std::unique_ptr<ZipReader> zip_;
    std::vector<Sheet> sheets_;
    // Pairs prepared for the sheets that have them, usually one list for all.
    std::vector<std::unique_ptr<PreparedPairs>> prepared_;
    std::string workbookPart_;
    std::string sharedStringsPart_;
    std::unique_ptr<SharedStrings> sharedStrings_;
    std::optional<TextIndex> stringsIndex_; // the shared strings' texts, made with the first sheet's
    // Parts inflated whole, whose size and CRC were checked on the way: copied unchanged into a
    // result without being inflated again.
    std::set<std::string> checkedParts_;
    bool keepsChangeHistory_ = false; // a shared workbook's revision log
    CellChangeListener changes_;
};

// Resolves a relationship target against the part that holds the relationship.
std::string resolvePartName(const std::string& sourcePart, const std::string& target);
// The relationships part of a part: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string relationshipsPartOf(const std::string& part);

} // namespace sheetapp::native
