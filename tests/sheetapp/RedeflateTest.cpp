// Compressing a rewritten part with its source's own parse: the parse is read exactly from every
// kind of stream zlib writes, the stream made from it inflates (through zlib, not our own
// check) to the edited bytes whatever the edits, with rewritten cells within 1% of zlib's level
// 6, and edits that cannot describe the content are refused, as are copies the block writer
// cannot write. Through the engine, a sheet whose source was stored without compression gets
// compressed afresh.
#include "sheetapp/Application.h"
#include "sheetapp/native/DeflateBlockWriter.h"
#include "sheetapp/native/DeflateTokens.h"
#include "sheetapp/native/Redeflate.h"
#include "sheetapp/native/ZipPackage.h"
#include "support/PartEdits.h"
#include "support/RawDeflate.h"
#include "support/TestWorkbook.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <thread>

using namespace testing_support;
using sheetapp::native::DeflateParse;
using sheetapp::native::PartEdit;
using sheetapp::native::ReadDeflateParse;
using sheetapp::native::RedeflateEdited;
namespace fs = std::filesystem;

namespace {

// Worksheet XML with shared strings, numbers and text formulas, "alpha" in some of them.
std::string SheetXml(size_t rows, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
    for (size_t r = 1; r <= rows; ++r) {
        const std::string row = std::to_string(r);
        s += "<row r=\"" + row + "\">";
        s += "<c r=\"A" + row + "\"><v>" + std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100) + "</v></c>";
        s += "<c r=\"B" + row + "\" t=\"s\"><v>" + std::to_string(rng() % 300) + "</v></c>";
        if (rng() % 4 == 0)
            s += "<c r=\"C" + row + "\" t=\"str\"><f>\"alpha \"&amp;B" + row + "</f><v>alpha " + row + "</v></c>";
        s += "</row>";
    }
    return s + "</sheetData></worksheet>";
}

// Plays a parse back: literals come from the content itself, copies from what was produced. A
// parse read wrongly (a length, a distance, a block boundary) gives other bytes.
std::string PlayBack(const DeflateParse& parse, const std::string& content)
{
    std::string out;
    for (const auto& t : parse.tokens) {
        if (t.distance == 0) {
            out.append(content, out.size(), t.length);
            continue;
        }
        for (uint32_t i = 0; i < t.length; ++i)
            out.push_back(out[out.size() - t.distance]);
    }
    return out;
}

TEST(Redeflate, ReadsTheParseOfEveryKindOfStream)
{
    std::mt19937 rng(7);
    std::string random(70000, '\0');
    for (char& c : random)
        c = static_cast<char>(rng());
    const std::string xml = SheetXml(3000, 1);
    struct Case {
        const char* name;
        std::string content;
        int level;
        int strategy;
    };
    const Case cases[] = {
        {"empty", "", 6, Z_DEFAULT_STRATEGY},
        {"one byte", "x", 6, Z_DEFAULT_STRATEGY},
        {"stored blocks", xml, 0, Z_DEFAULT_STRATEGY},
        {"fastest", xml, 1, Z_DEFAULT_STRATEGY},
        {"default", xml, 6, Z_DEFAULT_STRATEGY},
        {"best", xml, 9, Z_DEFAULT_STRATEGY},
        {"fixed codes", xml, 6, Z_FIXED},
        {"Huffman only", xml, 6, Z_HUFFMAN_ONLY},
        {"runs only", xml, 6, Z_RLE},
        {"incompressible", random, 6, Z_DEFAULT_STRATEGY},
        {"long runs", std::string(300000, 'a') + xml.substr(0, 5000) + std::string(1000, 'b'), 9, Z_DEFAULT_STRATEGY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = RawDeflate(c.content, c.level, c.strategy);
        DeflateParse parse;
        ASSERT_TRUE(ReadDeflateParse(stream, c.content.size(), parse));
        EXPECT_EQ(parse.size, c.content.size());
        EXPECT_EQ(PlayBack(parse, c.content), c.content);
        EXPECT_EQ(parse.storedBytes > 0, c.level == 0 || c.content == random);
        // The size the caller expects is part of what is checked.
        EXPECT_FALSE(ReadDeflateParse(stream, c.content.size() + 1, parse));
        // Every stream cut short is refused.
        for (size_t cut : {size_t{0}, stream.size() / 2, stream.size() - 1})
            if (cut < stream.size())
                EXPECT_FALSE(ReadDeflateParse(std::string_view(stream).substr(0, cut), c.content.size(), parse)) << cut;
    }
}

TEST(Redeflate, DamagedStreamsAreRefusedOrReadToTheirLength)
{
    const std::string xml = SheetXml(400, 2);
    const std::string stream = RawDeflate(xml, 6);
    std::mt19937 rng(3);
    size_t refused = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string damaged = stream;
        damaged[rng() % damaged.size()] ^= static_cast<char>(1 << (rng() % 8));
        DeflateParse parse;
        if (!ReadDeflateParse(damaged, xml.size(), parse)) {
            ++refused;
            continue;
        }
        EXPECT_EQ(parse.size, xml.size());
        uint64_t produced = 0;
        for (const auto& t : parse.tokens) {
            ASSERT_LE(t.distance, produced);
            produced += t.length;
        }
    }
    EXPECT_GT(refused, 500u) << "most damage is noticed";
}

