#include "SheetScanner.h"

#include "AsciiChars.h"
#include "CellText.h"
#include "FindByte.h"
#include "Utf8.h"
#include "Xml.h"
#include "XmlText.h"

#include <algorithm>
#include <cstring>

namespace sheetapp::native {

namespace {

// Where a name's prefix ends; names are short, so they are looked through byte by byte.
size_t colonIn(std::string_view name)
{
    for (size_t i = 0; i < name.size(); ++i)
        if (name[i] == ':')
            return i;
    return std::string_view::npos;
}

std::string_view localName(std::string_view name)
{
    const auto colon = colonIn(name);
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Letters and digits collapsed to one 'a' or '0' per run, other bytes kept, ASCII case ignored:
// moving a shared formula to another cell changes its references' letters and digits, never
// this form (apart from references that fall off the sheet, which become "#REF!").
std::string collapse(std::string_view s)
{
    std::string out;
    for (const char ch : s) {
        const char c = asciiLower(ch);
        const char cls = (c >= 'a' && c <= 'z') ? 'a' : (c >= '0' && c <= '9') ? '0' : c;
        if ((cls == 'a' || cls == '0') && !out.empty() && out.back() == cls)
            continue;
        out.push_back(cls);
    }
    return out;
}

// The five predefined entities decoded; false when the text holds any other reference.
bool decodePredefined(std::string_view raw, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out.push_back(raw[i]);
            continue;
        }
        static const std::pair<std::string_view, char> kEntities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool known = false;
        for (const auto& [entity, c] : kEntities)
            if (raw.substr(i, entity.size()) == entity) {
                out.push_back(c);
                i += entity.size() - 1;
                known = true;
                break;
            }
        if (!known)
            return false;
    }
    return true;
}

// Calls visit(name, value) for each attribute in the bytes of a start tag after its name, until
// it returns false. Values are raw: references are not decoded.
template <typename Visit>
void forEachAttribute(std::string_view attributes, Visit&& visit)
{
    size_t i = 0;
    while (i < attributes.size()) {
        while (i < attributes.size() && isXmlSpace(attributes[i]))
            ++i;
        const size_t nameBegin = i;
        while (i < attributes.size() && attributes[i] != '=' && !isXmlSpace(attributes[i]))
            ++i;
        const std::string_view name = attributes.substr(nameBegin, i - nameBegin);
        size_t quoteAt = i;
        while (quoteAt < attributes.size() && attributes[quoteAt] != '"' && attributes[quoteAt] != '\'')
            ++quoteAt;
        if (quoteAt == attributes.size())
            return;
        const size_t valueEnd = findByte(attributes, quoteAt + 1, attributes[quoteAt]);
        if (valueEnd == std::string_view::npos)
            return;
        if (!visit(name, attributes.substr(quoteAt + 1, valueEnd - quoteAt - 1)))
            return;
        i = valueEnd + 1;
    }
}

// Whether a start tag's attributes may hold a namespace declaration: most tags have a few short
// attributes, looked through here without a string search.
bool mayDeclareNamespaces(std::string_view attributes)
{
    for (size_t i = 0; i + 5 <= attributes.size(); ++i)
        if (attributes[i] == 'x' && attributes.compare(i, 5, "xmlns") == 0)
            return true;
    return false;
}

// The value of an unprefixed attribute, or empty.
std::string_view attribute(std::string_view attributes, std::string_view key)
{
    std::string_view found;
    forEachAttribute(attributes, [&](std::string_view name, std::string_view value) {
        if (name != key)
            return true;
        found = value;
        return false;
    });
    return found;
}

bool isXmlChar(unsigned long v)
{
    return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD)
        || (v >= 0x10000 && v <= 0x10FFFF);
}

// A numeric number or boolean as shown is at most this long ("-1.23456789012345E-307").
constexpr size_t kLongestShownValue = 24;
// Shared formulas: a reference may grow from 2 characters ("A1") to 12 ("$XFD$1048576") when
// moved, so a moved formula is at most this many times its anchor's length.
constexpr size_t kShiftGrowth = 6;
// Anchor formulas longer than this are not kept: their groups' cells are all candidates.
constexpr size_t kLongestKeptFormula = 8192;

} // namespace

PairAnchor anchorOf(std::string_view find, bool matchCase)
{
    PairAnchor a;
    // Byte by byte: find texts are short, and a long list of pairs asks for thousands of them.
    a.numeric = true;
    for (const char c : find) {
        a.numeric = a.numeric && ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'E' || c == 'e');
        a.hashOrBang = a.hashOrBang || c == '#' || c == '!';
    }
    auto foldedIn = [&](std::string_view word) {
        for (size_t at = 0; at + find.size() <= word.size(); ++at) {
            size_t i = 0;
            while (i < find.size() && asciiLower(find[i]) == word[at + i])
                ++i;
            if (i == find.size())
                return true;
        }
        return false;
    };
    a.boolean = foldedIn("true") || foldedIn("false");

    // The pieces between characters whose bytes may differ from the text's; the longest is the
    // anchor.
    const std::string text = matchCase ? std::string(find) : foldCase(find);
    size_t begin = 0, bestAt = 0, bestLength = 0;
    auto endPiece = [&](size_t end) {
        if (begin < end && text[begin] == '=')
            ++begin; // a formula's "=" is not stored
        if (begin < end && end - begin > bestLength) {
            bestAt = begin;
            bestLength = end - begin;
        }
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool breaks = c == '&' || c == '<' || c == '>' || c == '"' || c == '\'' || c == '\r' || c == '\n';
        if (breaks || (!matchCase && c >= 0x80)) {
            endPiece(i);
            begin = i + 1;
        }
    }
    endPiece(text.size());
    a.anchor = text.substr(bestAt, bestLength);
    for (const char c : a.anchor)
        a.caselessKOrS = a.caselessKOrS || (!matchCase && (c == 'k' || c == 's'));
    return a;
}

