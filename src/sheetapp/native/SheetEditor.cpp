#include "SheetEditor.h"

#include "CellText.h"
#include "Deflater.h"
#include "Inflater.h"
#include "Pipeline.h"
#include "SourceFile.h"
#include "Limits.h"
#include "PairMatcher.h"
#include "Utf8.h"
#include "Xml.h"
#include "XmlText.h"
#include "sheetapp/Error.h"

#include <cstring>
#include <optional>
#include <unordered_map>

namespace sheetapp::native {

namespace {

// Macro sheets have their root element in Excel's own namespace and their cells in the main one.
constexpr std::string_view kMacroSheetNs = "http://schemas.microsoft.com/office/excel/2006/main";

std::string quoted(const std::string& name) { return "'" + name + "'"; }

struct SharedGroup {
    long row = 0;
    long column = 0;
    std::string formula;
    bool dissolved = false; // the anchor changed: the others now carry their own formulas
};

// Everything a cell holds, with byte offsets into the part so unchanged pieces are copied raw.
struct Cell {
    size_t begin = 0, tagEnd = 0, end = 0;
    std::string prefix; // "x:" or ""
    std::string type;   // the t attribute
    std::string ref;    // the r attribute
    bool hasF = false;
    size_t fBegin = 0, fTagEnd = 0, fEnd = 0;
    std::string fType, fRef, fSi, fText;
    bool hasV = false;
    size_t vBegin = 0, vEnd = 0;
    std::string vText;
    bool hasIs = false;
    size_t isBegin = 0, isEnd = 0;
    std::vector<TextRun> runs;
    bool isRich = false;
    std::string isPlain;
    std::string phoneticProperties;
    EscapeSpellings spellings; // of the inline string's joined text
    std::vector<std::pair<size_t, size_t>> others; // children we keep as they are (extLst)

    // Clears for the next cell, keeping the strings' storage: a sheet has millions of cells.
    void reset()
    {
        begin = tagEnd = end = fBegin = fTagEnd = fEnd = vBegin = vEnd = isBegin = isEnd = 0;
        hasF = hasV = hasIs = isRich = false;
        for (std::string* text : {&prefix, &type, &ref, &fType, &fRef, &fSi, &fText, &vText, &isPlain, &phoneticProperties})
            text->clear();
        runs.clear();
        spellings.clear();
        others.clear();
    }
};

class Editor {
public:
    Editor(ZipReader& zip, const ZipEntry& entry, const SheetEditRequest& request)
        : zip_(zip), entry_(entry), req_(request), parser_(entry.name),
          ownPairs_(request.matcher ? std::nullopt : std::make_optional<PairMatcher>(*request.pairs)),
          pairs_(request.matcher ? *request.matcher : *ownPairs_)
    {
        for (const auto& p : *req_.pairs) {
            if (p.empty())
                continue;
            bool numeric = true;
            for (const char c : p.find())
                numeric = numeric && (std::strchr("0123456789.-+Ee", c) != nullptr);
            anyNumericNeedle_ = anyNumericNeedle_ || numeric;
        }
        anyNumericNeedle_ = anyNumericNeedle_ || req_.collect; // numbers are texts a later pair may search
    }

    SheetEditResult run()
    {
        XML_SetUserData(parser_.get(), this);
        XML_SetElementHandler(parser_.get(), &Editor::onStart, &Editor::onEnd);
        XML_SetCharacterDataHandler(parser_.get(), &Editor::onText);
        // Comments and processing instructions end an event too, so bytes before them are final.
        XML_SetCommentHandler(parser_.get(), [](void* ud, const XML_Char*) { static_cast<Editor*>(ud)->eventEndsHere(); });
        XML_SetProcessingInstructionHandler(parser_.get(), [](void* ud, const XML_Char*, const XML_Char*) {
            static_cast<Editor*>(ud)->eventEndsHere();
        });
        parser_.refuseDeclarationsFor<Editor>(); // the user data is the editor, not the parser
        if (req_.inflated) {
            feed(*req_.inflated);
        } else {
            PartReader in(zip_, entry_);
            for (std::string_view chunk = in.next(); !chunk.empty(); chunk = in.next())
                feed(chunk);
        }
        parser_.feed("", 0, true);
        showPassedItems(UINT64_MAX);
        release(heldEnd());
        if (sheetDataDepth_ == 0 && !isMainNs(rootNamespace_) && rootNamespace_ != kMacroSheetNs)
            throw Error("Sheet " + quoted(req_.sheetName) + " cannot be read: its part " + entry_.name
                        + " is not in the namespace of the format this program reads (it uses \"" + rootNamespace_
                        + "\"), so its cells were not searched.");
        SheetEditResult result;
        result.cellsChanged = cellsChanged_;
        result.formulasChanged = formulasChanged_;
        result.formulasRemoved = formulasRemoved_;
        result.renames = std::move(renames_);
        if (out_) {
            result.changed = true;
            result.part = out_->finish();
        }
        return result;
    }

