/*
 * Converts text between its in-memory form and the forms a part holds: XML escaping of text and
 * attribute values, the spreadsheet "_xHHHH_" escape in both directions, and decoding of raw
 * attribute values. For parts in ISO-8859-1 or US-ASCII, non-ASCII characters are written as
 * numeric references; the part's encoding is detected from its first bytes. decodeOoxmlEscapes
 * records each escape spelled differently from what encodeOoxmlEscapes would write.
 * encodeOoxmlEscapes takes that list back, so unchanged characters keep their original spelling
 * through a round trip. Both sides use the same isEscapeAt, needsEscape and canonicalEscape, so
 * they agree on which spelling counts as their own.
 */
#include "XmlText.h"

#include "Utf8.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace sheetapp::native {

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when text[i..] starts with "_xHHHH_".
bool isEscapeAt(std::string_view text, size_t i)
{
    return i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && isHex(text[i + 2])
        && isHex(text[i + 3]) && isHex(text[i + 4]) && isHex(text[i + 5]) && text[i + 6] == '_';
}

// Callers pass only four checked hex digits; "| 0x20" lowers 'A' to 'F'. Example: "00aB" gives
// 0xAB, which is 171.
unsigned hexValue(std::string_view h)
{
    unsigned v = 0;
    for (const char c : h)
        v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    return v;
}

// Characters that XML cannot carry as they are, so our writing escapes them.
bool needsEscape(unsigned c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F; }

// The four hex digits are upper case, so carriage return gives "_x000D_". Eight bytes hold the
// seven characters plus the terminator.
std::string canonicalEscape(unsigned c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "_x%04X_", c);
    return buf;
}

// This is used only against fixed ASCII encoding names, where "| 0x20" folds letter case.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20))
            return false;
    return true;
}

// Non-ASCII characters of UTF-8 text as character references, for a part in a single-byte
// encoding; ASCII goes through escape().
template <typename Escape>
void appendEncoded(std::string& out, std::string_view text, XmlEncoding encoding, Escape escape)
{
    // In UTF-8 mode every byte goes through escape, including the bytes of multibyte characters,
    // which pass unchanged. In single-byte mode "é" (C3 A9) becomes "&#233;", and decodeUtf8 moves
    // i past both bytes.
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 && encoding == XmlEncoding::SingleByte) {
            const char32_t cp = decodeUtf8(text, i);
            out += "&#" + std::to_string(static_cast<unsigned long>(cp)) + ";";
            continue;
        }
        escape(static_cast<char>(c));
        ++i;
    }
}

} // namespace

XmlEncoding detectXmlEncoding(std::string_view head)
{
    // UTF-16 shows as a byte-order mark, or as a zero byte in the first two bytes, since "<"
    // encodes as 3C 00 or 00 3C. A UTF-8 mark settles the answer before any declaration is read.
    if (head.size() >= 2
        && ((head[0] == '\xFF' && head[1] == '\xFE') || (head[0] == '\xFE' && head[1] == '\xFF')
            || head[0] == '\0' || head[1] == '\0'))
        return XmlEncoding::Utf16;
    if (head.starts_with("\xEF\xBB\xBF"))
        return XmlEncoding::Utf8;
    // <?xml version="1.0" encoding="ISO-8859-1"?>
    if (!head.starts_with("<?xml"))
        return XmlEncoding::Utf8;
    // The search stops at "?>", so an "encoding" in the document's content is not seen. Without
    // "?>", the whole head is searched.
    const std::string_view decl = head.substr(0, head.find("?>"));
    const size_t key = decl.find("encoding");
    if (key == std::string_view::npos)
        return XmlEncoding::Utf8;
    const size_t quote = decl.find_first_of("\"'", key);
    if (quote == std::string_view::npos)
        return XmlEncoding::Utf8;
    const size_t close = decl.find(decl[quote], quote + 1);
    // An unclosed quote gives an empty name, which falls through to UTF-8, as does any name not
    // listed.
    const std::string_view name = decl.substr(quote + 1, close == std::string_view::npos ? 0 : close - quote - 1);
    if (equalsIgnoringCase(name, "ISO-8859-1") || equalsIgnoringCase(name, "US-ASCII"))
        return XmlEncoding::SingleByte;
    if (equalsIgnoringCase(name, "UTF-16") || equalsIgnoringCase(name, "UTF-16LE") || equalsIgnoringCase(name, "UTF-16BE"))
        return XmlEncoding::Utf16;
    return XmlEncoding::Utf8;
}

void appendXmlText(std::string& out, std::string_view text, XmlEncoding encoding)
{
    // Escaping ">" as well keeps "]]>" out of written text.
    appendEncoded(out, text, encoding, [&](char c) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(c);
        }
    });
}

void appendXmlAttr(std::string& out, std::string_view text, XmlEncoding encoding)
{
    // Literal tab, line feed and carriage return would become spaces under attribute
    // normalisation, so they go in as references. A single quote needs no escape, because values
    // are written in double quotes.
    appendEncoded(out, text, encoding, [&](char c) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out.push_back(c);
        }
    });
}