ScanNeedles::ScanNeedles(const std::vector<Needle>& pairs)
{
    bool caselessKOrS = false;
    for (const Needle& pair : pairs) {
        if (pair.empty())
            continue;
        PairAnchor a = anchorOf(pair.find(), pair.matchCase());
        numeric_ = numeric_ || a.numeric;
        boolean_ = boolean_ || a.boolean;
        hashOrBang_ = hashOrBang_ || a.hashOrBang;
        everyCell_ = everyCell_ || a.anchor.empty();
        caselessKOrS = caselessKOrS || a.caselessKOrS;
        search_.add(a.anchor, static_cast<uint32_t>(anchors_.size()));
        collapsedAnchors_.push_back(collapse(a.anchor));
        anchors_.push_back(std::move(a.anchor));
    }
    triggerId_ = static_cast<uint32_t>(anchors_.size());
    search_.add("&#", triggerId_); // a character written as a number
    search_.add("_x", triggerId_); // "_xHHHH_" escapes and hidden formula prefixes ("_xlfn.")
    if (caselessKOrS) {
        search_.add("\xE2\x84\xAA", triggerId_); // the Kelvin sign, which folds to "k"
        search_.add("\xC5\xBF", triggerId_);     // the long s, which folds to "s"
    }
    search_.build();
}

SheetScanner::SheetScanner(Part part, const ScanNeedles& needles, const std::vector<uint32_t>* sharedCandidates)
    : part_(part), needles_(needles)
{
    if (sharedCandidates && !sharedCandidates->empty()) {
        sharedCandidate_.assign(*std::max_element(sharedCandidates->begin(), sharedCandidates->end()) + size_t{1}, false);
        for (const uint32_t i : *sharedCandidates)
            sharedCandidate_[i] = true;
    }
}

ScanReport SheetScanner::scan(Part part, const ScanNeedles& needles, std::string_view xml,
                              const std::vector<uint32_t>* sharedCandidates)
{
    SheetScanner scanner(part, needles, sharedCandidates);
    scanner.feed(xml);
    return scanner.finish();
}

void SheetScanner::refuse(std::string why)
{
    if (report_.refusal.empty())
        report_.refusal = std::move(why);
}

void SheetScanner::feed(std::string_view chunk)
{
    if (!report_.refusal.empty())
        return;
    if (base_ == 0 && held_.empty() && chunk.size() >= 2
        && ((chunk[0] == '\xFF' && chunk[1] == '\xFE') || (chunk[0] == '\xFE' && chunk[1] == '\xFF'))) {
        refuse("it is written in UTF-16");
        return;
    }
    if (!checkCharacters(chunk))
        return;
    // The chunk is scanned where it lies; only bytes left over from the last one are copied.
    const bool fromHeld = !held_.empty();
    if (fromHeld) {
        held_.append(chunk);
        buf_ = held_;
    } else {
        buf_ = chunk;
    }
    process(false);
    // Keep only what is not scanned yet: an unfinished tag, comment or entity.
    if (fromHeld)
        held_.erase(0, pos_);
    else
        held_.assign(chunk.substr(pos_));
    buf_ = held_;
    base_ += pos_;
    pos_ = 0;
}

// Bytes that are no UTF-8, or characters XML does not allow, are refused wherever they are: in
// cells that are passed over too, which the parser never sees.
bool SheetScanner::checkCharacters(std::string_view chunk)
{
    size_t from = 0;
    if (!cut_.empty()) {
        const size_t length = utf8Length(static_cast<unsigned char>(cut_[0]));
        while (cut_.size() < length && from < chunk.size())
            cut_.push_back(chunk[from++]);
        if (cut_.size() < length)
            return true;
        if (checkXmlUtf8(cut_) != 0) {
            refuse("it holds bytes that are not UTF-8 or a character XML does not allow");
            return false;
        }
        cut_.clear();
    }
    const size_t cut = checkXmlUtf8(chunk.substr(from));
    if (cut == std::string_view::npos) {
        refuse("it holds bytes that are not UTF-8 or a character XML does not allow");
        return false;
    }
    cut_.assign(chunk.substr(chunk.size() - cut));
    return true;
}

ScanReport SheetScanner::finish()
{
    if (!cut_.empty())
        refuse("it ends inside a character");
    process(true);
    if (report_.refusal.empty() && (pos_ < buf_.size() || !openStarts_.empty() || !rootSeen_))
        refuse("it ends before its last element is closed");
    if (!report_.refusal.empty()) {
        report_.candidates.clear();
        report_.candidateItems.clear();
        report_.skipped.clear();
        report_.shownItems.clear();
    }
    return std::move(report_);
}