    ExpatParser& expat() { return parser_; }

private:
    // Takes the part's next bytes: all of them are held until they are final, and the parser is
    // given them without the skipped runs of cells.
    void feed(std::string_view chunk)
    {
        const uint64_t base = heldEnd();
        if (base == 0) {
            encoding_ = detectXmlEncoding(chunk);
            if (encoding_ == XmlEncoding::Utf16)
                refuseUtf16Part(entry_.name);
        }
        if (req_.inflated)
            heldEnd_ = base + chunk.size(); // the whole part is there already: nothing is copied
        else
            buf_.append(chunk);
        std::string_view given = chunk;
        if (req_.skipped) {
            given_.clear();
            const uint64_t end = base + chunk.size();
            for (uint64_t at = base; at < end;) {
                if (nextSkip_ < req_.skipped->size() && (*req_.skipped)[nextSkip_].begin <= at) {
                    const ByteRange& run = (*req_.skipped)[nextSkip_];
                    at = std::min(run.end, end);
                    if (at == run.end) {
                        ++nextSkip_;
                        passedSkipEnd_ = run.end;
                    }
                    continue;
                }
                const uint64_t stop = nextSkip_ < req_.skipped->size() ? std::min(end, (*req_.skipped)[nextSkip_].begin) : end;
                if (pieces_.empty() || pieces_.back().source + (givenTotal_ + given_.size() - pieces_.back().given) != at)
                    pieces_.push_back({givenTotal_ + given_.size(), at});
                given_.append(chunk.substr(at - base, stop - at));
                at = stop;
            }
            given = given_;
            const size_t lt = given.rfind('<');
            if (lt != std::string_view::npos)
                lastGivenTag_ = givenTotal_ + lt;
        } else if (const void* lt = memrchr(chunk.data(), '<', chunk.size())) {
            lastGivenTag_ = base + static_cast<size_t>(static_cast<const char*>(lt) - chunk.data());
        }
        givenTotal_ += given.size();
        parser_.feed(given.data(), given.size(), false); // a handler's failure is thrown here
        if (givenTotal_ - lastEventEndGiven_ > kMaxXmlPieceBytes)
            throw Error("The workbook's part " + entry_.name + " holds a single piece of XML larger than "
                        + std::to_string(kMaxXmlPieceBytes >> 20) + " MiB; no workbook does, so it is not edited.");
        const uint64_t end = heldEnd();
        if (inCell_ && end - cell_.begin > kMaxHeldXmlBytes)
            throw Error("The workbook's part " + entry_.name + " holds cell " + cellName() + " with more than "
                        + std::to_string(kMaxHeldXmlBytes >> 20) + " MiB of XML; no workbook does, so it is not edited.");
        // Only cells are ever rewritten. Once every tag given to the parser was seen, what is
        // still held back is text between elements, and the skipped runs after it are final too.
        size_t upTo = lastEventEnd_;
        if (inCell_)
            upTo = cell_.begin;
        else if (lastGivenTag_ < lastEventEndGiven_)
            upTo = std::max<size_t>(upTo, passedSkipEnd_);
        release(upTo);
    }

    // Where a byte the parser was given stands in the part. The parser's offsets only grow.
    size_t toSource(uint64_t given)
    {
        if (pieces_.empty())
            return given;
        while (piece_ + 1 < pieces_.size() && pieces_[piece_ + 1].given <= given)
            ++piece_;
        if (piece_ > 4096) {
            pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<long>(piece_));
            piece_ = 0;
        }
        return pieces_[piece_].source + (given - pieces_[piece_].given);
    }

    void copyPrefixAgain()
    {
        Inflater again(zip_, entry_);
        for (size_t copied = 0; copied < cell_.begin;) {
            const std::string_view chunk = again.next();
            if (chunk.empty())
                zip_.source().reportChanged(); // shorter than the first reading
            const size_t n = std::min(chunk.size(), cell_.begin - copied);
            out_->write(chunk.substr(0, n));
            copied += n;
        }
    }

    // Bytes before 'upTo' are final: written out when the part diverged, dropped otherwise.
    void release(size_t upTo)
    {
        if (upTo <= written_)
            return;
        if (out_)
            out_->write(held().substr(written_ - bufBase_, upTo - written_));
        written_ = upTo;
        const size_t drop = written_ - bufBase_;
        if (!req_.inflated && (drop > (1u << 16) || drop == buf_.size())) {
            buf_.erase(0, drop);
            bufBase_ = written_;
        }
    }