std::string decodeOoxmlEscapes(std::string_view text, EscapeSpellings* spellings, size_t base)
{
    // Text with no "_x" is copied back as it is.
    if (text.find("_x") == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (!isEscapeAt(text, i)) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        // at is measured in the decoded output, so spelling offsets point at the characters an
        // escape stands for, not at its raw bytes.
        const size_t at = out.size();
        size_t rawLength = 7;
        const unsigned v = hexValue(text.substr(i + 2, 4));
        bool ours = false; // spelled the way encodeOoxmlEscapes spells it
        // Code units of a surrogate pair arrive as two escapes.
        if (v >= 0xD800 && v <= 0xDBFF && isEscapeAt(text, i + 7)
            && hexValue(text.substr(i + 9, 4)) >= 0xDC00 && hexValue(text.substr(i + 9, 4)) <= 0xDFFF) {
            const unsigned lo = hexValue(text.substr(i + 9, 4));
            // Example: "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which uses
            // 14 raw bytes for 4 UTF-8 bytes. The encoder never writes pairs, so a pair is always
            // recorded as a spelling.
            appendUtf8(out, 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00));
            rawLength = 14;
        } else {
            // A surrogate without its partner decodes as U+FFFD.
            appendUtf8(out, (v >= 0xD800 && v <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{v});
            const std::string_view raw = text.substr(i, 7);
            // An underscore is escaped by us only where escape-shaped text follows it.
            ours = (needsEscape(v) && raw == canonicalEscape(v))
                || (raw == "_x005F_" && i + 13 <= text.size() && text[i + 7] == 'x' && isHex(text[i + 8])
                    && isHex(text[i + 9]) && isHex(text[i + 10]) && isHex(text[i + 11]) && text[i + 12] == '_');
        }
        if (spellings && !ours)
            spellings->push_back({base + at, out.size() - at, std::string(text.substr(i, rawLength))});
        i += rawLength;
    }
    return out;
}

std::string encodeOoxmlEscapes(std::string_view text, const EscapeSpellings* spellings, size_t base)
{
    std::string out;
    out.reserve(text.size());
    size_t next = 0; // the first spelling not yet passed
    for (size_t i = 0; i < text.size();) {
        if (spellings) {
            // Spellings must be sorted by at, since next only moves forward.
            while (next < spellings->size() && (*spellings)[next].at < base + i)
                ++next;
            if (next < spellings->size() && (*spellings)[next].at == base + i) {
                const EscapeSpelling& s = (*spellings)[next];
                // A spelling is used only for the very characters it stands for.
                if (i + s.length <= text.size() && decodeOoxmlEscapes(s.raw) == text.substr(i, s.length)) {
                    out += s.raw;
                    i += s.length;
                    continue;
                }
            }
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (isEscapeAt(text, i)) {
            // The underscore itself is escaped, so the rest reads as plain text.
            out += "_x005F_";
        } else if (needsEscape(c)) {
            // A carriage return (0x0D) falls in here, since needsEscape excludes only tab and line
            // feed among the bytes below 0x20.
            out += canonicalEscape(c);
        } else {
            out.push_back(static_cast<char>(c));
        }
        ++i;
    }
    return out;
}

bool needsSpacePreserve(std::string_view text)
{
    if (text.empty())
        return false;
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    // Any line feed at all, not only one at an end, also asks for preserve.
    return ws(text.front()) || ws(text.back()) || text.find('\n') != std::string_view::npos;
}

std::string decodeAttributeValue(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // Example: "a\r\nb" gives "a b", one space for the pair.
        if (c == '\t' || c == '\n' || c == '\r') {
            // A line end, "\r\n" as much as one byte of it, is one space, as a parser reads it.
            if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
            out.push_back(' ');
            continue;
        }
        const size_t semi = c == '&' ? raw.find(';', i + 1) : std::string_view::npos;
        // Only a reference whose ";" lies within 12 bytes of "&" is considered; otherwise "&" is
        // kept as written.
        if (semi == std::string_view::npos || semi - i > 12) {
            out.push_back(c);
            continue;
        }
        const std::string_view name = raw.substr(i + 1, semi - i - 1);
        static const std::pair<std::string_view, char> kEntities[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        bool decoded = false;
        for (const auto& [entity, ch] : kEntities)
            if (name == entity) {
                out.push_back(ch);
                decoded = true;
            }
        if (!decoded && name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string digits(name.substr(hex ? 2 : 1));
            char* end = nullptr;
            const unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            // A reference is decoded only when all its digits were consumed and the value is 1 to
            // 0x10FFFF. So "&#x41;" gives "A", while "&#12a;", "&#0;" and "&#x;" stay as written.
            if (end && *end == '\0' && cp > 0 && cp <= 0x10FFFF) {
                appendUtf8(out, static_cast<char32_t>(cp));
                decoded = true;
            }
        }
        if (!decoded) {
            out.push_back(c);
            continue;
        }
        // The loop's increment then steps past the ";".
        i = semi;
    }
    return out;
}

} // namespace sheetapp::native