void SheetScanner::process(bool final)
{
    if (base_ == 0 && pos_ == 0 && !rootSeen_) {
        if (!final && buf_.size() < 3 && std::string_view("\xEF\xBB\xBF").substr(0, buf_.size()) == buf_)
            return; // perhaps a byte-order mark, cut short
        if (buf_.compare(0, 3, "\xEF\xBB\xBF") == 0)
            pos_ = 3; // a UTF-8 byte-order mark
    }
    while (pos_ < buf_.size() && report_.refusal.empty()) {
        const size_t ltAt = findByte(buf_, pos_, '<');
        const bool lt = ltAt != std::string_view::npos;
        size_t end = lt ? ltAt : buf_.size();
        // Text that runs to the end of the chunk keeps its last bytes back: an entity there may
        // be cut in two.
        if (!lt && !final)
            end -= std::min<size_t>(end - pos_, 15);
        if (end > pos_) {
            if (!checkEntities(pos_, end, final))
                return;
            text(pos_, end);
            pos_ = end;
        }
        if (!lt)
            return;
        size_t next = 0;
        if (simpleCell(pos_, next)) {
            if (!report_.refusal.empty())
                return;
            pos_ = next;
            continue;
        }
        if (!markup(pos_, final, next))
            return;
        pos_ = next;
    }
}

// Most cells are written one way: <c r=".." s=".." t="..">, then perhaps <f ..>..</f> or <f ../>,
// perhaps <v>..</v>, then </c>, with no space, comment or prefix between. Such a cell is read here
// in one go and handed to the same handlers the tag-by-tag path calls; anything else, or a cell
// cut off by the end of the bytes, is left to that path.
bool SheetScanner::simpleCell(size_t at, size_t& next)
{
    if (inCell_ || sheetDataDepth_ <= 0 || static_cast<int>(openStarts_.size()) != sheetDataDepth_ + 1)
        return false;
    const std::string_view b = buf_;
    if (at + 3 >= b.size() || b[at + 1] != 'c' || (b[at + 2] != ' ' && b[at + 2] != '>') || !inMainNamespace("c"))
        return false;
    // Whether b holds these few bytes at i.
    auto holds = [&](size_t i, std::string_view bytes) {
        return i + bytes.size() <= b.size() && std::memcmp(b.data() + i, bytes.data(), bytes.size()) == 0;
    };
    // A start tag of the given name at i: its attributes (plain names only, no declarations) and
    // whether it is empty; i moves past it.
    struct Tag {
        std::string_view attributes;
        std::string_view reference, type; // the r and t attributes' values, as written
        bool empty = false;
        size_t begin = 0, end = 0;
    };
    auto startTag = [&](size_t& i, size_t nameLength, Tag& tag) {
        tag.begin = i;
        size_t j = i + 1 + nameLength;
        const size_t attributesBegin = j;
        for (;;) {
            if (j >= b.size())
                return false;
            if (b[j] == '>' || (b[j] == '/' && j + 1 < b.size() && b[j + 1] == '>'))
                break;
            if (b[j] != ' ')
                return false;
            ++j;
            const size_t name = j;
            while (j < b.size() && ((b[j] >= 'a' && b[j] <= 'z') || (b[j] >= 'A' && b[j] <= 'Z')))
                ++j;
            if (j == name || j + 1 >= b.size() || b[j] != '=' || (b[j + 1] != '"' && b[j + 1] != '\'')
                || (j - name == 5 && b[name] == 'x' && holds(name, "xmlns")))
                return false;
            // The value runs to its closing quote, with no "<" in it. Values are a few bytes.
            const char quote = b[j + 1];
            size_t valueEnd = j + 2;
            while (valueEnd < b.size() && b[valueEnd] != quote && b[valueEnd] != '<')
                ++valueEnd;
            if (valueEnd == b.size() || b[valueEnd] != quote)
                return false;
            if (j - name == 1 && (b[name] == 'r' || b[name] == 't'))
                (b[name] == 'r' ? tag.reference : tag.type) = b.substr(j + 2, valueEnd - j - 2);
            j = valueEnd + 1;
        }
        tag.empty = b[j] == '/';
        tag.attributes = b.substr(attributesBegin, j - attributesBegin);
        i = j + (tag.empty ? 2 : 1);
        tag.end = i;
        return true;
    };
    // Text up to the next "<" and the end tag of the given name after it.
    struct Text {
        size_t begin = 0, end = 0, tagEnd = 0;
    };
    auto textThenEnd = [&](size_t& i, std::string_view endTag, Text& text) {
        const size_t lt = findByte(b, i, '<');
        if (lt == std::string_view::npos || !holds(lt, endTag))
            return false;
        text = {i, lt, lt + endTag.size()};
        i = text.tagEnd;
        return true;
    };

    size_t i = at;
    Tag cell, formula;
    Text formulaText, valueText;
    bool hasFormula = false, hasValue = false;
    if (!startTag(i, 1, cell))
        return false;
    if (!cell.empty) {
        if (holds(i, "<f") && i + 2 < b.size() && (b[i + 2] == ' ' || b[i + 2] == '>' || b[i + 2] == '/')) {
            hasFormula = true;
            if (!startTag(i, 1, formula) || (!formula.empty && !textThenEnd(i, "</f>", formulaText)))
                return false;
        }
        if (holds(i, "<v>")) {
            hasValue = true;
            i += 3;
            if (!textThenEnd(i, "</v>", valueText))
                return false;
        }
        if (!holds(i, "</c>"))
            return false;
        i += 4;
    }
    // The cell is whole and plain: its texts are checked, then it goes through the handlers.
    // Most hold no entity at all, which a look at their few bytes tells.
    auto entitiesValid = [&](const Text& t) {
        return std::memchr(b.data() + t.begin, '&', t.end - t.begin) == nullptr || checkEntities(t.begin, t.end, false);
    };
    if ((hasFormula && !formula.empty && !entitiesValid(formulaText)) || (hasValue && !entitiesValid(valueText))) {
        next = i;
        return true;
    }
    if (!hasFormula || formula.attributes.empty()) {
        plainCell(cell.reference, cell.type, hasFormula, hasFormula && !formula.empty ? b.substr(formulaText.begin, formulaText.end - formulaText.begin) : std::string_view(),
                  hasValue, hasValue ? b.substr(valueText.begin, valueText.end - valueText.begin) : std::string_view(),
                  base_ + cell.begin, base_ + i);
        next = i;
        return true;
    }
    const int depth = static_cast<int>(openStarts_.size()) + 1;
    startElement("c", true, cell.attributes, depth, cell.empty, base_ + cell.begin, base_ + cell.end);
    if (!cell.empty) {
        if (hasFormula) {
            startElement("f", true, formula.attributes, depth + 1, formula.empty, base_ + formula.begin, base_ + formula.end);
            if (!formula.empty) {
                if (formulaText.end > formulaText.begin)
                    text(formulaText.begin, formulaText.end);
                endElement("f", depth + 1, base_ + formulaText.tagEnd);
            }
        }
        if (hasValue) {
            startElement("v", true, {}, depth + 1, false, base_ + valueText.begin - 3, base_ + valueText.begin);
            if (valueText.end > valueText.begin)
                text(valueText.begin, valueText.end);
            endElement("v", depth + 1, base_ + valueText.tagEnd);
        }
        endElement("c", depth, base_ + i);
    }
    next = i;
    return true;
}

