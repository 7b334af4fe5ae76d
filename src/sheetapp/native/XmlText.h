#pragma once
// Escaping in one place: XML character references and the spreadsheet "_xHHHH_" escape that
// carries characters XML cannot hold (and a literal "_x0041_" text, protected as "_x005F_x0041_").
#include <string>
#include <string_view>
#include <vector>

namespace sheetapp::native {

// How a part's bytes are encoded, which decides how new text goes into it. expat reads only
// UTF-8, UTF-16, ISO-8859-1 and US-ASCII (a part declaring anything else fails to parse), so
// these three cases are all a part we have read can be.
enum class XmlEncoding {
    Utf8,
    SingleByte, // ISO-8859-1 or US-ASCII: markup is ASCII, other characters go in as "&#N;"
    Utf16,      // new text cannot be spliced into it: parts in UTF-16 are read, never rewritten
};
// From the first bytes of a part: its byte-order mark or zero bytes, else its XML declaration.
XmlEncoding detectXmlEncoding(std::string_view head);

// Text content: & < > escaped.
void appendXmlText(std::string& out, std::string_view text, XmlEncoding encoding = XmlEncoding::Utf8);
// Attribute value in double quotes: & < > " and the whitespace characters that attribute
// normalisation would otherwise change.
void appendXmlAttr(std::string& out, std::string_view text, XmlEncoding encoding = XmlEncoding::Utf8);

// An "_xHHHH_" escape as a part spelled it where our own writing would spell it differently
// ("_x000d_" in lower case, "_x0041_" for a plain "A"): at and length give the characters it
// stands for, as byte offsets into the decoded text.
struct EscapeSpelling {
    size_t at = 0;
    size_t length = 0;
    std::string raw;
};
using EscapeSpellings = std::vector<EscapeSpelling>;

// "_xHHHH_" decoding as spreadsheets read string items: "_x000D_" is a carriage return, and
// "_x005F_" is an underscore, which is how a literal "_x000D_" is written ("_x005F_x000D_").
// With spellings given, the escapes our writing would not reproduce are added to it, their
// offsets moved by base (the length of the text that comes before, as in a run of rich text).
std::string decodeOoxmlEscapes(std::string_view text, EscapeSpellings* spellings = nullptr, size_t base = 0);
// The inverse for text we write: control characters (other than tab and line feed) and
// a carriage return become "_xHHHH_", and literal escape-shaped text is protected. Characters
// that a kept spelling covers (offsets moved by base) are written as that spelling.
std::string encodeOoxmlEscapes(std::string_view text, const EscapeSpellings* spellings = nullptr, size_t base = 0);

// True when leading or trailing whitespace needs xml:space="preserve" to survive readers.
bool needsSpacePreserve(std::string_view text);

// An attribute value as a parser reports it: tabs and line ends become spaces, the predefined
// entities and character references are decoded (anything else is kept as written).
std::string decodeAttributeValue(std::string_view raw);

} // namespace sheetapp::native
