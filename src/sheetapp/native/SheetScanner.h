#pragma once
// A byte-level scanner for worksheet and shared-strings parts: in one pass over the XML, given in
// chunks as it is inflated, it finds the cells (<c>...</c>) or string items (<si>...</si>) that may
// hold a match of the sheet's pairs, and collects the facts a replace call needs before any edit
// (the used range, the protection, an upper bound of the longest cell text). Everything outside
// the candidates can be copied as it is; only the candidates need the full parser.
//
// It is conservative: a cell is a candidate whenever its bytes leave any doubt (a character
// reference, an "_xHHHH_" escape or hidden formula prefix, a number or boolean when a find text
// could match one, a shared formula whose anchor could change or whose shifted copies could
// match). It is not a validating parser: it refuses (ScanReport::refusal) what it does not follow
// (a document type, an end tag that does not match, an unknown entity, an unfinished part), and
// the caller then uses the full parser, which reports the error as before. Since the cells it
// passes over are never parsed, it also refuses the damage a parser would find in them most
// often: bytes that are not UTF-8 or no XML character, attributes not written name="value", and
// prefixes no element declared.
#include "AhoCorasick.h"
#include "TextMatch.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sheetapp::native {

// What any cell holding a pair's find text must hold, and which other cells may show it.
//
// The anchor is the longest piece of the find text that must appear literally (ASCII case
// ignored) in the text of any cell that holds the find text. Pieces end at the characters that
// XML may write otherwise (& < > " ' and line ends) and, for pairs that ignore case, at
// characters beyond ASCII (their other cases are other bytes); a leading "=" is dropped (formulas
// are stored without it).
struct PairAnchor {
    std::string anchor;        // folded when the pair ignores case; empty: any cell may match
    bool numeric = false;      // the find text could match a number as shown
    bool boolean = false;      // it could match TRUE or FALSE
    bool hashOrBang = false;   // it holds "#" or "!", as a shifted "#REF!" would
    bool caselessKOrS = false; // the anchor holds k or s, which the Kelvin sign and long s fold to
};
PairAnchor anchorOf(std::string_view find, bool matchCase);

// What the scanner looks for in the raw bytes, prepared once from a sheet's pairs.
//
// It searches each find text's anchor (above). Two triggers, "&#" and "_x", make a cell a
// candidate whatever it holds.
class ScanNeedles {
public:
    explicit ScanNeedles(const std::vector<Needle>& pairs);

    // Some find text has an empty anchor: every cell with content is a candidate.
    bool everyCell() const { return everyCell_; }
    const std::vector<std::string>& anchors() const { return anchors_; }

private:
    friend class SheetScanner;
    AhoCorasick search_{true}; // anchors (ids below triggerId_) and triggers, ASCII case ignored
    uint32_t triggerId_ = 0;
    std::vector<std::string> anchors_;
    std::vector<std::string> collapsedAnchors_; // letters and digits collapsed, for shared formulas
    bool everyCell_ = false;
    bool numeric_ = false;    // a find text could match a number as shown
    bool boolean_ = false;    // a find text could match TRUE or FALSE
    bool hashOrBang_ = false; // a find text holds "#" or "!", as a shifted "#REF!" would
};

struct ByteRange {
    uint64_t begin = 0; // offset of the element's "<"
    uint64_t end = 0;   // just past its end tag's ">"
};

// A candidate cell that only shows a shared string: t="s", a reference of its own spelled the
// usual way ("B7", not "$B$7" or "b7"), the item's index in digits, nothing but the value. Where
// changed items are edited in place, such a cell keeps its bytes, and the editor counts and tells
// it without parsing it. A sheet may have millions: 24 bytes each.
struct ShownItem {
    uint64_t begin = 0;  // the cell's "<"
    uint32_t length = 0; // of the whole cell
    uint32_t item = 0;
    uint32_t row = 0;
    uint16_t column = 0;

    ByteRange cell() const { return {begin, begin + length}; }
};

struct ScanReport {
    std::vector<ByteRange> candidates;    // cells or string items that may hold a match, in order
    std::vector<uint32_t> candidateItems; // shared strings: the ordinals of the candidate items
    uint64_t elements = 0;                // cells or string items seen
    bool isProtected = false;
    std::string dimension;                // the used range as the part states it, or empty
    size_t longestText = 0;               // bytes: an upper bound of any cell's or item's text
    std::string refusal;                  // why the bytes need the full parser; empty when scanned

    // Worksheet: runs of cells, and of whole rows, that the editor can do without: no pair can
    // change them and no cell it keeps depends on them (a shared formula's anchor, the cell or row
    // before one that has no reference of its own). Sorted and disjoint.
    std::vector<ByteRange> skipped;
    std::vector<ShownItem> shownItems;    // worksheet: among the candidates, in order
    bool sawSheetData = false;            // the sheet data in the spreadsheet namespace was met
};

class SheetScanner {
public:
    enum class Part { Worksheet, SharedStrings };

    // sharedCandidates: for a worksheet, the candidate items of the workbook's shared strings
    // (as ScanReport::candidateItems gave them), or null when it has none.
    SheetScanner(Part part, const ScanNeedles& needles, const std::vector<uint32_t>* sharedCandidates = nullptr);

