#include "Cells.h"

#include "sheetapp/native/CellText.h"
#include "sheetapp/native/Limits.h"

#include <cstdlib>
#include <set>

namespace sheetapp::biff {

namespace {

using native::TextRun;

double rkValue(uint32_t rk)
{
    double v;
    if (rk & 0x02) {
        v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
        const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, 8);
    }
    return (rk & 0x01) ? v / 100 : v;
}

std::string fontProperty(uint16_t font)
{
    std::string p;
    put16(p, font);
    return p;
}

// Rich text as runs of the matcher: the characters before the first run keep the cell's own
// font (no properties).
std::vector<TextRun> runsOf(const std::u16string& text, const std::vector<FormatRun>& formats)
{
    std::vector<TextRun> runs;
    size_t at = 0;
    std::string properties;
    for (const FormatRun& f : formats) {
        const size_t to = std::min<size_t>(f.position, text.size());
        if (to > at) {
            runs.push_back({utf16ToUtf8(text.substr(at, to - at)), properties});
            at = to;
        }
        properties = fontProperty(f.font);
    }
    runs.push_back({utf16ToUtf8(text.substr(at)), properties});
    return runs;
}

BiffString biffStringOf(const Cell& c)
{
    BiffString s;
    if (c.runs.empty()) {
        s.text = utf8ToUtf16(c.text);
        return s;
    }
    for (const TextRun& r : c.runs) {
        const std::u16string piece = utf8ToUtf16(r.text);
        // Only the text before the first run is unformatted (it has the cell's own font).
        if (!r.properties.empty() && !piece.empty()) {
            const FormatRun f{static_cast<uint16_t>(s.text.size()), u16(r.properties.data())};
            if (s.runs.empty() || s.runs.back().font != f.font)
                s.runs.push_back(f);
        }
        s.text += piece;
    }
    return s;
}

struct Anchor {
    uint16_t type;
    size_t record;
};

bool setFormulaText(Cell& c, const FormulaText& f)
{
    c.text = "=" + f.text;
    c.strings = f.strings;
    for (auto& s : c.strings) {
        ++s.begin;
        ++s.end;
    }
    return true;
}

std::string cellHeader(const Cell& c)
{
    std::string d;
    put16(d, c.row);
    put16(d, c.col);
    put16(d, c.xf);
    return d;
}

} // namespace

