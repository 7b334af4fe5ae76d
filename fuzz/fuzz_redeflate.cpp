// libFuzzer target: compressing a rewritten part with its source's own parse.
//
// Each input is used three ways:
// - as a raw deflate stream, read into a parse for a few expected sizes: a parse read must
//   produce exactly that size with every reference inside what came before, and where zlib
//   inflates the stream to that size, playing the parse back must give zlib's bytes; read again
//   while inflating, it must give the same parse, bytes its copies agree with, and zlib's bytes;
// - as the recipe of a content (its bytes repeated, or worksheet XML built from them), zlib's
//   compression of it (level, strategy, window and memory chosen by the input) and a list of edits
//   (replacements, insertions, deletions, at the start and the end, long ones, rewritten cells):
//   the edited content's stream must be made, and zlib must inflate it to exactly the edited
//   bytes. The same call with copied bytes changed, an edit moved or a parse of other bytes may be
//   refused, but a stream it makes must still inflate to the content it was given;
// - as a list of literals and copies handed to the block writer directly, whose stream zlib must
//   inflate to the content they make.
// A broken promise aborts with the line that checks it.
//
// Layout, read from the front (a missing byte reads as 0), so that seeds can be written by hand
// (fuzz/make_redeflate_seeds.py):
//   mode: bit 0 worksheet XML (else repeated bytes); bits 1-2 what is done wrong afterwards
//   (0 nothing, 1 copied bytes changed, 2 an edit moved, 3 a parse of other bytes)
//   compression: % 14, 0-9 the level, 10-13 Z_FIXED, Z_RLE, Z_HUFFMAN_ONLY, Z_FILTERED
//   window: bits 0-2 window bits above 9, the rest the memory level
//   size: rows of XML (up to 756), or how often the material repeats (up to 64 times, 80 KiB)
//   material: two bytes of length (little end first), then the bytes
//   edits: a count, then per edit kind, gap, amount, text length, text
//   what is done wrong: three bytes
//   block writer: two bytes of operation count, then per operation its bytes
#include "sheetapp/native/DeflateBlockWriter.h"
#include "sheetapp/native/DeflateTokens.h"
#include "sheetapp/native/Redeflate.h"
#include "support/PartEdits.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace sheetapp::native;
using testing_support::ApplyEdits;
using testing_support::Edit;

namespace {

[[noreturn]] void Fail(const char* condition, int line)
{
    std::fprintf(stderr, "fuzz_redeflate.cpp:%d: %s does not hold\n", line, condition);
    std::abort();
}
#define CHECK(condition)                                                                                                         \
    do {                                                                                                                         \
        if (!(condition))                                                                                                        \
            Fail(#condition, __LINE__);                                                                                          \
    } while (false)

constexpr uint32_t kMinMatch = 3, kMaxMatch = 258, kWindow = 32768;
constexpr size_t kMostInflated = size_t{1} << 20;
// Contents a little over twice the window, and over a block's symbols: larger ones only slow
// the search down.
constexpr size_t kMostContent = size_t{80} << 10;

class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}
    uint8_t byte()
    {
        if (data_.empty())
            return 0;
        const auto b = static_cast<uint8_t>(data_.front());
        data_.remove_prefix(1);
        return b;
    }
    uint32_t twoBytes()
    {
        const uint32_t low = byte();
        return low | uint32_t{byte()} << 8;
    }
    std::string bytes(size_t n)
    {
        n = std::min(n, data_.size());
        std::string s(data_.substr(0, n));
        data_.remove_prefix(n);
        return s;
    }

private:
    std::string_view data_;
};

