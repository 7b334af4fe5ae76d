// Reading a stream's parse as it is inflated: the bytes and the parse of every kind of stream,
// read from memory that ends where the stream ends (a read past its last byte faults); codes
// longer than the first table lookup; copies of every distance and length, far from the
// output's end (where they are made in wide steps) and at it; and the refusals of codes a
// table lacks or over-subscribes and of copies from before the output's start.
#include "sheetapp/native/DeflateTokens.h"
#include "support/DeflateStreamWriter.h"
#include "support/RawDeflate.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <tuple>
#include <utility>

using namespace testing_support;
using sheetapp::native::DeflateParse;
using sheetapp::native::DeflateToken;
using sheetapp::native::ReadDeflateParse;

namespace {

// A copy of some bytes placed so that they end where a page that cannot be read begins.
class GuardedCopy {
public:
    explicit GuardedCopy(const std::string& bytes) : size_(bytes.size())
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t dataPages = (bytes.size() + page - 1) / page;
        length_ = (dataPages + 1) * page;
        void* base = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(base, MAP_FAILED);
        base_ = static_cast<char*>(base);
        EXPECT_EQ(mprotect(base_ + dataPages * page, page, PROT_NONE), 0);
        data_ = base_ + dataPages * page - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedCopy() { munmap(base_, length_); }
    GuardedCopy(const GuardedCopy&) = delete;
    GuardedCopy& operator=(const GuardedCopy&) = delete;

    std::string_view view() const { return {data_, size_}; }

private:
    char* base_ = nullptr;
    char* data_ = nullptr;
    size_t size_;
    size_t length_ = 0;
};

using Tokens = std::vector<std::pair<uint32_t, uint32_t>>;

Tokens TokensOf(const DeflateParse& parse)
{
    Tokens tokens;
    for (const DeflateToken& t : parse.tokens)
        tokens.emplace_back(t.length, t.distance);
    return tokens;
}

// The parse of written tokens: each run of literals one token.
Tokens Merged(const std::vector<WrittenToken>& written)
{
    Tokens tokens;
    for (const WrittenToken& t : written) {
        if (t.distance != 0)
            tokens.emplace_back(t.length, t.distance);
        else if (!tokens.empty() && tokens.back().second == 0)
            ++tokens.back().first;
        else
            tokens.emplace_back(1, 0);
    }
    return tokens;
}

// The bytes written tokens produce.
std::string Produced(const std::vector<WrittenToken>& written)
{
    std::string out;
    for (const WrittenToken& t : written) {
        if (t.distance == 0)
            out.push_back(static_cast<char>(t.length));
        else
            for (uint32_t i = 0; i < t.length; ++i)
                out.push_back(out[out.size() - t.distance]);
    }
    return out;
}

struct Reading {
    bool read = false;
    DeflateParse parse;
    std::string bytes;
};

// Reads a stream from a guarded copy, inflating it and not: both readings agree.
Reading ReadGuarded(const std::string& stream, uint64_t size)
{
    const GuardedCopy copy(stream);
    Reading r;
    r.read = ReadDeflateParse(copy.view(), size, r.parse, &r.bytes);
    DeflateParse alone;
    EXPECT_EQ(ReadDeflateParse(copy.view(), size, alone), r.read);
    if (r.read) {
        EXPECT_EQ(TokensOf(alone), TokensOf(r.parse));
        EXPECT_EQ(alone.storedBytes, r.parse.storedBytes);
    }
    return r;
}

// The stream read to exactly the content, with a parse that plays back to it, literal runs
// whole; and every stream cut short refused (near its start and its end, at every byte).
void ExpectReadsTo(const std::string& stream, const std::string& content)
{
    const Reading r = ReadGuarded(stream, content.size());
    ASSERT_TRUE(r.read);
    EXPECT_EQ(r.parse.size, content.size());
    EXPECT_TRUE(r.bytes == content) << "the inflated bytes differ";
    std::string played;
    for (size_t k = 0; k < r.parse.tokens.size(); ++k) {
        const DeflateToken& t = r.parse.tokens[k];
        ASSERT_GT(t.length, 0u);
        ASSERT_LE(t.distance, played.size());
        if (k > 0)
            ASSERT_FALSE(t.distance == 0 && r.parse.tokens[k - 1].distance == 0) << "a literal run split at token " << k;
        if (t.distance == 0)
            played.append(content, played.size(), t.length);
        else
            for (uint32_t i = 0; i < t.length; ++i)
                played.push_back(played[played.size() - t.distance]);
    }
    EXPECT_TRUE(played == content) << "the parse plays back to other bytes";
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        if (cut == 40 && stream.size() > 80)
            cut = stream.size() - 40;
        EXPECT_FALSE(ReadGuarded(stream.substr(0, cut), content.size()).read) << "cut at " << cut;
    }
}

