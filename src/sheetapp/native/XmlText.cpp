#include "XmlText.h"

#include "Utf8.h"

#include <cstdio>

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

unsigned hexValue(std::string_view h)
{
    unsigned v = 0;
    for (const char c : h)
        v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    return v;
}

} // namespace

void appendXmlText(std::string& out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(c);
        }
    }
}

void appendXmlAttr(std::string& out, std::string_view text)
{
    for (const char c : text) {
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
    }
}

std::string decodeOoxmlEscapes(std::string_view text)
{
    if (text.find("_x") == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (isEscapeAt(text, i)) {
            const unsigned v = hexValue(text.substr(i + 2, 4));
            // Code units of a surrogate pair arrive as two escapes.
            if (v >= 0xD800 && v <= 0xDBFF && isEscapeAt(text, i + 7)) {
                const unsigned lo = hexValue(text.substr(i + 9, 4));
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    const char32_t cp = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
                    appendUtf8(out, cp);
                    i += 14;
                    continue;
                }
            }
            appendUtf8(out, (v >= 0xD800 && v <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{v});
            i += 7;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    return out;
}

std::string encodeOoxmlEscapes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (isEscapeAt(text, i)) {
            // The underscore itself is escaped, so the rest reads as plain text.
            out += "_x005F_";
        } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "_x%04X_", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

bool needsSpacePreserve(std::string_view text)
{
    if (text.empty())
        return false;
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return ws(text.front()) || ws(text.back()) || text.find('\n') != std::string_view::npos;
}

} // namespace sheetapp::native
