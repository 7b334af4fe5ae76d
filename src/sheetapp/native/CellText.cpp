#include "CellText.h"

#include "AsciiChars.h"
#include "FutureFunctions.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace sheetapp::native {

namespace {

constexpr long kMaxRow = 1048576;
constexpr long kMaxColumn = 16384;
constexpr std::array<std::string_view, 2> kHiddenPrefixes{"_xlfn.", "_xlws."};

bool isIdentChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$'
        || static_cast<unsigned char>(c) >= 0x80 || c == '\\';
}

// Letters as parseCellToken and parseLine take them: one to three ASCII letters.
long columnNumber(std::string_view letters)
{
    long n = 0;
    for (const char c : letters)
        n = n * 26 + (asciiLower(c) - 'a' + 1);
    return n;
}

// Digits as parseCellToken and parseLine take them: one to seven.
long rowNumber(std::string_view digits)
{
    long n = 0;
    for (const char c : digits)
        n = n * 10 + (c - '0');
    return n;
}

std::string columnLetters(long n)
{
    std::string s;
    while (n > 0) {
        const long r = (n - 1) % 26;
        s.insert(s.begin(), static_cast<char>('A' + r));
        n = (n - 1) / 26;
    }
    return s;
}

struct CellToken {
    bool colAbs = false, rowAbs = false;
    long col = 0, row = 0;
};

bool parseCellToken(std::string_view t, CellToken& out)
{
    size_t i = 0;
    if (i < t.size() && t[i] == '$') { out.colAbs = true; ++i; }
    const size_t l0 = i;
    while (i < t.size() && isAsciiLetter(t[i]))
        ++i;
    if (i == l0 || i - l0 > 3)
        return false;
    out.col = columnNumber(t.substr(l0, i - l0));
    if (i < t.size() && t[i] == '$') { out.rowAbs = true; ++i; }
    const size_t d0 = i;
    while (i < t.size() && isAsciiDigit(t[i]))
        ++i;
    if (i == d0 || i != t.size() || t[d0] == '0')
        return false;
    if (i - d0 > 7)
        return false;
    out.row = rowNumber(t.substr(d0));
    return out.col >= 1 && out.col <= kMaxColumn && out.row >= 1 && out.row <= kMaxRow;
}

// "$A" or "AB" (a whole-column part) / "$3" or "12" (a whole-row part).
bool parseLine(std::string_view t, bool letters, bool& abs, long& n)
{
    size_t i = 0;
    abs = false;
    if (i < t.size() && t[i] == '$') { abs = true; ++i; }
    if (i == t.size())
        return false;
    for (size_t k = i; k < t.size(); ++k) {
        if (letters ? !isAsciiLetter(t[k]) : !isAsciiDigit(t[k]))
            return false;
    }
    if (letters) {
        if (t.size() - i > 3) return false;
        n = columnNumber(t.substr(i));
        return n <= kMaxColumn;
    }
    if (t.size() - i > 7) return false;
    n = rowNumber(t.substr(i));
    return n >= 1 && n <= kMaxRow;
}

} // namespace

std::string numberAsShown(std::string_view stored)
{
    std::string s(stored);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v))
        return s;
    if (v == 0)
        return "0";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15G", v);
    std::string out(buf);
    // "1E+020" on some C libraries; the edit line shows at least two exponent digits, no more.
    const auto e = out.find('E');
    if (e != std::string::npos) {
        size_t digits = e + 2;
        while (digits + 2 < out.size() && out[digits] == '0')
            out.erase(digits, 1);
    }
    return out;
}

bool isPlainNumber(std::string_view t)
{
    size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        ++i;
    size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) { ++i; ++digits; }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) { ++i; ++digits; }
    }
    if (digits == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '-' || t[i] == '+'))
            ++i;
        size_t exp = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) { ++i; ++exp; }
        if (exp == 0)
            return false;
    }
    if (i != t.size())
        return false;
    return std::isfinite(std::strtod(std::string(t).c_str(), nullptr));
}

