#include "SheetFacts.h"

#include "FindByte.h"
#include "Inflater.h"
#include "XmlText.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace sheetapp::native {

namespace {

// A byte scanner, not a parser: it jumps from "<" to "<", reads tag names, looks into the few
// start tags it wants and counts the text inside cells. Markup cut by the end of a chunk is
// carried to the next; comments and CDATA sections may span any number of chunks.
class FactsScanner {
public:
    // Stops at the start of the sheet data: only what comes ahead of the cells is read.
    void stopAtSheetData() { stopAtSheetData_ = true; }
    bool stopped() const { return stopped_; }

    void feed(std::string_view chunk)
    {
        if (carry_.empty()) {
            const size_t used = run(chunk);
            carry_.assign(chunk.substr(used));
        } else {
            carry_.append(chunk);
            const size_t used = run(carry_);
            carry_.erase(0, used);
        }
    }

    SheetFacts finish()
    {
        if (inCell_)
            facts_.longestText = std::max(facts_.longestText, cellText_);
        return facts_;
    }

private:
    enum class State { Markup, Comment, Cdata, LongTag };

    // Scans d; returns how many bytes were used (the rest is an unfinished tag).
    size_t run(std::string_view d)
    {
        size_t i = 0;
        while (i < d.size() && !stopped_) {
            if (state_ != State::Markup) {
                const std::string_view close = state_ == State::Comment ? "-->" : state_ == State::Cdata ? "]]>" : ">";
                const size_t end = d.find(close, i);
                const size_t stop = end == std::string_view::npos ? d.size() - std::min(d.size() - i, close.size() - 1) : end;
                if (inCell_ && state_ == State::Cdata)
                    cellText_ += stop - i;
                if (end == std::string_view::npos)
                    return stop;
                i = end + close.size();
                state_ = State::Markup;
                continue;
            }
            const size_t lt = findByte(d, i, '<');
            const size_t at = lt == std::string_view::npos ? d.size() : lt;
            if (inCell_)
                cellText_ += at - i;
            if (lt == std::string_view::npos)
                return d.size();
            const size_t next = markup(d, at);
            if (next == 0)
                return at; // unfinished: carried to the next chunk
            i = next;
        }
        return d.size();
    }

    // The markup at d[at] == '<': returns where scanning goes on, 0 when it is cut short.
    size_t markup(std::string_view d, size_t at)
    {
        const std::string_view rest = d.substr(at);
        if (rest.size() < 9 && (std::string_view("<!--").starts_with(rest.substr(0, 4))
                                || std::string_view("<![CDATA[").starts_with(rest)))
            return 0;
        if (rest.starts_with("<!--")) {
            state_ = State::Comment;
            return at + 4;
        }
        if (rest.starts_with("<![CDATA[")) {
            state_ = State::Cdata;
            return at + 9;
        }
        if (rest[1] == '?' || rest[1] == '!') { // a processing instruction or a declaration
            const size_t close = rest.find(rest[1] == '?' ? "?>" : ">");
            if (close == std::string_view::npos)
                return rest.size() <= kLongestTag ? 0 : (unsure_ = true, at + 1);
            return at + close + (rest[1] == '?' ? 2 : 1);
        }
        auto nameByte = [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '/' && c != '>'; };
        if (rest[1] == '/') { // "</name>"
            const size_t gt = findByte(rest, 0, '>');
            if (gt == std::string_view::npos)
                return rest.size() <= kLongestTag ? 0 : (unsure_ = true, at + 1);
            size_t nameEnd = 2;
            while (nameEnd < gt && nameByte(rest[nameEnd]))
                ++nameEnd;
            // A cell ends with the end tag at its own depth: elements inside it may be named c too.
            if (inCell_ && depth_ == cellDepth_ && !unsure_) {
                facts_.longestText = std::max(facts_.longestText, cellText_);
                inCell_ = false;
            }
            depth_ = depth_ > 0 ? depth_ - 1 : 0;
            return at + gt + 1;
        }
        // A start tag ends at the first ">" outside its quoted values.
        size_t nameEnd = 1;
        while (nameEnd < rest.size() && nameByte(rest[nameEnd]))
            ++nameEnd;
        size_t close = nameEnd;
        for (char quote = 0; close < rest.size() && (quote || rest[close] != '>'); ++close)
            if (rest[close] == '"' || rest[close] == '\'')
                quote = quote == rest[close] ? 0 : quote ? quote : rest[close];
        if (close >= rest.size()) {
            if (rest.size() <= kLongestTag)
                return 0;
            // No tag we look into is this long; the depth of what follows is no longer known, so
            // a cell open now counts its text to the end of the part.
            unsure_ = true;
            state_ = State::LongTag;
            return at + 1;
        }
        const std::string_view tag = rest.substr(0, close + 1);
        const bool empty = tag[tag.size() - 2] == '/';
        const std::string_view name = localName(tag.substr(1, nameEnd - 1));
        if (!empty)
            ++depth_;
        if (name == "c" && !inCell_) {
            if (!empty) { // <c r="A1"/> holds nothing
                inCell_ = true;
                cellDepth_ = depth_;
                cellText_ = 0;
            }
        } else if (name == "sheetProtection") {
            const std::string sheet = decodeAttributeValue(attribute(tag, "sheet"));
            facts_.isProtected = sheet == "1" || sheet == "true";
        } else if (name == "dimension" && facts_.dimension.empty()) {
            facts_.dimension = decodeAttributeValue(attribute(tag, "ref"));
        } else if (name == "sheetData" && stopAtSheetData_) {
            stopped_ = true;
        }
        return at + tag.size();
    }