bool SheetScanner::checkEntities(size_t begin, size_t end, bool final)
{
    if (openStarts_.empty()) {
        for (size_t i = begin; i < end; ++i)
            if (!isXmlSpace(buf_[i])) {
                refuse("it holds text outside its root element");
                return false;
            }
        return true;
    }
    const std::string_view text = buf_.substr(0, end);
    for (size_t at = findByte(text, begin, '&'); at != std::string_view::npos; at = findByte(text, at + 1, '&')) {
        const size_t semi = buf_.find(';', at + 1);
        if (semi == std::string::npos || semi - at > 12) {
            if (semi == std::string::npos && !final && buf_.size() - at <= 12)
                return true; // not possible: process() keeps these bytes back
            refuse("it holds an unfinished or unknown entity reference");
            return false;
        }
        const std::string_view name(buf_.data() + at + 1, semi - at - 1);
        bool valid = name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
        if (!valid && name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            unsigned long v = 0;
            valid = !digits.empty() && digits.size() <= 8;
            for (const char c : digits) {
                const int d = (c >= '0' && c <= '9') ? c - '0'
                    : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
                valid = valid && d >= 0;
                v = v * (hex ? 16 : 10) + static_cast<unsigned long>(d < 0 ? 0 : d);
            }
            valid = valid && isXmlChar(v);
        }
        if (!valid) {
            refuse("it holds an unknown entity reference");
            return false;
        }
    }
    return true;
}