// A stream that ends inside a block's header or a symbol is refused without reading memory past
// its last byte. Each is read from a buffer of exactly its size, on a thread of its own after a
// read of a quarter of its size (after which a copy whose buffer grows by doubling has no room to
// spare either), so that AddressSanitizer sees a read beyond it. The streams: stored bytes and
// then the first bytes of a header that announces all 19 code length codes, and a stream with
// codes of its own cut at every length through its header and near its end.
TEST(Redeflate, AStreamEndingInsideAHeaderIsRefusedWithinItsBytes)
{
    struct Case {
        std::string stream;
        uint64_t size;
    };
    std::vector<Case> cases;
    std::string stored("\x00\x80\x01\x7f\xfe", 5); // a stored block of 384 bytes, not the last
    stored += std::string(384, 'x');
    stored += "\x05\xe0\x01"; // the last block: codes of its own, 19 code length codes
    cases.push_back({stored, 384});
    const std::string xml = SheetXml(200, 10);
    const std::string whole = RawDeflate(xml, 6);
    ASSERT_GT(whole.size(), 200u);
    for (size_t cut = 0; cut < 64; ++cut)
        cases.push_back({whole.substr(0, cut), xml.size()});
    for (size_t cut = whole.size() - 16; cut < whole.size(); ++cut)
        cases.push_back({whole.substr(0, cut), xml.size()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream.size());
        bool read = true;
        std::thread([&] {
            DeflateParse parse;
            const std::vector<char> quarter((c.stream.size() + 8) / 4, '\xff');
            ReadDeflateParse(std::string_view(quarter.data(), quarter.size()), 0, parse);
            const std::vector<char> exact(c.stream.begin(), c.stream.end());
            read = ReadDeflateParse(std::string_view(exact.data(), exact.size()), c.size, parse);
        }).join();
        EXPECT_FALSE(read);
    }
}

// Every occurrence of find, replaced as the editor replaces it: the whole cell around it.
std::vector<Edit> CellEdits(const std::string& xml, const std::string& find, const std::string& by)
{
    std::vector<Edit> edits;
    for (size_t at = xml.find(find); at != std::string::npos; at = xml.find(find, at + 1)) {
        const size_t begin = xml.rfind("<c ", at), end = xml.find("</c>", at) + 4;
        if (!edits.empty() && edits.back().at + edits.back().removed > begin)
            continue; // a second hit in the same cell
        std::string cell = xml.substr(begin, end - begin);
        for (size_t p = cell.find(find); p != std::string::npos; p = cell.find(find, p + by.size()))
            cell.replace(p, find.size(), by);
        edits.push_back({begin, end - begin, cell});
    }
    return edits;
}