std::string Xml(size_t rows, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet><sheetData>)";
    for (size_t r = 1; r <= rows; ++r) {
        const std::string row = std::to_string(r);
        s += "<row r=\"" + row + "\"><c r=\"A" + row + "\"><v>" + std::to_string(rng() % 100000) + "</v></c>";
        if (rng() % 3 == 0)
            s += "<c r=\"B" + row + "\" t=\"s\"><v>" + std::to_string(rng() % 300) + "</v></c>";
        s += "</row>";
    }
    return s + "</sheetData></worksheet>";
}

TEST(DeflateTokens, EveryKindOfStreamInflatesToItsContentWithinItsBytes)
{
    std::mt19937 rng(11);
    std::string random(20000, '\0');
    for (char& c : random)
        c = static_cast<char>(rng());
    const std::string xml = Xml(3000, 1);
    // Stored bytes, then copies of one byte far back and near, then XML.
    const std::string mixed = random + std::string(100000, 'a') + xml.substr(0, 20000) + std::string(1000, 'b') + xml;
    struct Case {
        std::string name;
        std::string content;
        int level;
        int strategy;
    };
    std::vector<Case> cases = {{"empty", "", 6, Z_DEFAULT_STRATEGY},
                               {"no stored bytes", "", 0, Z_DEFAULT_STRATEGY},
                               {"one stored byte", "x", 0, Z_DEFAULT_STRATEGY}};
    for (int level : {0, 1, 6, 9})
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE})
            for (const std::string* content : {&xml, &mixed})
                cases.push_back({"level " + std::to_string(level) + ", strategy " + std::to_string(strategy)
                                     + (content == &xml ? ", XML" : ", mixed"),
                                 *content, level, strategy});
    // Contents whose end lies within the output's last few hundred bytes, where copies are made
    // exactly, or within the stream's last bytes, where bits are taken a byte at a time.
    for (size_t size = 1; size < 700; size += size < 40 ? 1 : 13)
        cases.push_back({"the first " + std::to_string(size) + " bytes", xml.substr(0, size), 6, Z_DEFAULT_STRATEGY});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectReadsTo(RawDeflate(c.content, c.level, c.strategy), c.content);
    }
}

// Stored blocks that begin within the stream's last bytes, after a block with codes: their
// bytes are where the header's bits end, however near the end that is.
TEST(DeflateTokens, StoredBlocksAtTheStreamsEndAreReadWhereTheyBegin)
{
    std::vector<WrittenToken> tokens;
    for (char c : std::string("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"))
        tokens.push_back({static_cast<unsigned char>(c), 0});
    tokens.push_back({12, 30});
    for (const std::string& stored : {std::string(), std::string("a"), std::string("abc"), std::string(7, 'z'), std::string(20, 'y')}) {
        SCOPED_TRACE(stored.size());
        DeflateStreamWriter writer;
        writer.fixedBlock(tokens, false);
        writer.storedBlock(stored, true);
        const std::string stream = writer.finish();
        const std::string content = Produced(tokens) + stored;
        ASSERT_EQ(RawInflate(stream), content);
        ExpectReadsTo(stream, content);
        EXPECT_EQ(ReadGuarded(stream, content.size()).parse.storedBytes, stored.size());
    }
}

// A literal/length code with codes of 1-9 bits and, past the first lookup's 10 bits, two groups
// of longer codes: two of 11 bits under one 10-bit prefix, and one each of 11, 12, 13 and 14
// and two of 15 bits under the other. The distance code runs from 1 to 15 bits. The code is
// complete, as zlib requires.
struct LongCodes {
    std::vector<uint8_t> literalBits = std::vector<uint8_t>(286, 0);
    std::vector<uint8_t> distanceBits = std::vector<uint8_t>(30, 0);
    const std::string shortLiterals = "<c>v/r123";
    LongCodes()
    {
        for (size_t i = 0; i < shortLiterals.size(); ++i)
            literalBits[static_cast<unsigned char>(shortLiterals[i])] = static_cast<uint8_t>(i + 1);
        literalBits['x'] = literalBits['y'] = literalBits[265] = 11; // 265: lengths 11-12
        literalBits['z'] = 12;
        literalBits[257] = 13; // length 3
        literalBits[270] = 14; // lengths 23-26
        literalBits[256] = literalBits[284] = 15; // 284: lengths 227-257
        distanceBits[0] = distanceBits[1] = 15;
        for (int code = 2; code < 16; ++code)
            distanceBits[code] = static_cast<uint8_t>(16 - code);
    }
};