bool SheetScanner::markup(size_t at, bool final, size_t& next)
{
    const std::string_view b(buf_);
    auto incomplete = [&] {
        if (final)
            refuse("it ends inside a tag, comment or section");
        return false;
    };
    if (at + 1 >= b.size())
        return incomplete();
    const char kind = b[at + 1];
    if (kind == '!') {
        if (b.size() - at < 9 && (std::string_view("<!--").substr(0, b.size() - at) == b.substr(at, 4)
                                  || std::string_view("<![CDATA[").substr(0, b.size() - at) == b.substr(at)))
            return incomplete();
        if (b.substr(at, 4) == "<!--") {
            const size_t close = b.find("-->", at + 4);
            if (close == std::string_view::npos)
                return incomplete();
            next = close + 3;
            return true;
        }
        if (b.substr(at, 9) == "<![CDATA[") {
            const size_t close = b.find("]]>", at + 9);
            if (close == std::string_view::npos)
                return incomplete();
            if (openStarts_.empty()) {
                refuse("it holds a CDATA section outside its root element");
                return false;
            }
            text(at + 9, close); // literal text
            next = close + 3;
            return true;
        }
        refuse("it declares a document type or other markup, which workbooks never hold");
        return false;
    }
    if (kind == '?') {
        const size_t close = b.find("?>", at + 2);
        if (close == std::string_view::npos)
            return incomplete();
        // The bytes are searched as UTF-8: a part declared in another encoding goes to the parser.
        if (!rootSeen_ && b.substr(at, 6) == "<?xml ") {
            const std::string_view declared = attribute(b.substr(at + 5, close - at - 5), "encoding");
            std::string name;
            for (const char c : declared)
                name.push_back(asciiLower(c));
            if (!name.empty() && name != "utf-8") {
                refuse("it is not written in UTF-8");
                return false;
            }
        }
        next = close + 2;
        return true;
    }
    if (kind == '/') {
        const size_t close = findByte(b, at + 2, '>');
        if (close == std::string_view::npos)
            return incomplete();
        std::string_view name = b.substr(at + 2, close - at - 2);
        while (!name.empty() && isXmlSpace(name.back()))
            name.remove_suffix(1);
        if (openStarts_.empty() || std::string_view(openNames_).substr(openStarts_.back()) != name) {
            refuse("an end tag does not match its start tag");
            return false;
        }
        const int depth = static_cast<int>(openStarts_.size());
        endElement(localName(name), depth, base_ + close + 1);
        openNames_.resize(openStarts_.back());
        openStarts_.pop_back();
        while (!bindings_.empty() && bindings_.back().depth >= depth) {
            bindings_.pop_back();
            unprefixedKnown_ = false;
        }
        next = close + 1;
        return true;
    }
    // A start tag: its name, then attributes, each `name = "value"` after white space, then ">"
    // or "/>". Tags are short: their bytes are stepped through, quoted values skipped whole.
    auto endsName = [](char c) { return isXmlSpace(c) || c == '/' || c == '>' || c == '=' || c == '"' || c == '\'' || c == '<'; };
    size_t nameEnd = at + 1;
    while (nameEnd < b.size() && !endsName(b[nameEnd]))
        ++nameEnd;
    const std::string_view name = b.substr(at + 1, nameEnd - at - 1);
    if (name.empty() || name[0] == '-' || name[0] == '.' || name[0] == ':' || (name[0] >= '0' && name[0] <= '9')) {
        if (nameEnd >= b.size())
            return incomplete();
        refuse("a tag has no valid name");
        return false;
    }
    size_t close = nameEnd;
    bool prefixedAttribute = false;
    for (;;) {
        const size_t spaceFrom = close;
        while (close < b.size() && isXmlSpace(b[close]))
            ++close;
        if (close >= b.size())
            return incomplete();
        if (b[close] == '>')
            break;
        if (b[close] == '/') {
            if (close + 1 >= b.size())
                return incomplete();
            if (b[close + 1] != '>') {
                refuse("a tag is not closed");
                return false;
            }
            ++close;
            break;
        }
        const size_t attributeName = close;
        while (close < b.size() && !endsName(b[close]))
            ++close;
        if (close >= b.size())
            return incomplete();
        if (close == attributeName || spaceFrom == attributeName) {
            refuse(b[close] == '<' ? "a tag is not closed" : "a tag's attributes are not written as name=\"value\"");
            return false;
        }
        prefixedAttribute = prefixedAttribute || colonIn(b.substr(attributeName, close - attributeName)) != std::string_view::npos;
        while (close < b.size() && isXmlSpace(b[close]))
            ++close;
        if (close < b.size() && b[close] == '=')
            for (++close; close < b.size() && isXmlSpace(b[close]);)
                ++close;
        else if (close < b.size()) {
            refuse("a tag's attributes are not written as name=\"value\"");
            return false;
        }
        if (close >= b.size())
            return incomplete();
        const char quote = b[close];
        if (quote != '"' && quote != '\'') {
            refuse("a tag's attributes are not written as name=\"value\"");
            return false;
        }
        const size_t valueEnd = findByte(b, close + 1, quote);
        if (valueEnd == std::string_view::npos)
            return incomplete();
        if (std::memchr(b.data() + close + 1, '<', valueEnd - close - 1)) {
            refuse("an attribute value holds '<'");
            return false;
        }
        close = valueEnd + 1;
    }
    const bool empty = b[close - 1] == '/';
    if (openStarts_.empty()) {
        if (rootSeen_) {
            refuse("it has more than one root element");
            return false;
        }
        rootSeen_ = true;
    }
    const std::string_view attributes = b.substr(nameEnd, (empty ? close - 1 : close) - nameEnd);
    const int depth = static_cast<int>(openStarts_.size()) + 1;
    if (mayDeclareNamespaces(attributes) && !declareNamespaces(attributes, depth))
        return false;
    if (!prefixBound(name) || (prefixedAttribute && !attributePrefixesBound(attributes))) {
        refuse("a namespace prefix is not declared");
        return false;
    }
    if (!empty) {
        openStarts_.push_back(static_cast<uint32_t>(openNames_.size()));
        openNames_.append(name);
    }
    startElement(localName(name), inMainNamespace(name), attributes, depth, empty, base_ + at, base_ + close + 1);
    if (empty)
        while (!bindings_.empty() && bindings_.back().depth >= depth) {
            bindings_.pop_back();
            unprefixedKnown_ = false;
        }
    next = close + 1;
    return true;
}

bool SheetScanner::declareNamespaces(std::string_view attributes, int depth)
{
    bool sound = true;
    forEachAttribute(attributes, [&](std::string_view name, std::string_view value) {
        if (name != "xmlns" && name.substr(0, 6) != "xmlns:")
            return true;
        if (value.find('&') != std::string_view::npos) {
            sound = false;
            return false;
        }
        bindings_.push_back({std::string(name.size() > 6 ? name.substr(6) : std::string_view()), isMainNs(value), depth});
        unprefixedKnown_ = false;
        return true;
    });
    if (!sound)
        refuse("a namespace name is written with references");
    return sound;
}

