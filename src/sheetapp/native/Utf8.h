#pragma once
// Small UTF-8 helpers shared by the matcher and the XML writer.
#include <cstdint>
#include <string>
#include <string_view>

namespace sheetapp::native {

// Decodes the code point at s[i] and advances i. Invalid bytes decode as U+FFFD, one byte each,
// so a damaged string never stops a scan.
char32_t decodeUtf8(std::string_view s, size_t& i);
void appendUtf8(std::string& out, char32_t cp);
bool isAscii(std::string_view s);
// Number of code points, as a spreadsheet counts a cell's characters (surrogate pairs count two,
// like the UTF-16 strings spreadsheets store).
size_t utf16Length(std::string_view s);

// Checks that s is well-formed UTF-8 of characters XML 1.0 allows. Returns how many bytes at its
// end begin a character that the next bytes must finish (0 to 3), or npos at the first sequence
// a parser refuses.
size_t checkXmlUtf8(std::string_view s);
// The length of the character whose first byte is lead (1 to 4), 0 for a byte no character starts with.
size_t utf8Length(unsigned char lead);

} // namespace sheetapp::native