TEST(Redeflate, TheStreamInflatesToTheEditedBytesAtAboutZlibsSize)
{
    const std::string xml = SheetXml(2000, 4);
    struct Case {
        const char* name;
        std::vector<Edit> edits;
        // Against zlib level 6 of the same bytes. Cells rewritten keep the original's parse;
        // bytes cut out of the middle of references leave fewer matches to keep.
        double mostSize = 1.01;
    };
    // Where one of the original's last references begins: the rest cut off from there leaves a
    // copied run that ends exactly where the original's parse goes on.
    size_t cutAt = 0;
    {
        DeflateParse whole;
        EXPECT_TRUE(ReadDeflateParse(RawDeflate(xml, 6), xml.size(), whole));
        size_t at = 0;
        for (size_t k = 0; k + 10 < whole.tokens.size(); ++k)
            at += whole.tokens[k].length;
        cutAt = at;
    }
    std::vector<Edit> everyFiveHundred;
    for (size_t at = 1000; at + 10 < xml.size(); at += 500)
        everyFiveHundred.push_back({at, 3, "#"});
    std::vector<Edit> everyByte;
    for (size_t at = 0; at < 3000; ++at)
        everyByte.push_back({at, 1, std::string(1, static_cast<char>(xml[at] ^ 1))});
    const Case cases[] = {
        {"no edit", {}},
        {"same length, every cell", CellEdits(xml, "alpha", "omega")},
        {"longer, every cell", CellEdits(xml, "alpha", "alphabet soup")},
        {"shorter, every cell", CellEdits(xml, "alpha", "a")},
        {"removed, every cell", CellEdits(xml, "alpha", "")},
        {"at the very start", {{0, 5, "<?XML"}}},
        {"at the very end", {{xml.size() - 12, 12, "</worksheet>\n"}}},
        {"the end cut off where a reference began", {{40000, 5, "#"}, {cutAt, xml.size() - cutAt, ""}}},
        {"inserted only", {{100, 0, "<!-- a comment -->"}, {50000, 0, "x"}}},
        {"the whole content replaced", {{0, xml.size(), SheetXml(1000, 5)}}, 1.3},
        {"a large part removed", {{2000, 40000, ""}}, 1.05},
        {"every five hundred bytes", everyFiveHundred, 1.05},
        {"every byte of the head", everyByte, 1.1},
        {"an edit far longer than the window", {{30000, 10, std::string(70000, 'z')}}, 1.05},
    };
    const std::string stream = RawDeflate(xml, 6);
    DeflateParse parse;
    ASSERT_TRUE(ReadDeflateParse(stream, xml.size(), parse));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [edited, edits] = ApplyEdits(xml, c.edits);
        std::string out = "kept";
        ASSERT_TRUE(RedeflateEdited(xml, parse, edited, edits, out));
        ASSERT_EQ(out.substr(0, 4), "kept") << "appended, not replaced";
        EXPECT_EQ(RawInflate(out.substr(4)), edited);
        const double ratio = static_cast<double>(out.size() - 4) / static_cast<double>(RawDeflate(edited, 6).size());
        EXPECT_LT(ratio, c.mostSize);
    }
}

// Contents too small for a code of their own (the fixed code is smaller) and contents that do not
// compress (stored blocks are smaller) take those forms and still inflate to the edited bytes.
TEST(Redeflate, SmallAndIncompressibleContentsTakeTheirOwnBlockForms)
{
    std::mt19937 rng(9);
    std::string random(200000, '\0');
    for (char& c : random)
        c = static_cast<char>(rng());
    const std::string contents[] = {"", "a", "<c r=\"A1\"><v>1</v></c>", SheetXml(3, 8), random};
    for (const std::string& original : contents) {
        SCOPED_TRACE(original.size());
        DeflateParse parse;
        ASSERT_TRUE(ReadDeflateParse(RawDeflate(original, 6), original.size(), parse));
        std::vector<Edit> edits = {{original.size() / 2, std::min<size_t>(original.size() / 2, 2), "xyz"}};
        const auto [edited, parts] = ApplyEdits(original, edits);
        std::string out;
        ASSERT_TRUE(RedeflateEdited(original, parse, edited, parts, out));
        EXPECT_EQ(RawInflate(out), edited);
        EXPECT_LT(out.size(), edited.size() + edited.size() / 100 + 16) << "no larger than stored bytes";
    }
}