    void feed(std::string_view chunk);
    ScanReport finish();

    // Scans a whole part held in memory.
    static ScanReport scan(Part part, const ScanNeedles& needles, std::string_view xml,
                           const std::vector<uint32_t>* sharedCandidates = nullptr);

private:
    // The element a text belongs to, for what is searched and counted.
    enum class Holder { None, Formula, Value, InlineString, Other };

    bool checkCharacters(std::string_view chunk);
    void process(bool final);
    bool markup(size_t at, bool final, size_t& next);
    bool simpleCell(size_t at, size_t& next);
    void text(size_t begin, size_t end);
    bool checkEntities(size_t begin, size_t end, bool final);
    void startElement(std::string_view local, bool main, std::string_view attributes, int depth, bool empty,
                      uint64_t begin, uint64_t end);
    bool declareNamespaces(std::string_view attributes, int depth);
    bool inMainNamespace(std::string_view name) const;
    bool prefixBound(std::string_view name) const;
    struct Binding;
    const Binding* bindingOf(std::string_view prefix) const;
    bool attributePrefixesBound(std::string_view attributes) const;
    void sheetFact(std::string_view local, std::string_view attributes);
    void endElement(std::string_view local, int depth, uint64_t end);
    void refuse(std::string why);
    void finishCell(uint64_t end);
    void plainCell(std::string_view reference, std::string_view type, bool hasFormula, std::string_view formula,
                   bool hasValue, std::string_view value, uint64_t begin, uint64_t end);
    void concludeCell(bool candidate, bool anchor, size_t length, std::string_view reference, uint64_t end);
    void finishItem(uint64_t end);
    void startSearch();
    // The runs of skippable cells and rows, closed as kept cells and other elements come.
    void startRowLevel(bool isRow, std::string_view attributes, uint64_t begin);
    void endRowLevel(uint64_t end);
    void keptCell(bool hasReference);
    void skippableCell(uint64_t end);
    void closeRowRun(bool keepLastRow);
    void addSkipped(uint64_t begin, uint64_t end);

    const Part part_;
    const ScanNeedles& needles_;
    std::vector<bool> sharedCandidate_;
    ScanReport report_;

    std::string_view buf_; // the bytes being scanned, from offset base_: a chunk or held_
    std::string held_;     // bytes of earlier chunks not yet scanned
    std::string cut_;      // the start of a character that the next chunk finishes
    uint64_t base_ = 0;
    size_t pos_ = 0;    // scanned up to here in buf_
    // The names of the open elements, one after another, and where each begins.
    std::string openNames_;
    std::vector<uint32_t> openStarts_;
    // Namespace prefixes in scope ("" for the default): whether each names the spreadsheet
    // namespace, and the depth of the element that declared it. Elements count by their
    // namespace as the parser sees them.
    struct Binding {
        std::string prefix;
        bool main;
        int depth;
    };
    std::vector<Binding> bindings_;
    bool rootSeen_ = false;
    mutable bool unprefixedKnown_ = false; // whether unprefixedMain_ answers for the bindings now
    mutable bool unprefixedMain_ = false;

    // The search over the current text: its automaton state and whether it found something.
    uint32_t state_ = 0;
    bool searching_ = false;
    bool hit_ = false;
    size_t textBytes_ = 0;

    // Worksheet: where the cell data is and the cell being read.
    int sheetDataDepth_ = 0; // 0: not yet met; -1: passed
    bool inCell_ = false;
    int cellDepth_ = 0;
    uint64_t cellBegin_ = 0;
    std::string cellType_;
    Holder holder_ = Holder::None;
    bool hasValue_ = false;
    std::string value_;       // the <v> text (for shared-string indexes)
    bool hasFormula_ = false;
    std::string formulaType_, formulaRef_, formulaSi_;
    std::string formula_;     // the <f> text, for the anchor of a shared group (bounded)
    bool formulaTooLong_ = false;
    bool hasInlineString_ = false;
    bool secondChild_ = false; // a second <f>, <v> or <is> in the cell
    int textDepth_ = 0;       // depth of the open <t> whose text is searched, 0 if none
    int phoneticDepth_ = 0;   // depth of an open <rPh>, whose text is not the cell's
    struct Group {
        bool dependentsMayChange = false;
        size_t formulaBytes = 0;
    };
    std::unordered_map<std::string, Group> groups_;
    std::string cellReference_; // the r attribute, as written

    // Worksheet: the skippable runs being gathered (end 0: none).
    ByteRange cellRun_;        // cells of the current row since its last kept cell
    ByteRange rowRun_;         // whole rows since the last row that had a kept cell
    uint64_t lastRunRow_ = 0;  // where the last row of rowRun_ begins
    uint64_t rowBegin_ = 0;
    bool rowRemovable_ = false; // a row with a valid reference and, so far, no kept cell

    // Shared strings: the item being read.
    bool inItem_ = false;
    uint64_t itemBegin_ = 0;
    uint32_t itemIndex_ = 0;
};

} // namespace sheetapp::native
