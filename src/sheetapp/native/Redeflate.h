#pragma once
// Compresses a part we rewrote in a few places by keeping the parse its source was compressed
// with. Every back-reference of the source whose bytes, and whose source bytes, the edits left
// in place stays (its distance moved by what the edits between them added or removed); only the
// bytes of the edits, and references that an edit broke, are searched for matches anew. The
// blocks' codes are made afresh for the new parse.
//
// Worksheet XML compressed by zlib or a spreadsheet application is mostly matches found by a
// thorough search; keeping them gives the source's size at a fraction of the time a new search
// takes. The stream made is inflated again and compared with the content before it is used.
#include "DeflateTokens.h"
#include "ZipPackage.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sheetapp::native {

// The bytes [oldBegin, oldEnd) of the original became the bytes [newBegin, newEnd) of the edited
// content. Edits are in order and do not overlap; every other byte is copied.
struct PartEdit {
    uint64_t oldBegin = 0, oldEnd = 0;
    uint64_t newBegin = 0, newEnd = 0;
};

// Appends to out the raw deflate stream of `edited`, which is `original` with the edits made;
// `parse` is the original's. False, with out as it was, when the edits do not describe the
// content or the stream made does not inflate to it: the caller compresses afresh.
bool RedeflateEdited(std::string_view original, const DeflateParse& parse, std::string_view edited,
                     std::vector<PartEdit> edits, std::string& out);

// The new content of a part whose original is in memory, gathered as the editor writes it: bytes
// copied from the original, in order, and replacements of its bytes.
// A deflated part inflated whole in one pass that also reads its parse. False when the entry is
// not deflated or its stream is not a sound one of the entry's size and CRC: the caller then
// inflates it the usual way, which says what is wrong.
bool InflateWithParse(ZipReader& zip, const ZipEntry& entry, std::string& bytes, DeflateParse& parse);

class EditedPart {
public:
    // parse: the original's, when it was read with the original; null to read it at the end.
    explicit EditedPart(std::string_view original, const DeflateParse* parse = nullptr);
    void copy(std::string_view bytes) { edited_.append(bytes); }
    void replace(uint64_t oldBegin, uint64_t oldEnd, std::string_view text);
    // The part compressed: with the original's parse where it is a deflated entry whose parse
    // can be kept, afresh otherwise.
    DeflatedPart finish(ZipReader& zip, const ZipEntry& entry);

private:
    std::string_view original_;
    const DeflateParse* parse_;
    std::string edited_;
    std::vector<PartEdit> edits_;
};

} // namespace sheetapp::native