std::string cellName(const Cell& c)
{
    std::string letters;
    for (long n = c.col + 1; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters + std::to_string(c.row + 1);
}

const char* kindName(Cell::Kind kind)
{
    switch (kind) {
    case Cell::Kind::Text: return "text";
    case Cell::Kind::Number: return "number";
    case Cell::Kind::Boolean: return "boolean";
    case Cell::Kind::Error: return "error";
    case Cell::Kind::Formula: return "formula";
    }
    return "text";
}

std::vector<Cell> readCells(std::string_view stream, const std::vector<Record>& records, const SheetRecords& sheet,
                            const SharedStringTable* sst, const FormulaContext& context)
{
    // The records of shared, array and table formulas, by the cell they follow.
    std::map<std::pair<uint16_t, uint16_t>, Anchor> anchors;
    int depth = 0;
    for (size_t i = sheet.first + 1; i < sheet.last; ++i) {
        const Record& r = records[i];
        if (r.type == rt::Bof)
            ++depth;
        else if (r.type == rt::Eof && depth > 0)
            --depth;
        else if (depth == 0 && (r.type == rt::ShrFmla || r.type == rt::Array || r.type == rt::Table) && r.size >= 6) {
            const char* d = stream.data() + r.dataOffset();
            anchors.emplace(std::make_pair(u16(d), static_cast<uint16_t>(static_cast<uint8_t>(d[4]))), Anchor{r.type, i});
        }
    }

    std::vector<Cell> cells;
    depth = 0;
    for (size_t i = sheet.first + 1; i < sheet.last; ++i) {
        const Record& r = records[i];
        if (r.type == rt::Bof) {
            ++depth;
            continue;
        }
        if (r.type == rt::Eof && depth > 0) {
            --depth;
            continue;
        }
        if (depth > 0)
            continue;
        // A cell record continued in CONTINUE records is not one we change.
        if (i + 1 < records.size() && records[i + 1].type == rt::Continue)
            continue;
        const char* d = stream.data() + r.dataOffset();
        Cell c;
        c.record = i;
        if (r.size >= 6) {
            c.row = u16(d);
            c.col = u16(d + 2);
            c.xf = u16(d + 4);
        }
        switch (r.type) {
        case rt::LabelSst: {
            if (r.size < 10 || !sst)
                continue;
            const uint32_t index = u32(d + 6);
            if (index >= sst->size())
                continue;
            const BiffString& s = sst->at(index);
            c.fromSst = true;
            c.text = utf16ToUtf8(s.text);
            if (!s.runs.empty())
                c.runs = runsOf(s.text, s.runs);
            break;
        }
        case rt::Label:
        case rt::RString: {
            if (r.size < 9)
                continue;
            const size_t cch = u16(d + 6);
            const bool high = d[8] & 1;
            const size_t end = 9 + cch * (high ? 2 : 1);
            if (end > r.size)
                continue;
            const std::u16string text = readChars(d + 9, cch, high);
            c.text = utf16ToUtf8(text);
            if (r.type == rt::RString) {
                if (end + 2 > r.size)
                    continue;
                const size_t count = u16(d + end);
                if (end + 2 + 4 * count > r.size)
                    continue;
                std::vector<FormatRun> formats;
                for (size_t k = 0; k < count; ++k)
                    formats.push_back({u16(d + end + 2 + 4 * k), u16(d + end + 4 + 4 * k)});
                if (!formats.empty())
                    c.runs = runsOf(text, formats);
            }
            break;
        }
        case rt::Number:
            if (r.size < 14)
                continue;
            c.kind = Cell::Kind::Number;
            c.text = shownNumber(f64(d + 6));
            break;
        case rt::Rk:
            if (r.size < 10)
                continue;
            c.kind = Cell::Kind::Number;
            c.text = shownNumber(rkValue(u32(d + 6)));
            break;
        case rt::MulRk: {
            if (r.size < 12 || (r.size - 6) % 6 != 0)
                continue;
            const size_t count = (r.size - 6) / 6;
            for (size_t k = 0; k < count; ++k) {
                Cell m;
                m.record = i;
                m.mulIndex = static_cast<int>(k);
                m.row = c.row;
                m.col = static_cast<uint16_t>(c.col + k);
                m.xf = u16(d + 4 + 6 * k);
                m.kind = Cell::Kind::Number;
                m.text = shownNumber(rkValue(u32(d + 6 + 6 * k)));
                cells.push_back(std::move(m));
            }
            continue;
        }
        case rt::BoolErr:
            if (r.size < 8)
                continue;
            c.kind = d[7] ? Cell::Kind::Error : Cell::Kind::Boolean;
            c.text = d[7] ? errorText(static_cast<uint8_t>(d[6])) : (d[6] ? "TRUE" : "FALSE");
            break;
        case rt::Formula: {
            if (r.size < 22)
                continue;
            const size_t cce = u16(d + 20);
            if (22 + cce > r.size)
                continue;
            c.kind = Cell::Kind::Formula;
            c.tokens.assign(d + 22, cce);
            c.extra.assign(d + 22 + cce, r.size - 22 - cce);
            std::string_view tokens = c.tokens, extra = c.extra;
            size_t next = i + 1;
            if (cce == 5 && (c.tokens[0] == 0x01 || c.tokens[0] == 0x02)) {
                const auto key = std::make_pair(u16(c.tokens.data() + 1), u16(c.tokens.data() + 3));
                const auto a = anchors.find(key);
                if (c.tokens[0] == 0x02 || a == anchors.end() || a->second.type == rt::Table)
                    continue; // a data table's cells are its own: never edited by hand
                const Record& g = records[a->second.record];
                const char* gd = stream.data() + g.dataOffset();
                const size_t at = a->second.type == rt::ShrFmla ? 8 : 12;
                if (g.size < at + 2 || at + 2 + u16(gd + at) > g.size)
                    continue;
                const size_t gcce = u16(gd + at);
                tokens = std::string_view(gd + at + 2, gcce);
                extra = std::string_view(gd + at + 2 + gcce, g.size - at - 2 - gcce);
                c.shared = a->second.type == rt::ShrFmla;
                c.array = a->second.type == rt::Array;
                c.groupAnchor = key == std::make_pair(c.row, c.col);
                if (c.shared) {
                    c.tokens.assign(tokens);
                    c.extra.assign(extra);
                }
                if (a->second.record == next)
                    ++next;
            }
            if (next < sheet.last && records[next].type == rt::String)
                c.stringRecord = next;
            const auto shown = decodeFormula(tokens, extra, context, c.row, c.col);
            if (!shown)
                continue; // shown as something we cannot be sure of: left as it is
            setFormulaText(c, *shown);
            break;
        }
        default:
            continue;
        }
        cells.push_back(std::move(c));
    }
    return cells;
}

namespace {

// The new state of a number, boolean or error cell whose shown text changed.
void settleValue(Cell& c)
{
    if (native::isPlainNumber(c.text)) {
        c.kind = Cell::Kind::Number;
        c.text = shownNumber(std::strtod(c.text.c_str(), nullptr));
    } else if (c.text == "TRUE" || c.text == "FALSE" || c.text == "true" || c.text == "false" || c.text == "True"
               || c.text == "False") {
        c.kind = Cell::Kind::Boolean;
        c.text = (c.text[0] == 'T' || c.text[0] == 't') ? "TRUE" : "FALSE";
    } else if (errorCode(c.text)) {
        c.kind = Cell::Kind::Error;
    } else {
        c.kind = Cell::Kind::Text;
    }
}

std::string where(const Cell& c) { return "cell " + cellName(c); }

bool sameText(const Cell& a, const Cell& b)
{
    if (a.text != b.text || a.runs.size() != b.runs.size())
        return false;
    for (size_t i = 0; i < a.runs.size(); ++i)
        if (a.runs[i].text != b.runs[i].text || a.runs[i].properties != b.runs[i].properties)
            return false;
    return true;
}

// Only string constants changed: their new texts go into the tokens.
void patchFormula(Cell& c, const std::string& before, const std::vector<native::Needle::Match>& matches,
                  const native::Needle& needle, const FormulaContext& context)
{
    std::map<size_t, std::u16string> texts;
    for (const auto& s : c.strings) {
        std::string shown;
        size_t last = s.begin;
        bool touched = false;
        for (const auto& m : matches) {
            if (m.begin < s.begin || m.end > s.end)
                continue;
            shown.append(before, last, m.begin - last);
            shown += needle.replacement();
            last = m.end;
            touched = true;
        }
        if (!touched)
            continue;
        shown.append(before, last, s.end - last);
        // The shown text doubles quotes; a lone quote would end the constant.
        std::string value;
        for (size_t k = 0; k < shown.size(); ++k) {
            if (shown[k] == '"') {
                if (k + 1 >= shown.size() || shown[k + 1] != '"')
                    throw NeedsOffice("the formula of " + where(c) + " would change beyond its text constants");
                ++k;
            }
            value.push_back(shown[k]);
        }
        texts[s.token] = utf8ToUtf16(value);
    }
    std::string tokens = c.tokens;
    if (c.shared) {
        auto own = sharedFormulaForCell(tokens, c.row, c.col);
        if (!own)
            throw NeedsOffice("the shared formula of " + where(c) + " cannot be given its own tokens");
        tokens = *own;
    }
    const auto patched = patchStringConstants(tokens, texts);
    if (!patched || 22 + patched->size() + c.extra.size() > kMaxRecordData)
        throw NeedsOffice("a text constant in the formula of " + where(c) + " does not fit (255 characters at most)");
    const auto shown = decodeFormula(*patched, c.extra, context, c.row, c.col);
    if (!shown)
        throw NeedsOffice("the formula of " + where(c) + " cannot be read back after the change");
    c.tokens = *patched;
    c.shared = false;
    setFormulaText(c, *shown);
}

} // namespace

std::vector<std::pair<size_t, Cell>> replaceInCells(const std::vector<Cell>& cells, const native::Needle& needle,
                                                    const FormulaContext& context)
{
    std::vector<std::pair<size_t, Cell>> out;
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        if (c.kind == Cell::Kind::Text) {
            Cell n = c;
            const bool changed = n.runs.empty() ? native::replaceInText(n.text, needle) : native::replaceInRuns(n.runs, needle);
            if (!n.runs.empty())
                n.text = native::joinRuns(n.runs);
            if (!changed || sameText(n, c)) // a pair that gives back the same text changes nothing
                continue;
            n.changed = true;
            out.emplace_back(i, std::move(n));
        } else if (c.kind != Cell::Kind::Formula) {
            Cell n = c;
            if (!native::replaceInText(n.text, needle) || n.text == c.text)
                continue;
            settleValue(n);
            n.changed = true;
            out.emplace_back(i, std::move(n));
        } else {
            const auto matches = needle.findAll(c.text);
            if (matches.empty())
                continue;
            if (c.array)
                throw NeedsOffice("the array formula of " + where(c) + " would change");
            Cell n = c;
            native::replaceInText(n.text, needle);
            if (n.text == c.text)
                continue;
            n.changed = true;
            if (n.text.empty() || n.text[0] != '=') {
                if (c.groupAnchor)
                    throw NeedsOffice("the formula of " + where(c) + " starts a shared formula and would become text");
                n.kind = Cell::Kind::Text;
                n.runs.clear();
                out.emplace_back(i, std::move(n));
                continue;
            }
            for (const auto& m : matches) {
                bool inside = false;
                for (const auto& s : c.strings)
                    inside = inside || (m.begin >= s.begin && m.end <= s.end);
                if (!inside)
                    throw NeedsOffice("the formula of " + where(c) + " would change beyond its text constants");
            }
            Cell p = c;
            p.changed = true;
            patchFormula(p, c.text, matches, needle, context);
            out.emplace_back(i, std::move(p));
        }
    }
    return out;
}

