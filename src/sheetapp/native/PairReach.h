#pragma once
// Whether a find/replace pair can change any cell of a sheet at all, told from a small index of
// the sheet's texts instead of a pass over its cells. A run with a long list of pairs gives every
// pair to every sheet, and most pairs occur on no sheet: a pair that cannot occur neither raises
// the sheet's length bound (which would make the sheet's texts be read for an exact check) nor
// costs the save anything.
//
// The index holds which three-byte sequences (ASCII case ignored) occur in the text content of a
// part, its markup left out, and in the shared strings. A cell's text stays contiguous there
// where comments or processing instructions cut it, so a find text's anchor (anchorOf) that occurs
// in some cell has all its sequences in the index. What the index does not follow makes every
// pair possible: character references and "_x" escapes, CDATA sections, rich-text runs (one run's
// text and the next one's lie apart, with properties between them), shared formulas (their cells
// show the anchor's formula moved), characters that fold to k or s, document types, and parts
// declared in another encoding than UTF-8.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sheetapp::native {

class Needle;

class TextIndex {
public:
    TextIndex();

    // The bytes of a worksheet part, chunk by chunk, in order.
    void feedPart(std::string_view chunk);
    // One whole text without markup or escapes, as a shared-string item holds it.
    void addText(std::string_view text);

    // The index cannot tell: every pair may occur.
    bool anything() const { return anything_; }
    // Whether a text with this anchor may be indexed here (false: surely not).
    bool mayHold(std::string_view anchor) const;

private:
    enum class State { Text, TagOpen, Bang, Comment, ProcessingInstruction, StartName, EndTag, Attributes, Value };

    void textByte(unsigned char c);
    void startTagNamed();
    void declaration(std::string_view head);

    std::vector<uint64_t> triples_; // hashed three-byte sequences
    uint64_t bytes_[4] = {};        // single bytes, for anchors shorter than three
    uint32_t last_ = 0;             // the last two text bytes, lowered
    bool anything_ = false;
    bool declarationRead_ = false;
    std::string head_; // the part's first bytes, until its declaration is read

    State state_ = State::Text;
    std::string name_;      // the markup being read: a tag's name, or what follows "<!"
    std::string value_;     // an attribute value of a formula's start tag (short ones)
    char quote_ = 0;
    int dashes_ = 0;        // closing a comment
    bool questionMark_ = false; // closing a processing instruction
    bool formulaTag_ = false;
};

// Whether the pair finding find may change a cell on a sheet whose texts are indexed in sheet and, when the
// workbook has them, strings, after the earlier pairs that may change the sheet (in order): its
// anchor is in an index, or may be made by an earlier pair's replacement meeting the text around
// it.
bool pairMayChange(std::string_view find, bool matchCase, const TextIndex& sheet, const TextIndex* strings,
                   const std::vector<Needle>& earlier);

} // namespace sheetapp::native