// The innermost declaration of a prefix ("" for the default namespace), or null.
const SheetScanner::Binding* SheetScanner::bindingOf(std::string_view prefix) const
{
    for (auto b = bindings_.rbegin(); b != bindings_.rend(); ++b)
        if (b->prefix == prefix)
            return &*b;
    return nullptr;
}

bool SheetScanner::prefixBound(std::string_view name) const
{
    const auto colon = colonIn(name);
    if (colon == std::string_view::npos)
        return true;
    const std::string_view prefix = name.substr(0, colon);
    return prefix == "xml" || prefix == "xmlns" || bindingOf(prefix) != nullptr;
}

bool SheetScanner::attributePrefixesBound(std::string_view attributes) const
{
    bool bound = true;
    forEachAttribute(attributes, [&](std::string_view name, std::string_view) {
        bound = prefixBound(name);
        return bound;
    });
    return bound;
}

bool SheetScanner::inMainNamespace(std::string_view name) const
{
    const auto colon = colonIn(name);
    if (colon != std::string_view::npos) {
        const Binding* binding = bindingOf(name.substr(0, colon));
        return binding && binding->main;
    }
    // Nearly every element has no prefix: its answer is kept until the bindings change.
    if (!unprefixedKnown_) {
        const Binding* binding = bindingOf({});
        unprefixedMain_ = binding && binding->main;
        unprefixedKnown_ = true;
    }
    return unprefixedMain_;
}

void SheetScanner::startSearch()
{
    state_ = 0;
}

void SheetScanner::text(size_t begin, size_t end)
{
    // A cell's or item's bound counts every text byte inside it, as the first look at a sheet
    // does, whatever elements the text is in; the edit holds no more than that.
    if ((inCell_ || inItem_) && !searching_)
        textBytes_ += end - begin;
    if (!searching_)
        return;
    const std::string_view t(buf_.data() + begin, end - begin);
    textBytes_ += t.size();
    if (holder_ == Holder::Formula && !formulaTooLong_) {
        formula_.append(t);
        formulaTooLong_ = formula_.size() > kLongestKeptFormula;
    } else if (holder_ == Holder::Value && value_.size() < 32) {
        value_.append(t.substr(0, 32));
    }
    if (!hit_)
        state_ = needles_.search_.scan(t, state_, [&](size_t, uint32_t) { hit_ = true; });
}

void SheetScanner::startElement(std::string_view local, bool main, std::string_view attributes, int depth, bool empty,
                                uint64_t begin, uint64_t end)
{
    if (part_ == Part::SharedStrings) {
        if (!inItem_) {
            if (depth == 2 && main && local == "si") {
                inItem_ = true;
                itemBegin_ = begin;
                hit_ = false;
                textBytes_ = 0;
                phoneticDepth_ = textDepth_ = 0;
                startSearch();
            }
        } else if (!main) {
        } else if (local == "rPh" && phoneticDepth_ == 0) {
            phoneticDepth_ = depth;
        } else if (local == "t" && phoneticDepth_ == 0 && textDepth_ == 0) {
            textDepth_ = depth;
            searching_ = true;
        }
        if (empty)
            endElement(local, depth, end);
        return;
    }
    if (local == "dimension" || local == "sheetProtection")
        sheetFact(local, attributes);
    if (!inCell_) {
        if (sheetDataDepth_ == 0 && main && local == "sheetData") {
            sheetDataDepth_ = depth;
            report_.sawSheetData = true;
        } else if (sheetDataDepth_ > 0 && depth == sheetDataDepth_ + 1) {
            startRowLevel(main && local == "row", attributes, begin);
        } else if (sheetDataDepth_ > 0 && depth == sheetDataDepth_ + 2 && main && local == "c") {
            inCell_ = true;
            cellDepth_ = depth;
            cellBegin_ = begin;
            cellReference_.clear();
            cellType_.clear();
            forEachAttribute(attributes, [&](std::string_view name, std::string_view value) {
                if (name == "r")
                    cellReference_.assign(value);
                else if (name == "t")
                    cellType_.assign(value);
                return true;
            });
            holder_ = Holder::None;
            hasValue_ = hasFormula_ = formulaTooLong_ = hasInlineString_ = secondChild_ = false;
            value_.clear();
            formula_.clear();
            formulaType_.clear();
            formulaRef_.clear();
            formulaSi_.clear();
            phoneticDepth_ = textDepth_ = 0;
            hit_ = false;
            textBytes_ = 0;
            startSearch();
        }
    } else if (depth == cellDepth_ + 1) {
        holder_ = Holder::Other;
        if (!main) {
        } else if (local == "f") {
            // A second formula, value or string adds its text to the first one's, as the editor
            // reads the cell, with a match that may span both: such a cell is always a candidate.
            secondChild_ = secondChild_ || hasFormula_;
            holder_ = Holder::Formula;
            hasFormula_ = true;
            // The editor keeps an attribute that a later formula element does not state again.
            forEachAttribute(attributes, [&](std::string_view name, std::string_view value) {
                if (name == "t")
                    formulaType_.assign(value);
                else if (name == "ref")
                    formulaRef_.assign(value);
                else if (name == "si")
                    formulaSi_.assign(value);
                return true;
            });
            startSearch();
            searching_ = true;
        } else if (local == "v") {
            secondChild_ = secondChild_ || hasValue_;
            holder_ = Holder::Value;
            hasValue_ = true;
            startSearch();
            searching_ = true;
        } else if (local == "is") {
            secondChild_ = secondChild_ || hasInlineString_;
            hasInlineString_ = true;
            holder_ = Holder::InlineString;
            startSearch();
        }
    } else if (holder_ == Holder::InlineString && main) {
        // As the editor reads an inline string: <t> as its child or its runs' child, not in <rPh>.
        if (local == "rPh" && depth == cellDepth_ + 2)
            phoneticDepth_ = depth;
        else if (local == "t" && phoneticDepth_ == 0 && textDepth_ == 0
                 && (depth == cellDepth_ + 2 || depth == cellDepth_ + 3)) {
            textDepth_ = depth;
            searching_ = true;
        }
    }
    if (empty)
        endElement(local, depth, end);
}