    // The part's bytes from bufBase_ on, as far as they were given.
    std::string_view held() const { return req_.inflated ? std::string_view(*req_.inflated).substr(0, heldEnd_) : std::string_view(buf_); }
    uint64_t heldEnd() const { return req_.inflated ? heldEnd_ : bufBase_ + buf_.size(); }
    std::string_view raw(size_t from, size_t to) const { return held().substr(from - bufBase_, to - from); }

    // Replaces the bytes [cell_.begin, cell_.end) with text.
    void replaceCell(const std::string& text)
    {
        if (req_.preview) {
            ++cellsChanged_;
            return;
        }
        if (!out_) {
            // First change: everything before this cell is identical to the source; inflate it
            // again from the start into the new part, through the package's one descriptor.
            if (req_.inflated && req_.inflated->size() < kHelperThreadFloor)
                out_.emplace(zip_, entry_, *req_.inflated, req_.parse);
            else
                out_.emplace(entry_.uncompressedSize);
            if (req_.inflated)
                out_->write(std::string_view(*req_.inflated).substr(0, cell_.begin));
            else
                copyPrefixAgain();
            written_ = cell_.begin;
        } else {
            release(cell_.begin);
        }
        out_->replace(cell_.begin, cell_.end, text);
        written_ = cell_.end;
        ++cellsChanged_;
    }

    // --- expat handlers ---------------------------------------------------------------------

    static void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char** atts)
    {
        auto* self = static_cast<Editor*>(ud);
        try {
            self->start(name, atts);
        } catch (...) {
            self->parser_.fail(std::current_exception());
        }
    }
    static void XMLCALL onEnd(void* ud, const XML_Char* name)
    {
        auto* self = static_cast<Editor*>(ud);
        try {
            self->end(name);
        } catch (...) {
            self->parser_.fail(std::current_exception());
        }
    }
    static void XMLCALL onText(void* ud, const XML_Char* s, int len)
    {
        auto* self = static_cast<Editor*>(ud);
        self->eventEndsHere(); // text between elements is passed on, never held
        if (!self->target_)
            return;
        if (self->parser_.failed())
            return;
        if (self->target_->size() + static_cast<size_t>(len) > kMaxCellTextBytes) {
            self->parser_.fail(std::make_exception_ptr(Error(
                "The workbook's part " + self->entry_.name + " holds more than " + std::to_string(kMaxCellTextBytes >> 20)
                + " MiB of text in cell " + self->cellName()
                + ", more than any spreadsheet application can hold; the workbook is not edited.")));
            return;
        }
        self->target_->append(s, static_cast<size_t>(len));
    }

    // The bytes up to the end of the current event are final (inside a cell, the cell's own
    // beginning decides what is held).
    void eventEndsHere()
    {
        lastEventEndGiven_ = static_cast<uint64_t>(XML_GetCurrentByteIndex(parser_.get())) + count();
        lastEventEnd_ = index() + count();
    }

    size_t index() { return toSource(static_cast<uint64_t>(XML_GetCurrentByteIndex(parser_.get()))); }
    size_t count() const { return static_cast<size_t>(XML_GetCurrentByteCount(parser_.get())); }