// Walks a formula and hands every piece outside string literals, quoted sheet names and
// structured references to onToken, which may rewrite identifier-like tokens.
template <typename OnToken>
static std::string rewriteTokens(std::string_view f, OnToken onToken)
{
    std::string out;
    out.reserve(f.size() + 8);
    size_t i = 0;
    while (i < f.size()) {
        const char c = f[i];
        if (c == '"' || c == '\'') { // literal or quoted sheet name, doubled quote escapes
            const size_t start = i++;
            while (i < f.size()) {
                if (f[i] == c) {
                    if (i + 1 < f.size() && f[i + 1] == c) { i += 2; continue; }
                    ++i;
                    break;
                }
                ++i;
            }
            out.append(f.substr(start, i - start));
        } else if (c == '[') { // structured reference or external book index, nested brackets
            const size_t start = i;
            int depth = 0;
            while (i < f.size()) {
                if (f[i] == '\'' && i + 1 < f.size()) { i += 2; continue; } // escape inside []
                if (f[i] == '[') ++depth;
                else if (f[i] == ']' && --depth == 0) { ++i; break; }
                ++i;
            }
            out.append(f.substr(start, i - start));
        } else if (isIdentChar(c)) {
            const size_t start = i;
            while (i < f.size() && isIdentChar(f[i]))
                ++i;
            const bool prevBang = start > 0 && f[start - 1] == '!';
            onToken(out, f, start, i, prevBang);
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

ShownFormula showFormula(std::string_view stored)
{
    ShownFormula shown;
    shown.text = rewriteTokens(stored, [&](std::string& out, std::string_view f, size_t b, size_t& e, bool) {
        const std::string_view tok = f.substr(b, e - b);
        // "_xlfn._xlws.SORT" carries two prefixes; all of them are hidden and kept together.
        size_t cut = 0;
        for (bool more = true; more;) {
            more = false;
            for (const auto prefix : kHiddenPrefixes)
                if (tok.substr(cut).starts_with(prefix)) {
                    cut += prefix.size();
                    more = true;
                }
        }
        if (cut > 0 && cut < tok.size() && e < f.size() && f[e] == '(') {
            shown.prefixed.insert(std::string(tok.substr(0, cut)) + "|" + std::string(tok.substr(cut)));
            out.append(tok.substr(cut));
            return;
        }
        out.append(tok);
    });
    return shown;
}

std::string storeFormula(std::string_view shown, const std::set<std::string>& prefixed)
{
    return rewriteTokens(shown, [&](std::string& out, std::string_view f, size_t b, size_t& e, bool prevBang) {
        const std::string_view tok = f.substr(b, e - b);
        const bool call = e < f.size() && f[e] == '(' && !prevBang;
        const bool typedPrefix = tok.starts_with(kHiddenPrefixes[0]) || tok.starts_with(kHiddenPrefixes[1]);
        if (call && !typedPrefix) {
            // The format's table decides; a function it does not list keeps the prefix it had,
            // since the workbook's producer knew a function this program does not.
            std::string_view prefix = hiddenPrefixOf(tok);
            if (prefix.empty())
                for (const auto& entry : prefixed) {
                    const auto bar = entry.find('|');
                    if (std::string_view(entry).substr(bar + 1) == tok) {
                        prefix = std::string_view(entry).substr(0, bar);
                        break;
                    }
                }
            out.append(prefix);
        }
        out.append(tok);
    });
}

std::string shiftFormula(std::string_view formula, long dr, long dc)
{
    if (dr == 0 && dc == 0)
        return std::string(formula);
    auto shiftCell = [&](const CellToken& t) -> std::string {
        const long col = t.colAbs ? t.col : t.col + dc;
        const long row = t.rowAbs ? t.row : t.row + dr;
        if (col < 1 || col > kMaxColumn || row < 1 || row > kMaxRow)
            return "#REF!";
        std::string s;
        if (t.colAbs) s += '$';
        s += columnLetters(col);
        if (t.rowAbs) s += '$';
        s += std::to_string(row);
        return s;
    };
    return rewriteTokens(formula, [&](std::string& out, std::string_view f, size_t b, size_t& e, bool) {
        std::string_view tok = f.substr(b, e - b);
        const bool isFunction = e < f.size() && f[e] == '(';
        const bool isSheetName = e < f.size() && f[e] == '!';
        if (isFunction || isSheetName) {
            out.append(tok);
            return;
        }
        // A token may hold a whole range such as "A1:B2" is split by ':' in the caller's
        // character class, so ranges arrive as two tokens and the ':' is copied between them.
        CellToken cell;
        if (parseCellToken(tok, cell)) {
            out += shiftCell(cell);
            return;
        }
        // Whole rows or columns only count as references when paired by ':'.
        const bool pairedAfter = e < f.size() && f[e] == ':';
        const bool pairedBefore = b > 0 && f[b - 1] == ':';
        if (pairedAfter || pairedBefore) {
            bool abs;
            long n;
            if (parseLine(tok, true, abs, n)) {
                const long v = abs ? n : n + dc;
                out += (v < 1 || v > kMaxColumn) ? std::string("#REF!")
                                                  : (abs ? "$" : "") + columnLetters(v);
                return;
            }
            if (parseLine(tok, false, abs, n)) {
                const long v = abs ? n : n + dr;
                out += (v < 1 || v > kMaxRow) ? std::string("#REF!")
                                               : (abs ? "$" : "") + std::to_string(v);
                return;
            }
        }
        out.append(tok);
    });
}

bool parseCellReference(std::string_view ref, long& row, long& column)
{
    CellToken t;
    if (!parseCellToken(ref, t))
        return false;
    row = t.row;
    column = t.col;
    return true;
}

std::string cellReference(long row, long column)
{
    return columnLetters(column) + std::to_string(row);
}

bool parseRangeReference(std::string_view ref, long& r1, long& c1, long& r2, long& c2)
{
    const auto colon = ref.find(':');
    if (colon == std::string_view::npos) {
        if (!parseCellReference(ref, r1, c1))
            return false;
        r2 = r1;
        c2 = c1;
        return true;
    }
    return parseCellReference(ref.substr(0, colon), r1, c1)
        && parseCellReference(ref.substr(colon + 1), r2, c2);
}

bool isErrorCode(std::string_view t)
{
    static constexpr std::array<std::string_view, 14> codes{
        "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#GETTING_DATA",
        "#SPILL!", "#CALC!", "#FIELD!", "#BLOCKED!", "#CONNECT!", "#BUSY!"};
    for (const auto c : codes)
        if (t == c)
            return true;
    return false;
}

} // namespace sheetapp::native