// The used range and the protection count wherever their elements stand, even inside a cell, as
// the first look at a sheet reads them.
void SheetScanner::sheetFact(std::string_view local, std::string_view attributes)
{
    if (local == "dimension") {
        if (report_.dimension.empty())
            report_.dimension = decodeAttributeValue(attribute(attributes, "ref"));
    } else {
        const std::string sheet = decodeAttributeValue(attribute(attributes, "sheet"));
        report_.isProtected = sheet == "1" || sheet == "true";
    }
}

void SheetScanner::endElement(std::string_view local, int depth, uint64_t end)
{
    if (part_ == Part::SharedStrings) {
        if (!inItem_)
            return;
        if (depth == 2) {
            finishItem(end);
        } else if (depth == textDepth_) {
            textDepth_ = 0;
            searching_ = false;
        } else if (depth == phoneticDepth_) {
            phoneticDepth_ = 0;
        }
        return;
    }
    if (!inCell_) {
        if (depth == sheetDataDepth_ && local == "sheetData") {
            sheetDataDepth_ = -1; // cells after the sheet data are no cells
            closeRowRun(false);
        } else if (sheetDataDepth_ > 0 && depth == sheetDataDepth_ + 1) {
            endRowLevel(end);
        }
        return;
    }
    if (depth == cellDepth_) {
        finishCell(end);
        inCell_ = false;
    } else if (depth == cellDepth_ + 1) {
        holder_ = Holder::None;
        searching_ = false;
    } else if (depth == textDepth_) {
        textDepth_ = 0;
        searching_ = false;
    } else if (depth == phoneticDepth_) {
        phoneticDepth_ = 0;
    }
}

// The commonest cell (a value, a formula without attributes, or both, or neither) worked out at
// once, as the element handlers would work it out from its events. The differential tests and
// the fuzz target hold the scanner's findings against the editor's.
void SheetScanner::plainCell(std::string_view reference, std::string_view type, bool hasFormula, std::string_view formula,
                             bool hasValue, std::string_view value, uint64_t begin, uint64_t end)
{
    ++report_.elements;
    bool hit = false;
    auto search = [&](std::string_view t) {
        if (!hit && !t.empty())
            needles_.search_.scan(t, 0, [&](size_t, uint32_t) { hit = true; });
    };
    search(formula);
    size_t length = formula.size() + value.size();
    // A shared string's index: most are a few digits, read here, which the editor reads the
    // same way (strtoull); anything else as strtoull reads it.
    bool digitsOnly = false, read = false;
    unsigned long long item = 0;
    if (type == "s" && hasValue) {
        digitsOnly = !value.empty() && value.size() <= 18;
        for (size_t k = 0; digitsOnly && k < value.size(); ++k) {
            digitsOnly = value[k] >= '0' && value[k] <= '9';
            item = item * 10 + static_cast<unsigned>(value[k] - '0');
        }
        read = digitsOnly;
        if (!read) {
            char index[33];
            const size_t n = std::min<size_t>(value.size(), 32);
            std::memcpy(index, value.data(), n);
            index[n] = '\0';
            char* stop = nullptr;
            item = std::strtoull(index, &stop, 10);
            read = stop != index;
        }
    }
    // An index in digits is no text the editor searches: the item it shows decides. Any other
    // value is searched, "&#" included: "&#48;" shows item 0 too.
    if (!digitsOnly)
        search(value);
    bool candidate = hit || needles_.everyCell_;
    candidate = candidate || (read && item < sharedCandidate_.size() && sharedCandidate_[item]);
    if (hasValue && (type.empty() || type == "n" || type == "b")) {
        candidate = candidate || (type == "b" ? needles_.boolean_ : needles_.numeric_);
        length = std::max(length, kLongestShownValue);
    }
    if (hasFormula)
        ++length; // a formula is searched as "=" and its text
    cellBegin_ = begin;
    concludeCell(candidate, false, length, reference, end);
    long row = 0, column = 0;
    auto usualSpelling = [&] {
        return std::none_of(reference.begin(), reference.end(), [](char c) { return c == '$' || (c >= 'a' && c <= 'z'); });
    };
    if (candidate && digitsOnly && !hasFormula && item <= UINT32_MAX && end - begin <= UINT32_MAX && usualSpelling()
        && parseCellReference(reference, row, column))
        report_.shownItems.push_back({begin, static_cast<uint32_t>(end - begin), static_cast<uint32_t>(item),
                                      static_cast<uint32_t>(row), static_cast<uint16_t>(column)});
}