    void start(const XML_Char* rawName, const XML_Char** atts)
    {
        ++depth_;
        const size_t begin = index();
        showPassedItems(begin);
        const size_t tagEnd = begin + count();
        eventEndsHere();
        tagEnds_.push_back(tagEnd);
        const XmlName name = splitName(rawName);
        if (!inCell_) {
            if (depth_ == 1)
                rootNamespace_ = name.uri;
            if (sheetDataDepth_ == 0) {
                if (name.local == "sheetData" && isMainNs(name.uri))
                    sheetDataDepth_ = depth_;
                return;
            }
            if (name.local == "row" && depth_ == sheetDataDepth_ + 1 && isMainNs(name.uri)) {
                startRow(atts);
                return;
            }
            if (name.local == "c" && depth_ == sheetDataDepth_ + 2 && isMainNs(name.uri)) {
                inCell_ = true;
                cellDepth_ = depth_;
                cell_.reset();
                cell_.begin = begin;
                cell_.tagEnd = tagEnd;
                cell_.prefix = name.prefix.empty() ? std::string() : std::string(name.prefix) + ":";
                for (int i = 0; atts[i]; i += 2) {
                    const XmlName an = splitName(atts[i]);
                    if (!an.uri.empty())
                        continue;
                    if (an.local == "t")
                        cell_.type = atts[i + 1];
                    else if (an.local == "r")
                        cell_.ref = atts[i + 1];
                }
                // A cell without a valid reference follows the one before it in its row.
                long row = 0, column = 0;
                if (parseCellReference(cell_.ref, row, column))
                    column_ = column;
                else
                    ++column_;
            }
            return;
        }
        const int rel = depth_ - cellDepth_;
        if (rel == 1) {
            if (!isMainNs(name.uri)) {
                childBegin_ = begin;
                child_ = Child::Other;
                return;
            }
            childBegin_ = begin;
            if (name.local == "f") {
                child_ = Child::F;
                cell_.hasF = true;
                cell_.fBegin = begin;
                cell_.fTagEnd = tagEnd;
                for (int i = 0; atts[i]; i += 2) {
                    const XmlName an = splitName(atts[i]);
                    if (!an.uri.empty())
                        continue;
                    if (an.local == "t") cell_.fType = atts[i + 1];
                    else if (an.local == "ref") cell_.fRef = atts[i + 1];
                    else if (an.local == "si") cell_.fSi = atts[i + 1];
                }
                target_ = &cell_.fText;
            } else if (name.local == "v") {
                child_ = Child::V;
                cell_.hasV = true;
                cell_.vBegin = begin;
                target_ = &cell_.vText;
            } else if (name.local == "is") {
                child_ = Child::Is;
                cell_.hasIs = true;
                cell_.isBegin = begin;
            } else {
                child_ = Child::Other;
            }
            return;
        }
        if (child_ != Child::Is || !isMainNs(name.uri))
            return;
        // Inside <is>: t, r (rPr, t), rPh, phoneticPr.
        if (rel == 2) {
            if (name.local == "t") {
                text_.clear();
                target_ = &text_;
            } else if (name.local == "r") {
                cell_.isRich = true;
                cell_.runs.emplace_back();
            } else if (name.local == "rPh") {
                inPhonetic_ = true;
            } else if (name.local == "phoneticPr") {
                pieceBegin_ = begin;
            }
        } else if (rel == 3 && !inPhonetic_) {
            if (name.local == "rPr") {
                pieceBegin_ = begin;
            } else if (name.local == "t") {
                text_.clear();
                target_ = &text_;
            }
        }
    }

    void end(const XML_Char* rawName)
    {
        const size_t c = count();
        const size_t begin = index();
        showPassedItems(begin);
        const size_t endPos = c == 0 ? tagEnds_.back() : begin + c;
        tagEnds_.pop_back();
        if (c != 0)
            eventEndsHere();
        else
            lastEventEnd_ = endPos; // the end of an empty element's own tag
        const int depth = depth_--;
        if (!inCell_) {
            if (depth == sheetDataDepth_)
                sheetDataDepth_ = -1; // cells after sheetData do not exist; stop looking
            return;
        }
        const XmlName name = splitName(rawName);
        const int rel = depth - cellDepth_;
        if (rel == 0) {
            cell_.end = endPos;
            inCell_ = false;
            finishCell();
            return;
        }
        if (rel == 1) {
            switch (child_) {
            case Child::F: cell_.fEnd = endPos; break;
            case Child::V: cell_.vEnd = endPos; break;
            case Child::Is: cell_.isEnd = endPos; break;
            case Child::Other: cell_.others.emplace_back(childBegin_, endPos); break;
            case Child::None: break;
            }
            child_ = Child::None;
            target_ = nullptr;
            return;
        }
        if (child_ != Child::Is || !isMainNs(name.uri))
            return;
        if (rel == 2) {
            if (name.local == "t" && target_ == &text_) {
                const std::string decoded = decodeOoxmlEscapes(text_, &cell_.spellings, cell_.isPlain.size());
                cell_.runs.push_back({decoded, std::string()}); // kept in order beside any runs
                cell_.isPlain += decoded;
                target_ = nullptr;
            } else if (name.local == "rPh") {
                inPhonetic_ = false;
            } else if (name.local == "phoneticPr") {
                cell_.phoneticProperties = std::string(raw(pieceBegin_, endPos));
            }
        } else if (rel == 3 && !inPhonetic_ && !cell_.runs.empty()) {
            if (name.local == "rPr") {
                cell_.runs.back().properties = std::string(raw(pieceBegin_, endPos));
            } else if (name.local == "t" && target_ == &text_) {
                const std::string decoded = decodeOoxmlEscapes(text_, &cell_.spellings, cell_.isPlain.size());
                cell_.runs.back().text += decoded;
                cell_.isPlain += decoded;
                target_ = nullptr;
            }
        }
    }