// Edits that cannot describe the content are refused. Edits that describe it wrongly (bytes
// said to be copied that are not the original's) either give a stream of the content or are
// refused when the stream made is checked: never a stream of other bytes.
TEST(Redeflate, EditsAreCheckedAgainstTheContent)
{
    const std::string xml = SheetXml(300, 6);
    DeflateParse parse;
    ASSERT_TRUE(ReadDeflateParse(RawDeflate(xml, 6), xml.size(), parse));
    auto [edited, edits] = ApplyEdits(xml, CellEdits(xml, "alpha", "omega"));
    ASSERT_GE(edits.size(), 2u);
    struct Case {
        const char* name;
        std::string content;
        std::vector<PartEdit> edits;
        bool refused; // else either outcome, but a stream made inflates to the content
    };
    std::vector<PartEdit> outOfOrder = edits;
    std::swap(outOfOrder[0], outOfOrder[1]);
    std::vector<PartEdit> pastTheEnd = edits;
    pastTheEnd.back().oldEnd = xml.size() + 1;
    std::string otherBytes = edited;
    for (size_t at = 10; at < otherBytes.size(); at += 997)
        otherBytes[at] = '!'; // bytes said to be copied that are not the original's
    const Case cases[] = {
        {"edits out of order", edited, outOfOrder, true},
        {"an edit beyond the original", edited, pastTheEnd, true},
        {"content cut short", edited.substr(0, edited.size() - 1), edits, true},
        {"an edit left out", edited, std::vector<PartEdit>(edits.begin() + 1, edits.end()), false},
        {"copied bytes changed", otherBytes, edits, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "kept";
        const bool made = RedeflateEdited(xml, parse, c.content, c.edits, out);
        if (c.refused)
            EXPECT_FALSE(made);
        if (made)
            EXPECT_EQ(RawInflate(out.substr(4)), c.content);
        else
            EXPECT_EQ(out, "kept");
    }
}

// The block writer takes only copies deflate can say: 3 to 258 bytes from at most 32768 bytes
// back. Any other is refused, and the writer says so.
TEST(Redeflate, TheBlockWriterRefusesCopiesDeflateCannotSay)
{
    const std::string content(40000, 'a');
    struct Case {
        const char* name;
        uint32_t length, distance;
        bool taken;
    };
    const Case cases[] = {
        {"the longest copy from the farthest place", 258, 32768, true},
        {"the shortest copy from the nearest place", 3, 1, true},
        {"one byte longer", 259, 1, false},
        {"one byte shorter", 2, 1, false},
        {"one byte further back", 3, 32769, false},
        {"from no distance", 3, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        sheetapp::native::DeflateBlockWriter writer(content, out);
        writer.literals(33000);
        writer.match(c.length, c.distance);
        EXPECT_EQ(writer.overran(), !c.taken);
        EXPECT_EQ(writer.position(), 33000 + (c.taken ? c.length : 0));
        if (!c.taken)
            continue;
        writer.literals(content.size() - writer.position());
        writer.finish();
        EXPECT_EQ(RawInflate(out), content);
    }
}

// A sheet whose source holds its bytes in deflate's stored blocks has no parse worth keeping:
// the result is compressed afresh, and a sheet deflated by zlib keeps about its source's size.
TEST(Redeflate, ASheetStoredUncompressedIsCompressedAfresh)
{
    TempDir dir;
    BookSpec spec;
    spec.withSharedStrings = false;
    std::string rows;
    for (int r = 1; r <= 2000; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>alpha "
                + std::to_string(r * 7919 % 1000) + "</t></is></c><c r=\"B" + std::to_string(r) + "\"><v>" + std::to_string(r * 31)
                + "</v></c></row>";
    spec.sheets.push_back({"Sheet1", rows});
    WriteWorkbook(dir / "made.xlsx", spec);
    const ZipParts parts = ReadParts(dir / "made.xlsx");
    for (const int level : {0, 9}) {
        SCOPED_TRACE(level);
        const fs::path in = dir / ("in" + std::to_string(level) + ".xlsx");
        const fs::path out = dir / ("out" + std::to_string(level) + ".xlsx");
        WriteDeflatedZip(in, parts, level);
        auto app = sheetapp::Application::create();
        auto book = app->workbooks().open(in);
        book.sheets().item(1).cells().replace("alpha", "omega", sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows, false,
                                              false, false);
        book.saveAs(out);
        const std::string sheet = ReadPart(out, "xl/worksheets/sheet1.xml");
        EXPECT_EQ(sheet.find("alpha"), std::string::npos);
        EXPECT_NE(sheet.find("omega 7"), std::string::npos);
        sheetapp::native::ZipReader source(in), result(out);
        const auto* before = source.find("xl/worksheets/sheet1.xml");
        const auto* after = result.find("xl/worksheets/sheet1.xml");
        const uint64_t zlib6 = RawDeflate(sheet, 6).size();
        EXPECT_LT(after->compressedSize, zlib6 * 105 / 100);
        if (level == 9)
            EXPECT_LT(after->compressedSize, before->compressedSize * 102 / 100);
    }
}

} // namespace