std::string ZlibDeflate(std::string_view content, int level, int strategy, int windowBits, int memLevel)
{
    z_stream zs{};
    CHECK(deflateInit2(&zs, level, Z_DEFLATED, -windowBits, memLevel, strategy) == Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    zs.avail_in = static_cast<uInt>(content.size());
    // deflateBound can fall short for a small memory level, so the output grows as needed.
    std::string out(deflateBound(&zs, content.size()), '\0');
    int rc;
    do {
        if (zs.total_out == out.size())
            out.resize(out.size() * 2 + 64);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
        zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
        rc = deflate(&zs, Z_FINISH);
    } while (rc == Z_OK || rc == Z_BUF_ERROR);
    CHECK(rc == Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// True when zlib reads the stream to its final block, producing at most `most` bytes; `used` is
// how many bytes of the stream that took.
bool ZlibInflate(std::string_view stream, size_t most, std::string& out, size_t* used = nullptr)
{
    z_stream zs{};
    CHECK(inflateInit2(&zs, -MAX_WBITS) == Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    zs.avail_in = static_cast<uInt>(stream.size());
    out.clear();
    char buffer[1 << 15];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - zs.avail_out);
    } while (rc == Z_OK && out.size() <= most && (zs.avail_out == 0 || zs.avail_in > 0));
    if (used)
        *used = stream.size() - zs.avail_in;
    inflateEnd(&zs);
    return rc == Z_STREAM_END && out.size() <= most;
}

// A stream we made: zlib reads all of it, to exactly the content.
void CheckInflatesTo(std::string_view stream, std::string_view content)
{
    std::string inflated;
    size_t used = 0;
    CHECK(ZlibInflate(stream, content.size(), inflated, &used));
    CHECK(used == stream.size());
    CHECK(inflated == content);
}

// A parse read for expectedSize: every token within the format's limits and the bytes before it,
// the sizes adding up; played back with zlib's literals where zlib read the stream to that size.
void CheckParse(const DeflateParse& parse, uint64_t expectedSize, const std::string* inflated)
{
    CHECK(parse.size == expectedSize);
    CHECK(parse.storedBytes <= expectedSize);
    uint64_t produced = 0;
    for (const DeflateToken& t : parse.tokens) {
        CHECK(t.length > 0);
        if (t.distance != 0) {
            CHECK(t.length >= kMinMatch && t.length <= kMaxMatch);
            CHECK(t.distance <= kWindow && t.distance <= produced);
        }
        produced += t.length;
        CHECK(produced <= expectedSize);
    }
    CHECK(produced == expectedSize);
    if (!inflated)
        return;
    std::string played;
    played.reserve(expectedSize);
    for (const DeflateToken& t : parse.tokens) {
        if (t.distance == 0) {
            played.append(*inflated, played.size(), t.length);
            continue;
        }
        for (uint32_t i = 0; i < t.length; ++i)
            played.push_back(played[played.size() - t.distance]);
    }
    CHECK(played == *inflated);
}

// The input read as a stream, for sizes around what zlib inflates it to and a few others.
void ReadAsStream(std::string_view stream)
{
    std::string inflated;
    const bool zlibRead = ZlibInflate(stream, kMostInflated, inflated);
    std::vector<uint64_t> sizes = {0, 1, stream.size(), uint64_t{stream.size()} * 4};
    if (zlibRead)
        sizes.insert(sizes.end(), {inflated.size(), inflated.size() + 1, inflated.size() - 1});
    DeflateParse parse, withBytes;
    for (const uint64_t size : sizes) {
        const bool read = ReadDeflateParse(stream, size, parse);
        const bool zlibSize = zlibRead && size == inflated.size();
        // Whatever zlib reads completely is read.
        if (zlibSize)
            CHECK(read);
        if (read)
            CheckParse(parse, size, zlibSize ? &inflated : nullptr);
        // Inflated in the same pass, into a string of exactly that size (nothing written past
        // it): the same answer and parse, zlib's bytes, and every copy's bytes those it copies.
        // The string is made that size first, so only for sizes that could be inflated.
        if (size > kMostInflated)
            continue;
        std::string bytes;
        CHECK(ReadDeflateParse(stream, size, withBytes, &bytes) == read);
        if (!read)
            continue;
        CHECK(withBytes.tokens.size() == parse.tokens.size() && withBytes.storedBytes == parse.storedBytes);
        CHECK(bytes.size() == size);
        if (zlibSize)
            CHECK(bytes == inflated);
        uint64_t at = 0;
        for (size_t k = 0; k < parse.tokens.size(); ++k) {
            const DeflateToken& t = parse.tokens[k];
            CHECK(t.length == withBytes.tokens[k].length && t.distance == withBytes.tokens[k].distance);
            if (t.distance != 0)
                CHECK(std::equal(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + t.length),
                                 bytes.begin() + static_cast<long>(at - t.distance)));
            at += t.length;
        }
    }
}

// Worksheet XML from the material: numbers, shared strings, inline text and text formulas, the
// same few tags over and over as in a real sheet, so that compression finds matches.
std::string SheetXml(const std::string& material, size_t rows)
{
    std::string s = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
    size_t from = 0;
    for (size_t r = 1; r <= rows; ++r) {
        const std::string row = std::to_string(r);
        const unsigned b = material.empty() ? static_cast<unsigned>(r * 37) : static_cast<uint8_t>(material[r % material.size()]);
        s += "<row r=\"" + row + "\">";
        for (unsigned c = 0; c <= b % 4; ++c) {
            const std::string ref = std::string(1, static_cast<char>('A' + c)) + row;
            switch ((b >> (2 + c)) & 3) {
            case 0:
                s += "<c r=\"" + ref + "\"><v>" + std::to_string((b * 7919 + r * 31) % 100000) + "</v></c>";
                break;
            case 1:
                s += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(b % 50) + "</v></c>";
                break;
            case 2: {
                const size_t n = material.empty() ? 0 : 1 + b % 12;
                std::string text;
                for (size_t i = 0; i < n; ++i)
                    text += material[(from + i) % material.size()];
                from += n;
                s += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
                break;
            }
            default:
                s += "<c r=\"" + ref + "\" t=\"str\"><f>\"alpha \"&amp;B" + row + "</f><v>alpha " + row + "</v></c>";
            }
        }
        s += "</row>";
    }
    return s + "</sheetData></worksheet>";
}

std::string Original(bool xml, const std::string& material, uint8_t size)
{
    if (xml)
        return SheetXml(material, size < 192 ? size : size_t{size - 192u} * 12);
    // The material again and again, one byte different each time: matches near and far.
    std::string s;
    for (unsigned k = 0; k <= size % 64u && s.size() < kMostContent; ++k) {
        s += material;
        if (!material.empty())
            s[s.size() - 1 - k % material.size()] ^= static_cast<char>(k);
    }
    return s;
}

// Ordered, non-overlapping edits of the original, described by the input.
std::vector<Edit> Edits(Reader& in, const std::string& original)
{
    std::vector<Edit> edits;
    const unsigned count = in.byte() % 32;
    uint64_t cursor = 0; // the first byte a next edit may touch
    for (unsigned k = 0; k < count && cursor <= original.size(); ++k) {
        const unsigned kind = in.byte() % 9;
        const unsigned g = in.byte();
        const uint64_t gap = g < 128 ? g : uint64_t{g - 128u} * (g - 128u) * 4;
        const unsigned amount = in.byte();
        std::string text = in.bytes(in.byte());
        const uint64_t room = original.size() - cursor;
        uint64_t at = cursor + std::min(gap, room);
        uint64_t removed = amount % 64;
        bool last = false;
        switch (kind) {
        case 1: // an insertion
            removed = 0;
            break;
        case 2: // a deletion, short or long
            removed = amount < 128 ? amount : uint64_t{amount} * amount;
            text.clear();
            break;
        case 3: // at the very start, when nothing came before
            if (edits.empty())
                at = 0;
            break;
        case 4: // at the very end
            at = std::max<uint64_t>(cursor, original.size() - std::min<uint64_t>(original.size(), removed));
            last = true;
            break;
        case 5: { // long: more removed, or more written, than the window holds
            removed = uint64_t{amount} * 300;
            const size_t length = text.size() * 300;
            std::string longText;
            for (size_t i = 0; i < length; ++i)
                longText += text[i % text.size()];
            text = longText;
            break;
        }
        case 6: { // a rewritten cell: the whole cell, with each of one byte in it replaced
            const size_t begin = original.find("<c ", at);
            const size_t end = begin == std::string::npos ? begin : original.find("</c>", begin);
            if (end == std::string::npos)
                break;
            at = begin;
            removed = end + 4 - begin;
            const char find = text.empty() ? 'a' : text[0];
            const std::string by = text.empty() ? std::string() : text.substr(1);
            std::string cell = original.substr(begin, removed);
            for (size_t p = cell.find(find); p != std::string::npos; p = cell.find(find, p + by.size()))
                cell.replace(p, 1, by);
            text = cell;
            break;
        }
        case 7: // one byte changed, close to the last edit
            at = cursor + std::min<uint64_t>(gap % 4, room);
            removed = 1;
            text = at < original.size() ? std::string(1, static_cast<char>(original[at] ^ (amount | 1))) : "";
            break;
        case 8: // bytes that are found elsewhere in the original
            if (!original.empty()) {
                const size_t from = (amount * 7919u + text.size() * 131u) % original.size();
                text = original.substr(from, text.size());
            }
            break;
        default: // a replacement
            break;
        }
        removed = std::min(removed, original.size() - at);
        edits.push_back({at, removed, std::move(text)});
        cursor = at + removed;
        if (last)
            break;
    }
    return edits;
}

// A call whose edits may not describe the content: refused with out as it was, or a stream that
// inflates to the content given.
void CheckMadeOrRefused(const std::string& original, const DeflateParse& parse, const std::string& content,
                        const std::vector<PartEdit>& parts)
{
    const std::string prefix = "kept";
    std::string out = prefix;
    if (RedeflateEdited(original, parse, content, parts, out)) {
        CHECK(out.compare(0, prefix.size(), prefix) == 0);
        CheckInflatesTo(std::string_view(out).substr(prefix.size()), content);
    } else {
        CHECK(out == prefix);
    }
}

void RedeflateFromRecipe(Reader& in)
{
    const uint8_t mode = in.byte();
    const uint8_t compression = in.byte();
    const uint8_t window = in.byte();
    const uint8_t size = in.byte();
    const std::string material = in.bytes(std::min<uint32_t>(in.twoBytes(), 4096));
    const bool xml = mode & 1;
    const std::string original = Original(xml, material, size);

    static const int kStrategies[] = {Z_FIXED, Z_RLE, Z_HUFFMAN_ONLY, Z_FILTERED};
    const int level = compression % 14 < 10 ? compression % 14 : (compression >> 4) % 10;
    const int strategy = compression % 14 < 10 ? Z_DEFAULT_STRATEGY : kStrategies[compression % 14 - 10];
    const int windowBits = std::min(9 + (window & 7), 15);
    const int memLevel = 1 + (window >> 3) % 9;
    const std::string stream = ZlibDeflate(original, level, strategy, windowBits, memLevel);
    DeflateParse parse;
    CHECK(ReadDeflateParse(stream, original.size(), parse));
    CheckParse(parse, original.size(), &original);

    const auto [edited, parts] = ApplyEdits(original, Edits(in, original));
    const std::string prefix = "kept";
    std::string out = prefix;
    CHECK(RedeflateEdited(original, parse, edited, parts, out));
    CHECK(out.compare(0, prefix.size(), prefix) == 0);
    CheckInflatesTo(std::string_view(out).substr(prefix.size()), edited);

    const unsigned wrong = (mode >> 1) & 3;
    const unsigned a = in.byte(), b = in.byte(), c = in.byte();
    if (wrong == 1 && !edited.empty()) {
        // Bytes changed after the edits were made: the edits claim them copied.
        std::string changed = edited;
        for (unsigned k = 0; k <= a % 8; ++k)
            changed[(b * 7919u + c * 257u + k * 104729u) % changed.size()] ^= static_cast<char>(1 + (c + k) % 255);
        CheckMadeOrRefused(original, parse, changed, parts);
    } else if (wrong == 2 && !parts.empty()) {
        // One edit's bounds moved.
        std::vector<PartEdit> moved = parts;
        PartEdit& e = moved[b % moved.size()];
        const int64_t delta = static_cast<int64_t>(c % 16) - 8;
        uint64_t* fields[] = {&e.oldBegin, &e.oldEnd, &e.newBegin, &e.newEnd};
        uint64_t& field = *fields[a % 4];
        field = static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(field) + delta));
        CheckMadeOrRefused(original, parse, edited, moved);
    } else if (wrong == 3 && !original.empty()) {
        // The parse of other bytes of the same length: its references do not hold here.
        std::string other = original;
        std::rotate(other.begin(), other.begin() + (a * 256u + b) % other.size(), other.end());
        other[c % other.size()] ^= 0x20;
        DeflateParse otherParse;
        CHECK(ReadDeflateParse(ZlibDeflate(other, level, strategy, windowBits, memLevel), other.size(), otherParse));
        CheckMadeOrRefused(original, otherParse, edited, parts);
    }

    // The compressed original with one bit flipped, read as a stream from a buffer of exactly
    // its size (as libFuzzer hands over the input), so that a read past its end is seen.
    if (!stream.empty()) {
        std::vector<char> damaged(stream.begin(), stream.end());
        damaged[(a * 65536u + b * 256u + c) % damaged.size()] ^= static_cast<char>(1 << (c % 8));
        ReadAsStream(std::string_view(damaged.data(), damaged.size()));
    }
}