    static std::string_view localName(std::string_view n)
    {
        const auto colon = n.rfind(':');
        return colon == std::string_view::npos ? n : n.substr(colon + 1);
    }

    // The value of the attribute key in a start tag, quoted either way; empty when it has none.
    static std::string_view attribute(std::string_view tag, std::string_view key)
    {
        auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        for (size_t p = tag.find(key); p != std::string_view::npos; p = tag.find(key, p + 1)) {
            if (p == 0 || !space(tag[p - 1]))
                continue;
            size_t q = p + key.size();
            while (q < tag.size() && space(tag[q]))
                ++q;
            if (q >= tag.size() || tag[q] != '=')
                continue;
            ++q;
            while (q < tag.size() && space(tag[q]))
                ++q;
            if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\''))
                return {};
            const size_t e = tag.find(tag[q], q + 1);
            return e == std::string_view::npos ? std::string_view() : tag.substr(q + 1, e - q - 1);
        }
        return {};
    }

    static constexpr size_t kLongestTag = 4096;
    SheetFacts facts_;
    State state_ = State::Markup;
    bool inCell_ = false;
    size_t cellText_ = 0; // text bytes of the current cell so far
    size_t depth_ = 0;    // of the open elements
    size_t cellDepth_ = 0;
    bool unsure_ = false; // a tag too long to follow was met: the depths may be off
    std::string carry_;
    bool stopAtSheetData_ = false;
    bool stopped_ = false;
};

} // namespace

SheetFacts scanSheet(ZipReader& zip, const ZipEntry& entry)
{
    Inflater in(zip, entry);
    FactsScanner scanner;
    bool first = true;
    for (std::string_view chunk = in.next(); !chunk.empty(); chunk = in.next()) {
        if (first && detectXmlEncoding(chunk) == XmlEncoding::Utf16) {
            SheetFacts facts;
            facts.utf16 = true; // its bytes mean nothing to a byte scanner
            return facts;
        }
        first = false;
        scanner.feed(chunk);
    }
    return scanner.finish();
}

SheetFacts scanSheet(std::string_view xml)
{
    if (detectXmlEncoding(xml) == XmlEncoding::Utf16) {
        SheetFacts facts;
        facts.utf16 = true;
        return facts;
    }
    FactsScanner scanner;
    scanner.feed(xml);
    return scanner.finish();
}

std::optional<std::string> dimensionAhead(std::string_view xml)
{
    if (detectXmlEncoding(xml) == XmlEncoding::Utf16)
        return std::nullopt;
    FactsScanner scanner;
    scanner.stopAtSheetData();
    scanner.feed(xml);
    if (!scanner.stopped())
        return std::nullopt;
    SheetFacts facts = scanner.finish();
    if (facts.dimension.empty())
        return std::nullopt;
    return std::move(facts.dimension);
}

} // namespace sheetapp::native