// Tokens of every symbol these codes have, at random: literals and copies of each length code
// and each distance code with a code.
std::vector<WrittenToken> RandomTokens(const LongCodes& codes, size_t count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string literals;
    for (char c : codes.shortLiterals + "xyz")
        if (codes.literalBits[static_cast<unsigned char>(c)] != 0)
            literals += c;
    std::vector<std::pair<uint32_t, uint32_t>> lengths;
    for (const auto& [symbol, shortest, longest] : {std::tuple{257, 3u, 3u}, {265, 11u, 12u}, {270, 23u, 26u}, {284, 227u, 257u}})
        if (codes.literalBits[symbol] != 0)
            lengths.emplace_back(shortest, longest);
    const std::pair<uint32_t, uint32_t> distances[] = {{1, 1},   {2, 2},   {3, 3},     {4, 4},    {5, 6},    {7, 8},
                                                       {9, 12},  {13, 16}, {17, 24},   {25, 32},  {33, 48},  {49, 64},
                                                       {65, 96}, {97, 128}, {129, 192}, {193, 256}};
    std::vector<WrittenToken> tokens;
    uint64_t produced = 0;
    while (tokens.size() < count) {
        if (produced < 256 || rng() % 2 == 0) {
            tokens.push_back({static_cast<unsigned char>(literals[rng() % literals.size()]), 0});
            ++produced;
            continue;
        }
        const auto [shortest, longest] = lengths[rng() % lengths.size()];
        const auto [nearest, farthest] = distances[rng() % std::size(distances)];
        const uint32_t length = shortest + static_cast<uint32_t>(rng() % (longest - shortest + 1));
        tokens.push_back({length, nearest + static_cast<uint32_t>(rng() % (farthest - nearest + 1))});
        produced += length;
    }
    return tokens;
}

TEST(DeflateTokens, CodesLongerThanTheFirstLookupAreRead)
{
    const LongCodes codes;
    const std::vector<WrittenToken> first = RandomTokens(codes, 6000, 1);
    // A second block with the fixed code, its literals going on from the first block's.
    std::vector<WrittenToken> second = {{'q', 0}, {'q', 0}, {4, 1}};
    for (int i = 0; i < 40; ++i)
        second.push_back({static_cast<uint32_t>('a' + i % 26), 0});
    std::vector<WrittenToken> whole = first;
    whole.push_back({'x', 0});
    whole.insert(whole.end(), second.begin(), second.end());
    std::vector<WrittenToken> firstBlock = first;
    firstBlock.push_back({'x', 0});

    DeflateStreamWriter writer;
    writer.dynamicBlock(codes.literalBits, codes.distanceBits, firstBlock, false);
    writer.fixedBlock(second, true);
    const std::string stream = writer.finish();
    const std::string content = Produced(whole);
    ASSERT_EQ(RawInflate(stream), content) << "zlib reads the stream as written";
    ExpectReadsTo(stream, content);
    EXPECT_EQ(TokensOf(ReadGuarded(stream, content.size()).parse), Merged(whole));
}