void SheetScanner::finishCell(uint64_t end)
{
    ++report_.elements;
    searching_ = false;
    bool candidate = hit_ || needles_.everyCell_ || secondChild_;
    size_t length = textBytes_;
    const std::string& t = cellType_;
    if (t == "s" && hasValue_) {
        char* stop = nullptr;
        const unsigned long long index = std::strtoull(value_.c_str(), &stop, 10);
        candidate = candidate || (stop != value_.c_str() && index < sharedCandidate_.size() && sharedCandidate_[index]);
    }
    if (hasValue_ && (t.empty() || t == "n" || t == "b")) {
        candidate = candidate || (t == "b" ? needles_.boolean_ : needles_.numeric_);
        length = std::max(length, kLongestShownValue);
    }
    if (hasFormula_)
        ++length; // a formula is searched as "=" and its text
    bool anchor = false;
    if (hasFormula_ && formulaType_ == "shared" && !formulaSi_.empty()) {
        if (!formulaRef_.empty() && !formula_.empty()) {
            anchor = true;
            // The anchor of a group: its cells follow it when it changes, and each shows the
            // anchor's formula moved, which may hold a find text the anchor does not.
            Group group;
            group.formulaBytes = formulaTooLong_ ? kLongestKeptFormula * 16 : formula_.size();
            std::string decoded;
            bool mayMatchMoved = needles_.hashOrBang_ || formulaTooLong_ || !decodePredefined(formula_, decoded)
                || decoded.find("_x") != std::string::npos;
            if (!mayMatchMoved) {
                const std::string shape = collapse(decoded);
                for (const std::string& anchor : needles_.collapsedAnchors_)
                    mayMatchMoved = mayMatchMoved || shape.find(anchor) != std::string::npos;
            }
            group.dependentsMayChange = candidate || mayMatchMoved;
            groups_[formulaSi_] = group;
        } else if (const auto g = groups_.find(formulaSi_); g != groups_.end() && formula_.empty()) {
            candidate = candidate || g->second.dependentsMayChange;
            length = std::max(length, g->second.formulaBytes * kShiftGrowth + 1);
        }
    }
    concludeCell(candidate, anchor, length, cellReference_, end);
}

void SheetScanner::concludeCell(bool candidate, bool anchor, size_t length, std::string_view reference, uint64_t end)
{
    report_.longestText = std::max(report_.longestText, length);
    if (candidate)
        report_.candidates.push_back({cellBegin_, end});
    // The editor reads every anchor: the cells of its group show its formula moved.
    long row = 0, column = 0;
    if (candidate || anchor)
        keptCell(parseCellReference(reference, row, column));
    else
        skippableCell(end);
}

void SheetScanner::addSkipped(uint64_t begin, uint64_t end)
{
    if (end > begin)
        report_.skipped.push_back({begin, end});
}

// An element directly in the sheet data: a row, whose cells follow, or anything else.
void SheetScanner::startRowLevel(bool isRow, std::string_view attributes, uint64_t begin)
{
    rowBegin_ = begin;
    cellRun_ = {};
    // A row without a valid reference of its own is numbered after the row before it, and the
    // cells of anything else take that row's number: that row stays for the editor to read.
    const std::string_view r = isRow ? attribute(attributes, "r") : std::string_view();
    rowRemovable_ = !r.empty() && r.size() <= 7 && r.find_first_not_of("0123456789") == std::string_view::npos
        && r.find_first_not_of('0') != std::string_view::npos;
    if (!rowRemovable_)
        closeRowRun(true);
}

void SheetScanner::endRowLevel(uint64_t end)
{
    if (rowRemovable_) {
        if (rowRun_.end == 0)
            rowRun_.begin = rowBegin_;
        rowRun_.end = end;
        lastRunRow_ = rowBegin_;
    } else {
        addSkipped(cellRun_.begin, cellRun_.end);
    }
    cellRun_ = {};
    rowRemovable_ = false;
}

void SheetScanner::keptCell(bool hasReference)
{
    if (rowRemovable_) {
        rowRemovable_ = false;
        closeRowRun(false);
    }
    // A cell without a valid reference follows the one before it: the cells before it stay.
    if (hasReference)
        addSkipped(cellRun_.begin, cellRun_.end);
    cellRun_ = {};
}

void SheetScanner::skippableCell(uint64_t end)
{
    if (cellRun_.end == 0)
        cellRun_.begin = cellBegin_;
    cellRun_.end = end;
}

void SheetScanner::closeRowRun(bool keepLastRow)
{
    if (rowRun_.end != 0)
        addSkipped(rowRun_.begin, keepLastRow ? lastRunRow_ : rowRun_.end);
    rowRun_ = {};
}

void SheetScanner::finishItem(uint64_t end)
{
    inItem_ = false;
    searching_ = false;
    ++report_.elements;
    report_.longestText = std::max(report_.longestText, textBytes_);
    if (hit_ || needles_.everyCell_) {
        report_.candidates.push_back({itemBegin_, end});
        report_.candidateItems.push_back(itemIndex_);
    }
    ++itemIndex_;
}

} // namespace sheetapp::native