std::map<size_t, std::string> writeCells(std::string_view stream, const std::vector<Record>& records,
                                         const std::vector<Cell>& cells, SharedStringTable& sst)
{
    std::map<size_t, std::string> edits;
    std::map<size_t, std::vector<const Cell*>> byRecord;
    for (const Cell& c : cells)
        if (c.changed)
            byRecord[c.record].push_back(&c);
    std::map<std::string, uint32_t> added; // new strings, so equal texts share one entry
    int64_t references = 0;

    auto recordOf = [&](const Cell& c) -> std::string {
        std::string d = cellHeader(c);
        switch (c.kind) {
        case Cell::Kind::Text: {
            BiffString s = biffStringOf(c);
            std::string key(reinterpret_cast<const char*>(s.text.data()), s.text.size() * 2);
            for (const auto& r : s.runs) {
                put16(key, r.position);
                put16(key, r.font);
            }
            auto found = added.find(key);
            if (found == added.end())
                found = added.emplace(key, sst.add(std::move(s))).first;
            put32(d, found->second);
            ++references;
            return makeRecord(rt::LabelSst, d);
        }
        case Cell::Kind::Number:
            putF64(d, std::strtod(c.text.c_str(), nullptr));
            return makeRecord(rt::Number, d);
        case Cell::Kind::Boolean:
        case Cell::Kind::Error:
            d.push_back(static_cast<char>(c.kind == Cell::Kind::Boolean ? (c.text == "TRUE" ? 1 : 0) : *errorCode(c.text)));
            d.push_back(static_cast<char>(c.kind == Cell::Kind::Error ? 1 : 0));
            return makeRecord(rt::BoolErr, d);
        case Cell::Kind::Formula: {
            const Record& r = records[c.record];
            const char* old = stream.data() + r.dataOffset();
            // The cached result is stale: an empty text stands until the next calculation, which
            // the always-calculate flag asks for.
            d.append("\x03\0\0\0\0\0\xFF\xFF", 8);
            put16(d, static_cast<uint16_t>((u16(old + 14) & ~0x0008u) | 0x0001u));
            d.append(old + 16, 4);
            put16(d, static_cast<uint16_t>(c.tokens.size()));
            d += c.tokens;
            d += c.extra;
            return makeRecord(rt::Formula, d);
        }
        }
        return {};
    };

    for (const auto& [index, changed] : byRecord) {
        const Record& r = records[index];
        if (r.type == rt::LabelSst)
            --references;
        if (r.type != rt::MulRk) {
            const Cell& c = *changed.front();
            edits[index] = recordOf(c);
            if (c.stringRecord)
                edits[c.stringRecord] = std::string();
            continue;
        }
        // A MULRK with changed cells is cut into runs of the unchanged ones and the new records.
        const char* d = stream.data() + r.dataOffset();
        const size_t count = (r.size - 6) / 6;
        std::vector<const Cell*> at(count, nullptr);
        for (const Cell* c : changed)
            at[static_cast<size_t>(c->mulIndex)] = c;
        std::string out;
        for (size_t k = 0; k < count;) {
            if (at[k]) {
                out += recordOf(*at[k]);
                ++k;
                continue;
            }
            size_t e = k;
            while (e < count && !at[e])
                ++e;
            std::string part;
            put16(part, u16(d));
            put16(part, static_cast<uint16_t>(u16(d + 2) + k));
            part.append(d + 4 + 6 * k, 6 * (e - k));
            if (e - k == 1) {
                out += makeRecord(rt::Rk, part);
            } else {
                put16(part, static_cast<uint16_t>(u16(d + 2) + e - 1));
                out += makeRecord(rt::MulRk, part);
            }
            k = e;
        }
        edits[index] = out;
    }
    sst.addReferences(references);
    return edits;
}

} // namespace sheetapp::biff