    // --- the replacement of one cell ---------------------------------------------------------

    // The cell as the file names it, or by its place when the file's reference is missing or
    // invalid (rows and cells may leave it out, and then follow the one before them).
    std::string cellName() const
    {
        long row = 0, column = 0;
        if (parseCellReference(cell_.ref, row, column))
            return cell_.ref;
        return cellReference(row_, column_);
    }

    void startRow(const XML_Char** atts)
    {
        long row = 0;
        for (int i = 0; atts[i]; i += 2)
            if (const XmlName an = splitName(atts[i]); an.uri.empty() && an.local == "r") {
                char* end = nullptr;
                row = std::strtol(atts[i + 1], &end, 10);
                if (end == atts[i + 1] || *end != '\0')
                    row = 0;
            }
        row_ = row > 0 ? row : row_ + 1;
        column_ = 0;
    }

    // Applies every pair to text; returns true when the text after all of them differs from the
    // text before (a pair that maps a text onto itself, or pairs that undo each other, leave the
    // cell's bytes as they were). Spellings of escapes follow the characters they stand for.
    bool applyPairs(std::string& text, EscapeSpellings* spellings = nullptr)
    {
        if (req_.collect) {
            req_.collect->emplace_back(cellName(), text);
            return false;
        }
        std::optional<std::string> before;
        // Only the pairs that occur are tried: one search finds the next one after each change.
        for (size_t k = pairs_.firstFrom(text, 0); k < req_.pairs->size(); k = pairs_.firstFrom(text, k + 1)) {
            const Needle& n = (*req_.pairs)[k];
            std::string next = text;
            if (spellings && !spellings->empty())
                followReplacement(*spellings, n.findAll(text), n.replacement().size());
            replaceInText(next, n);
            if (next != text)
                checkFits(next); // a cell already too long that a pair leaves as it is stays so
            if (!before)
                before = text;
            text.swap(next);
        }
        if (!before || *before == text)
            return false;
        lastBefore_ = std::move(*before);
        return true;
    }

    bool applyPairs(std::vector<TextRun>& runs, EscapeSpellings* spellings = nullptr)
    {
        if (req_.collect) {
            req_.collect->emplace_back(cellName(), joinRuns(runs));
            return false;
        }
        const std::string before = joinRuns(runs);
        std::string joined = before;
        bool replaced = false;
        for (size_t k = pairs_.firstFrom(joined, 0); k < req_.pairs->size(); k = pairs_.firstFrom(joined, k + 1)) {
            const Needle& n = (*req_.pairs)[k];
            std::vector<TextRun> next = runs;
            if (!replaceInRuns(next, n))
                continue;
            std::string nextJoined = joinRuns(next);
            if (nextJoined != joined)
                checkFits(nextJoined);
            if (spellings && !spellings->empty())
                followReplacement(*spellings, n.findAll(joined), n.replacement().size());
            runs.swap(next);
            joined.swap(nextJoined);
            replaced = true;
        }
        if (!replaced || joined == before)
            return false;
        lastBefore_ = before;
        return true;
    }

    // Moves escape spellings through one replacement: one outside every match keeps its
    // characters and moves with them; one inside a match goes with the characters it stood for.
    static void followReplacement(EscapeSpellings& spellings, const std::vector<Needle::Match>& matches,
                                  size_t replacementSize)
    {
        EscapeSpellings kept;
        size_t m = 0;
        long shift = 0; // what the matches before a spelling added to its offset
        for (auto& s : spellings) {
            while (m < matches.size() && matches[m].end <= s.at) {
                shift += static_cast<long>(replacementSize) - static_cast<long>(matches[m].end - matches[m].begin);
                ++m;
            }
            if (m < matches.size() && matches[m].begin < s.at + s.length)
                continue; // inside this match
            s.at = static_cast<size_t>(static_cast<long>(s.at) + shift);
            kept.push_back(std::move(s));
        }
        spellings.swap(kept);
    }

    // The bound that Replace calls check on the sheet's texts before they accept a pair covers
    // every cell, so a cell that would still grow too long here means that bound was wrong: the
    // save fails rather than leaving that cell unreplaced without a word.
    void checkFits(const std::string& text) const
    {
        if (text.size() > kMaxCellCharacters && utf16Length(text) > kMaxCellCharacters)
            throw Error("Replacing would make cell " + cellName() + " of sheet " + quoted(req_.sheetName)
                        + " longer than 32,767 characters; the workbook was not saved.");
    }

    std::string open(std::string_view local) const { return "<" + cell_.prefix + std::string(local) + ">"; }
    std::string close(std::string_view local) const { return "</" + cell_.prefix + std::string(local) + ">"; }

