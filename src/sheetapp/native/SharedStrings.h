#pragma once
// The shared-strings part: every string item read into memory (the one part whose size memory
// follows), and what a replacement makes of it, written when the part is written again: items
// edited where they stand, and items appended.
//
// The items are held compactly: their texts one after another in one arena, with the offsets
// where each ends and where its XML stands in the part; the rich-text runs, phonetic properties
// and escape spellings only of the items that have them.
#include "ByteArena.h"
#include "TextMatch.h"
#include "XmlText.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sheetapp::native {

class Deflater;
class ZipReader;
struct ZipEntry;

struct SharedString {
    std::string text;            // what the cell shows: runs joined, phonetic runs left out
    std::vector<TextRun> runs;   // rich text only; empty for a plain item
    std::string phoneticProperties; // raw "<phoneticPr .../>", kept when an item is rewritten
    EscapeSpellings spellings;   // "_xHHHH_" escapes spelled otherwise than we would write them
};

class SharedStrings {
public:
    // Reads the part as it inflates, so that memory follows its items and not its bytes;
    // throws sheetapp::Error on malformed XML and on an item longer than any spreadsheet holds.
    void load(ZipReader& zip, const ZipEntry& entry);

    size_t size() const { return textEnds_.size(); }
    // The item as it was read (or added), made whole; nullopt past the end. Items edited in
    // place still read as they were, so every sheet works out its cells from the same text.
    std::optional<SharedString> at(uint64_t index) const;
    // Only the item's text, without copying it; valid until the next add().
    std::string_view text(uint64_t index) const;

    // Adding and editing are thread-compatible, not thread-safe: one workbook's sheets are
    // edited one after another.
    // Adds a new item and returns its index.
    size_t add(SharedString item);
    bool grew() const { return size() > loaded_; }
    size_t loaded() const { return loaded_; } // the items read from the part

    // Gives a read item new content where it stands: its index stays, so the cells that show it
    // keep their bytes. An item is edited once: every sheet that shows it applies the same pairs
    // to the same text and so makes the same item.
    void editInPlace(uint64_t index, const SharedString& item);
    bool editedInPlace() const { return !edits_.empty(); }
    // The new text of an item edited in place, valid until the next edit; nullopt for an item
    // that was not edited.
    std::optional<std::string_view> editedText(uint64_t index) const;
    // The part has to be written again: an item was added or edited in place.
    bool changed() const { return grew() || editedInPlace(); }

    size_t longestText() const { return longest_; }

    // Writes the part again into out: edited items replaced where they stand (the part's counts
    // stay), added items before its end tag with its uniqueCount raised to match. Every other
    // byte is the source's. Throws when the part is in UTF-16, which is never rewritten.
    void writeWithEdits(ZipReader& zip, const ZipEntry& entry, Deflater& out) const;

private:
    friend class SharedStringsReader;

    // What an item holds beyond its text; kept only for an item that holds any of it.
    struct RunFormat {
        size_t length = 0;      // bytes of the joined text this run covers
        std::string properties; // raw "<rPr>...</rPr>", or empty
    };
    struct Extras {
        std::vector<RunFormat> runs; // rich text only
        std::string phoneticProperties;
        EscapeSpellings spellings;
        bool empty() const { return runs.empty() && phoneticProperties.empty() && spellings.empty(); }
    };

    [[noreturn]] static void tooMuchText();
    void append(std::string_view text, Extras extras);
    const Extras* extrasOf(uint64_t index) const;
    std::string itemXml(const SharedString& s) const;

    // A part inflates to at most kMaxInflatedPartBytes, so offsets into it, and into the texts
    // read from it, fit in 32 bits.
    ByteArena arena_;                      // every item's text, one after another
    std::vector<uint32_t> textEnds_;       // where each item's text ends in the arena
    std::vector<std::pair<uint64_t, Extras>> extras_; // by index, ascending
    std::vector<uint32_t> xmlBegins_;      // where each read item's "<si" stands in the part
    std::vector<uint32_t> xmlEnds_;        // and where its element ends
    // Items edited in place, in the order they were edited: their new texts and XML in arenas of
    // their own, and for every read item the place of its edit (1 + the place, 0 for none).
    struct Edit {
        uint32_t index = 0;
        uint32_t textEnd = 0, xmlEnd = 0;
    };
    std::vector<Edit> edits_;
    ByteArena editedTexts_, editedXml_;
    std::vector<uint32_t> editOf_; // empty until the first edit
    size_t loaded_ = 0;
    size_t longest_ = 0;
    XmlEncoding encoding_ = XmlEncoding::Utf8;
    std::string prefix_;     // the root element's prefix, "" or "x:"
    size_t rootTagBegin_ = 0, rootTagEnd_ = 0;
    std::string rootTag_;    // raw start tag, for the uniqueCount update
    std::string rootLocalName_;
    size_t endTagBegin_ = 0; // where new items go
};

// Writes the text runs of a string item or inline string: "<t>" or "<r><rPr/><t/></r>"s, for a
// part in the given encoding. Spellings (offsets into the joined text) keep escapes as written.
void appendRunsXml(std::string& out, const std::string& prefix, const std::vector<TextRun>& runs,
                   std::string_view plainText, const EscapeSpellings* spellings = nullptr,
                   XmlEncoding encoding = XmlEncoding::Utf8);

} // namespace sheetapp::native