// Literals and copies, valid for the content they make, written by the block writer.
void WriteBlocksDirectly(Reader& in)
{
    struct Op {
        uint32_t length, distance; // distance 0: literals
    };
    std::vector<Op> ops;
    std::string content;
    const unsigned count = in.twoBytes() % 4096;
    uint8_t next = 0;
    for (unsigned k = 0; k < count && content.size() < kMostContent; ++k) {
        const uint8_t b = in.byte();
        if ((b & 1) && !content.empty()) {
            const uint32_t length = kMinMatch + in.byte() % (kMaxMatch - kMinMatch + 1);
            const uint32_t most = static_cast<uint32_t>(std::min<size_t>(kWindow, content.size()));
            const uint32_t distance = 1 + in.twoBytes() % most;
            for (uint32_t i = 0; i < length; ++i)
                content.push_back(content[content.size() - distance]);
            ops.push_back({length, distance});
        } else {
            const uint32_t length = (1 + in.byte()) * ((b & 2) ? 97 : 1);
            for (uint32_t i = 0; i < length; ++i)
                content.push_back(static_cast<char>((b & 4) ? b : next++ * (b | 1)));
            ops.push_back({length, 0});
        }
    }
    const std::string prefix = "pre";
    std::string out = prefix;
    DeflateBlockWriter writer(content, out);
    for (const Op& op : ops) {
        if (op.distance == 0)
            writer.literals(op.length);
        else
            writer.match(op.length, op.distance);
    }
    CHECK(!writer.overran() && writer.position() == content.size());
    writer.finish();
    CHECK(out.compare(0, prefix.size(), prefix) == 0);
    CheckInflatesTo(std::string_view(out).substr(prefix.size()), content);

    // Asked beyond the content's end, or before its beginning: not taken, and said so.
    std::string refused;
    DeflateBlockWriter beyond(content, refused);
    beyond.literals(content.size() + 1);
    CHECK(beyond.overran() && beyond.position() == 0);
    DeflateBlockWriter before(content, refused);
    before.match(kMinMatch, 1);
    CHECK(before.overran() && before.position() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    ReadAsStream(input);
    Reader in(input);
    RedeflateFromRecipe(in);
    WriteBlocksDirectly(in);
    return 0;
}