    std::string textValue(std::string_view text, const EscapeSpellings* spellings = nullptr) const
    {
        std::string out = open("v");
        appendXmlText(out, encodeOoxmlEscapes(text, spellings), encoding_);
        return out + close("v");
    }

    std::string inlineString(const std::vector<TextRun>& runs, std::string_view plain, const std::string& phonetic,
                             const EscapeSpellings* spellings = nullptr) const
    {
        std::string out = open("is");
        appendRunsXml(out, cell_.prefix, runs, plain, spellings, encoding_);
        out += phonetic;
        return out + close("is");
    }

    // Writes the cell anew: its start tag with type t (nullptr removes it), then f, the value,
    // and the children we keep. An unset optional keeps that piece of the source.
    void rebuild(const std::string* type, const std::optional<std::string>& formula,
                 const std::optional<std::string>& value)
    {
        std::string tag(raw(cell_.begin, cell_.tagEnd));
        tag = setRawAttribute(tag, "t", type, encoding_);
        std::string out = tag;
        if (formula)
            out += *formula;
        else if (cell_.hasF)
            out.append(raw(cell_.fBegin, cell_.fEnd));
        if (value) {
            out += *value;
        } else {
            if (cell_.hasV)
                out.append(raw(cell_.vBegin, cell_.vEnd));
            if (cell_.hasIs)
                out.append(raw(cell_.isBegin, cell_.isEnd));
        }
        for (const auto& [b, e] : cell_.others)
            out.append(raw(b, e));
        out += close("c");
        replaceCell(out);
    }

    // The <f> element for a formula we changed: shared-group attributes go, others stay.
    std::string formulaElement(const std::string& stored) const
    {
        std::string tag(raw(cell_.fBegin, cell_.fTagEnd));
        if (cell_.fType == "shared") {
            tag = setRawAttribute(tag, "t", nullptr);
            tag = setRawAttribute(tag, "ref", nullptr);
            tag = setRawAttribute(tag, "si", nullptr);
        }
        if (tag.size() >= 2 && tag[tag.size() - 2] == '/')
            tag.erase(tag.size() - 2, 1);
        appendXmlText(tag, stored, encoding_);
        return tag + close("f");
    }

    void rename(const std::string& text)
    {
        long row = 0, col = 0;
        if (req_.headers.empty() || !parseCellReference(cell_.ref, row, col))
            return;
        for (const auto& h : req_.headers)
            if (h.row == row && col >= h.firstColumn && col <= h.lastColumn)
                renames_.push_back({h.table, col - h.firstColumn, text});
    }

    // Tells the listener of a cell the pairs changed, from lastBefore_ to after.
    void told(std::string_view kind, std::string_view after) const
    {
        if (req_.changes && *req_.changes)
            (*req_.changes)(CellChange{req_.sheetName, cellName(), kind, lastBefore_, after});
    }

    void finishCell()
    {
        if (cell_.end == cell_.tagEnd)
            return; // <c r="A1" s="2"/>: an empty cell
        const std::string& t = cell_.type;
        if (cell_.hasF && cell_.fType != "dataTable") {
            finishFormulaCell();
            return;
        }
        if (t == "s") {
            finishSharedStringCell();
        } else if (t == "inlineStr") {
            if (cell_.hasIs) {
                std::vector<TextRun> runs = cell_.isRich ? cell_.runs : std::vector<TextRun>{{cell_.isPlain, {}}};
                if (runs.empty())
                    runs.push_back({});
                if (!applyPairs(runs, &cell_.spellings))
                    return;
                const std::string plain = joinRuns(runs);
                rebuild(&t, std::nullopt, inlineString(cell_.isRich ? runs : std::vector<TextRun>{}, plain,
                                                       cell_.phoneticProperties, &cell_.spellings));
                rename(plain);
                told("text", plain);
            } else if (cell_.hasV) {
                finishTextValue();
            }
        } else if (t == "str") {
            if (cell_.hasV)
                finishTextValue();
        } else if (t == "b") {
            std::string text = cell_.vText == "1" || cell_.vText == "true" ? "TRUE" : "FALSE";
            if (cell_.hasV && applyPairs(text))
                finishAsValue("boolean", text);
        } else if (t == "e") {
            std::string text = cell_.vText;
            if (cell_.hasV && applyPairs(text))
                finishAsValue("error", text);
        } else if (t.empty() || t == "n") {
            if (!cell_.hasV || !anyNumericNeedle_)
                return;
            std::string text = numberAsShown(cell_.vText);
            if (applyPairs(text))
                finishAsValue("number", text);
        }
        // "d" (an ISO date kept as text by a few producers) is left as it is.
    }

