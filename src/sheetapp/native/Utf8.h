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

} // namespace sheetapp::native