// A code without its last code, which is accepted (an incomplete code), and that code refused
// where it is read, far from the stream's end and at it: a 15-bit one (284's), in a subtable,
// and a 10-bit one (265's in a code of at most 10 bits), in the first table. Each stream is
// read right after one with the complete code and otherwise the same bits, so that a table
// entry left over from that code would read it. With one more code, the codes over-subscribe,
// which is refused.
TEST(DeflateTokens, ACodeTheTableLacksIsRefusedWhereItIsRead)
{
    LongCodes shortCodes; // literals of 1-8 bits and four codes of 10
    for (int symbol : std::initializer_list<int>{'3', 'y', 'z', 270, 284})
        shortCodes.literalBits[symbol] = 0;
    for (int symbol : std::initializer_list<int>{'x', 256, 257, 265})
        shortCodes.literalBits[symbol] = 10;
    struct Case {
        const char* name;
        LongCodes complete;
        int lacking;
        uint32_t code; // the lacking symbol's code in the complete code, as written: all ones
        int bits;
        WrittenToken copy; // one with that symbol
    };
    const Case cases[] = {{"a 15-bit code", LongCodes(), 284, 0x7fff, 15, {240, 100}},
                          {"a 10-bit code", shortCodes, 265, 0x3ff, 10, {12, 100}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LongCodes lacking = c.complete;
        lacking.literalBits[c.lacking] = 0;
        std::vector<WrittenToken> tokens = RandomTokens(lacking, 3000, 2);
        {
            DeflateStreamWriter writer;
            writer.dynamicBlock(lacking.literalBits, lacking.distanceBits, tokens, true);
            ExpectReadsTo(writer.finish(), Produced(tokens));
        }
        for (size_t at : {size_t{1000}, tokens.size()}) {
            SCOPED_TRACE(at);
            const std::vector<WrittenToken> before(tokens.begin(), tokens.begin() + static_cast<long>(at));
            const std::vector<WrittenToken> after(tokens.begin() + static_cast<long>(at), tokens.end());
            std::vector<WrittenToken> with = before;
            with.push_back(c.copy);
            with.insert(with.end(), after.begin(), after.end());
            const std::string content = Produced(with);
            DeflateStreamWriter full;
            full.dynamicBlock(c.complete.literalBits, c.complete.distanceBits, with, true);
            ASSERT_TRUE(ReadGuarded(full.finish(), content.size()).read);

            DeflateStreamWriter writer;
            writer.beginDynamicBlock(lacking.literalBits, lacking.distanceBits, true);
            writer.write(before);
            writer.rawBits(c.code, c.bits);
            writer.write({c.copy}); // the rest of the copy: its symbol has no code here, no bits
            writer.write(after);
            writer.endBlock();
            EXPECT_FALSE(ReadGuarded(writer.finish(), content.size()).read);
        }
        LongCodes over = c.complete;
        over.literalBits['w'] = static_cast<uint8_t>(c.bits);
        DeflateStreamWriter writer;
        writer.dynamicBlock(over.literalBits, over.distanceBits, {{'w', 0}}, true);
        EXPECT_FALSE(ReadGuarded(writer.finish(), 1).read);
    }
}

// A copy of each distance and length after 300 literals: followed by 400 more literals (far from
// the output's end, where the copy is made in wide steps whose spill the literals overwrite) and
// as the last token (where it is made exactly).
TEST(DeflateTokens, CopiesOfEveryDistanceAndLengthProduceTheirBytes)
{
    std::mt19937 rng(5);
    std::vector<WrittenToken> head, tail;
    for (int i = 0; i < 300; ++i)
        head.push_back({static_cast<uint32_t>('a' + rng() % 26), 0});
    for (int i = 0; i < 400; ++i)
        tail.push_back({static_cast<uint32_t>('A' + rng() % 26), 0});
    for (uint32_t distance : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 258, 300})
        for (uint32_t length : {3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 257, 258})
            for (bool last : {false, true}) {
                SCOPED_TRACE(std::to_string(distance) + " back, " + std::to_string(length) + (last ? " at the end" : ""));
                std::vector<WrittenToken> tokens = head;
                tokens.push_back({length, distance});
                if (!last)
                    tokens.insert(tokens.end(), tail.begin(), tail.end());
                DeflateStreamWriter writer;
                writer.fixedBlock(tokens, true);
                const std::string stream = writer.finish();
                const std::string content = Produced(tokens);
                ASSERT_EQ(RawInflate(stream), content);
                const Reading r = ReadGuarded(stream, content.size());
                ASSERT_TRUE(r.read);
                EXPECT_TRUE(r.bytes == content);
                EXPECT_EQ(TokensOf(r.parse), Merged(tokens));
            }
}

// A copy from before the output's start is refused, far from the stream's end and near it.
TEST(DeflateTokens, ACopyFromBeforeTheStartIsRefused)
{
    std::vector<WrittenToken> literals;
    for (int i = 0; i < 600; ++i)
        literals.push_back({static_cast<uint32_t>('a' + i % 26), 0});
    for (size_t at : {size_t{0}, size_t{5}, size_t{300}, size_t{600}}) {
        SCOPED_TRACE(at);
        std::vector<WrittenToken> tokens(literals.begin(), literals.begin() + static_cast<long>(at));
        tokens.push_back({3, static_cast<uint32_t>(at + 1)});
        tokens.insert(tokens.end(), literals.begin() + static_cast<long>(at), literals.end());
        DeflateStreamWriter writer;
        writer.fixedBlock(tokens, true);
        EXPECT_FALSE(ReadGuarded(writer.finish(), literals.size() + 3).read);
        // One byte nearer it is read.
        tokens[at].distance = static_cast<uint32_t>(at);
        if (at > 0) {
            DeflateStreamWriter near;
            near.fixedBlock(tokens, true);
            EXPECT_TRUE(ReadGuarded(near.finish(), literals.size() + 3).read);
        }
    }
}

} // namespace