    // A text held in the cell's value: it keeps its type.
    void finishTextValue()
    {
        EscapeSpellings spellings;
        std::string text = decodeOoxmlEscapes(cell_.vText, &spellings);
        if (!applyPairs(text, &spellings))
            return;
        rebuild(&cell_.type, std::nullopt, textValue(text, &spellings));
        rename(text);
        told("text", text);
    }

    // A number, boolean or error whose text changed keeps its kind when the new text still is
    // one; otherwise the cell becomes text.
    void finishAsValue(std::string_view kind, const std::string& text)
    {
        static const std::string kBool = "b", kError = "e", kInline = "inlineStr";
        if (isPlainNumber(text)) {
            rebuild(nullptr, std::nullopt, open("v") + text + close("v"));
        } else if (text == "TRUE" || text == "FALSE" || text == "true" || text == "false" || text == "True"
                   || text == "False") {
            rebuild(&kBool, std::nullopt, open("v") + std::string(text[0] == 'T' || text[0] == 't' ? "1" : "0") + close("v"));
        } else if (isErrorCode(text)) {
            rebuild(&kError, std::nullopt, textValue(text));
        } else {
            rebuild(&kInline, std::nullopt, inlineString({}, text, {}));
        }
        rename(text);
        told(kind, text);
    }

    void finishSharedStringCell()
    {
        if (!req_.sharedStrings || !cell_.hasV)
            return;
        char* endp = nullptr;
        const unsigned long long index = std::strtoull(cell_.vText.c_str(), &endp, 10);
        if (endp != cell_.vText.c_str())
            showSharedString(index);
    }

    // The cells the scanner passed over before the source byte `before` that only show a shared
    // string: worked out as if they had been read, in their order among the cells read.
    void showPassedItems(uint64_t before)
    {
        if (!req_.shownItems)
            return;
        const std::vector<ShownItem>& items = *req_.shownItems;
        for (; nextShown_ < items.size() && items[nextShown_].begin < before; ++nextShown_) {
            const ShownItem& shown = items[nextShown_];
            cell_.reset();
            cell_.ref = cellReference(shown.row, shown.column); // as the cell spells it
            column_ = shown.column;
            if (req_.sharedStrings)
                showSharedString(shown.item);
        }
    }

    // A cell that shows item `index` of the shared strings.
    void showSharedString(uint64_t index)
    {
        SharedStrings& strings = *req_.sharedStrings;
        // A cell shows an item of the part as it was read, never one a replacement added.
        if (itemOutcomes_.empty())
            itemOutcomes_.resize(strings.loaded());
        if (index >= itemOutcomes_.size())
            return;
        uint32_t& outcome = itemOutcomes_[index];
        if (outcome == kNotWorkedOut)
            outcome = workOutSharedString(index);
        if (outcome == kUnchanged)
            return;
        const uint32_t shown = outcome - kShows;
        const std::string_view after = req_.sharedStringsInPlace ? *strings.editedText(index) : strings.text(shown);
        if (req_.sharedStringsInPlace) {
            ++cellsChanged_; // the item changed where it stands: the cell's bytes stay
        } else {
            static const std::string kShared = "s";
            rebuild(&kShared, std::nullopt, open("v") + std::to_string(shown) + close("v"));
        }
        rename(std::string(after));
        lastBefore_ = strings.text(index);
        told("text", after);
    }

    // What the pairs make of a shared string, the first time the sheet shows it.
    uint32_t workOutSharedString(uint64_t index)
    {
        SharedStrings& strings = *req_.sharedStrings;
        // Every sheet gets the same pairs when items are edited in place: one edit serves all.
        if (req_.sharedStringsInPlace && strings.editedText(index))
            return static_cast<uint32_t>(index) + kShows;
        SharedString item = *strings.at(index);
        const bool changed = item.runs.empty() ? applyPairs(item.text, &item.spellings)
                                               : applyPairs(item.runs, &item.spellings);
        if (!changed)
            return kUnchanged;
        if (!item.runs.empty())
            item.text = joinRuns(item.runs);
        if (req_.sharedStringsInPlace) {
            strings.editInPlace(index, item);
            return static_cast<uint32_t>(index) + kShows;
        }
        return static_cast<uint32_t>(strings.add(std::move(item))) + kShows;
    }

