#pragma once
// Escaping in one place: XML character references and the spreadsheet "_xHHHH_" escape that
// carries characters XML cannot hold (and a literal "_x0041_" text, protected as "_x005F_x0041_").
#include <string>
#include <string_view>

namespace sheetapp::native {

// Text content: & < > escaped.
void appendXmlText(std::string& out, std::string_view text);
// Attribute value in double quotes: & < > " and the whitespace characters that attribute
// normalisation would otherwise change.
void appendXmlAttr(std::string& out, std::string_view text);

// "_xHHHH_" decoding as spreadsheets read string items: "_x000D_" is a carriage return, and
// "_x005F_" is an underscore, which is how a literal "_x000D_" is written ("_x005F_x000D_").
std::string decodeOoxmlEscapes(std::string_view text);
// The inverse for text we write: control characters (other than tab and line feed) and
// a carriage return become "_xHHHH_", and literal escape-shaped text is protected.
std::string encodeOoxmlEscapes(std::string_view text);

// True when leading or trailing whitespace needs xml:space="preserve" to survive readers.
bool needsSpacePreserve(std::string_view text);

} // namespace sheetapp::native