    void finishFormulaCell()
    {
        long row = 0, col = 0;
        parseCellReference(cell_.ref, row, col);
        std::string stored = cell_.fText;
        SharedGroup* group = nullptr;
        bool dependent = false;
        if (cell_.fType == "shared" && !cell_.fSi.empty()) {
            auto it = groups_.find(cell_.fSi);
            if (!cell_.fRef.empty() && !cell_.fText.empty()) {
                group = &groups_[cell_.fSi];
                *group = SharedGroup{row, col, cell_.fText, false};
            } else if (it != groups_.end()) {
                group = &it->second;
                dependent = true;
                if (cell_.fText.empty())
                    stored = shiftFormula(group->formula, row - group->row, col - group->column);
            } else {
                return; // a member seen before its group's anchor: left as it is
            }
        }
        // Most formulas carry no hidden prefix: then the shown text is the stored one.
        const ShownFormula shown = stored.find("_xl") == std::string::npos ? ShownFormula{stored, {}} : showFormula(stored);
        std::string text = "=" + shown.text;
        const bool changed = applyPairs(text);
        if (!changed) {
            if (dependent && group->dissolved && cell_.fText.empty())
                rebuild(cell_.type.empty() ? nullptr : &cell_.type, formulaElement(stored), std::nullopt);
            return;
        }
        formulasChanged_ = true;
        if (group && !dependent)
            group->dissolved = true;
        if (!text.empty() && text[0] == '=') {
            const std::string newStored = storeFormula(std::string_view(text).substr(1), shown.prefixed);
            // The cached value is stale now: it goes, and the workbook recalculates on opening.
            rebuild(nullptr, formulaElement(newStored), std::string());
        } else {
            static const std::string kInline = "inlineStr";
            rebuild(&kInline, std::string(), inlineString({}, text, {}));
            rename(text);
            formulasRemoved_ = true;
        }
        told("formula", text);
    }

    enum class Child { None, F, V, Is, Other };

    ZipReader& zip_;
    const ZipEntry& entry_;
    const SheetEditRequest& req_;
    ExpatParser parser_;
    std::optional<PairMatcher> ownPairs_;
    const PairMatcher& pairs_; // the request's pairs, applied in order in one search per text
    std::optional<PartWriter> out_;

    // The parser is given the part without its skipped runs: each piece it was given whole
    // starts at these offsets, in what it was given and in the part.
    struct Piece {
        uint64_t given = 0;
        uint64_t source = 0;
    };
    std::vector<Piece> pieces_;
    size_t piece_ = 0;
    std::string given_;           // this chunk's bytes for the parser
    uint64_t givenTotal_ = 0;
    uint64_t lastEventEndGiven_ = 0;
    uint64_t lastGivenTag_ = 0;   // the last "<" given, in what the parser was given
    size_t nextSkip_ = 0;
    size_t nextShown_ = 0;        // the next of the request's shown items not yet worked out
    uint64_t passedSkipEnd_ = 0;  // the end of the last skipped run passed

    std::string buf_;      // source bytes from bufBase_ on, when the part is not held whole
    size_t bufBase_ = 0;
    uint64_t heldEnd_ = 0; // a part held whole: how much of it was given
    size_t written_ = 0;   // source bytes before this are accounted for
    size_t lastEventEnd_ = 0;
    std::vector<size_t> tagEnds_;

    int depth_ = 0;
    int sheetDataDepth_ = 0;
    int cellDepth_ = 0;
    bool inCell_ = false;
    Cell cell_;
    Child child_ = Child::None;
    size_t childBegin_ = 0;
    size_t pieceBegin_ = 0;
    bool inPhonetic_ = false;
    std::string text_;
    std::string* target_ = nullptr;
    XmlEncoding encoding_ = XmlEncoding::Utf8;
    std::string rootNamespace_;
    long row_ = 0;    // the current row, by its reference or by counting
    long column_ = 0; // the current cell's column, likewise

    bool anyNumericNeedle_ = false;
    // What the pairs made of each shared string this sheet shows, worked out at its first cell,
    // four bytes an item: most items stay, and a sheet may show every one of them.
    static constexpr uint32_t kNotWorkedOut = 0, kUnchanged = 1;
    static constexpr uint32_t kShows = 2; // outcome - kShows: the item with the new text
    std::vector<uint32_t> itemOutcomes_;
    std::string lastBefore_; // the text before the pairs of the last applyPairs that changed one
    std::unordered_map<std::string, SharedGroup> groups_;
    size_t cellsChanged_ = 0;
    bool formulasChanged_ = false;
    bool formulasRemoved_ = false;
    std::vector<HeaderRename> renames_;
};

} // namespace

SheetEditResult editSheet(ZipReader& zip, const ZipEntry& entry, const SheetEditRequest& request)
{
    Editor editor(zip, entry, request);
    return editor.run();
}

} // namespace sheetapp::native
