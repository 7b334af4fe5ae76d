// The deflater of rewritten parts: whatever the size and however the bytes arrive, on the calling
// thread or on the helper threads, zlib's inflate and Python's zipfile give them back, the CRC and
// size are the part's, and a package with big and small rewritten parts reads back through the
// package reader (which checks every CRC).
#include "sheetapp/Application.h"
#include "sheetapp/Error.h"
#include "sheetapp/native/Deflater.h"
#include "sheetapp/native/Pipeline.h"
#include "sheetapp/native/TemporaryFile.h"
#include "sheetapp/native/ZipPackage.h"
#include "support/RawDeflate.h"
#include "support/TestWorkbook.h"

#include <gtest/gtest.h>

#include <random>

using namespace testing_support;
using sheetapp::native::Deflater;
using sheetapp::native::PartWriter;
namespace fs = std::filesystem;

namespace {

std::string Collect(const sheetapp::native::DeflatedPart& part)
{
    std::string bytes;
    part.data.forEachChunk([&](const char* d, size_t n) { bytes.append(d, n); });
    return bytes;
}

// Worksheet-like XML (compresses well) or random bytes (does not), of the given size.
std::string Content(size_t size, bool xml, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(size + 64);
    for (size_t r = 1; s.size() < size; ++r) {
        if (xml)
            s += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>"
                + std::to_string(rng() % 5000) + "</v></c></row>";
        else
            s.push_back(static_cast<char>(rng()));
    }
    s.resize(size);
    return s;
}

TEST(Deflater, EverySizeAndWritePatternInflatesBackWithItsCrc)
{
    constexpr size_t MiB = Deflater::kPieceBytes;
    struct Case {
        size_t size;
        bool xml;
        size_t write; // bytes per write
    };
    const Case cases[] = {
        {0, true, 1},           {1, true, 1},           {100, true, 7},          {MiB - 1, true, 65536},
        {MiB, true, MiB},       {MiB + 1, true, 4096},  {3 * MiB + 12345, true, 100000},
        {2 * MiB, false, 333333}, {MiB / 2, false, 1000}, {5 * MiB, true, 5 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + (c.xml ? " xml" : " random") + ", writes of " + std::to_string(c.write));
        const std::string input = Content(c.size, c.xml, static_cast<unsigned>(c.size));
        Deflater d;
        for (size_t off = 0; off < input.size(); off += c.write)
            d.write(std::string_view(input).substr(off, c.write));
        const auto part = d.finish();
        EXPECT_EQ(part.size, input.size());
        EXPECT_EQ(part.crc, crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())));
        const std::string deflated = Collect(part);
        EXPECT_EQ(deflated.size(), part.data.size());
        EXPECT_TRUE(RawInflate(deflated) == input);
        if (c.xml && c.size > 1000)
            EXPECT_LT(deflated.size(), input.size() / 5) << "worksheet XML should compress well";
    }
}

TEST(Deflater, OneDeflaterPerThreadAtATimeOrSeveralInterleaved)
{
    // Deflaters reuse per-thread buffers: two alive at once on one thread must not share them.
    const std::string a = Content(3 << 20, true, 1), b = Content(3 << 20, true, 2);
    Deflater first, second;
    for (size_t off = 0; off < a.size(); off += 70000) {
        first.write(std::string_view(a).substr(off, 70000));
        second.write(std::string_view(b).substr(off, 70000));
    }
    EXPECT_TRUE(RawInflate(Collect(first.finish())) == a);
    EXPECT_TRUE(RawInflate(Collect(second.finish())) == b);
}

// Every size around the pieces the deflater compresses independently, on the calling thread and
// on the helper threads, written into a package and read back by Python's zipfile and zlib.
TEST(Deflater, PartsInAPackageReadBackByPythonByteForByte)
{
    constexpr size_t P = Deflater::kPieceBytes;
    struct Case {
        const char* name;
        size_t size;
        bool xml;
    };
    const Case cases[] = {
        {"empty", 0, true},          {"tiny", 1, true},           {"small", 100, true},
        {"piece-less-one", P - 1, true}, {"one-piece", P, true},  {"piece-and-one", P + 1, true},
        {"two-pieces", 2 * P, true}, {"many-pieces", 5 * P + 12345, true},
        // Its compressed data outgrows the package writer's buffer before its header is completed.
        {"incompressible", 3 * P + 7, false},
    };
    TempDir dir;
    fs::create_directory(dir / "expected");
    {
        sheetapp::native::TemporaryFile file(dir / "parts.zip");
        sheetapp::native::ZipWriter writer(file);
        for (const auto& c : cases)
            for (const bool behind : {false, true}) {
                const std::string name = std::string(c.name) + (behind ? "-helpers" : "-caller");
                const std::string input = Content(c.size, c.xml, static_cast<unsigned>(c.size + behind));
                PartWriter out(behind ? sheetapp::native::kHelperThreadFloor : 0);
                for (size_t off = 0; off < input.size(); off += 77777)
                    out.write(std::string_view(input).substr(off, 77777));
                sheetapp::native::ZipEntry like;
                like.name = name;
                writer.addDeflated(like, out.finish());
                WriteBytes(dir / "expected" / name, input);
            }
        writer.close();
        file.commit();
    }
    std::string report;
    EXPECT_EQ(RunCommand(std::string("/usr/bin/python3 ") + VELLORAN_TEST_TOOLS + "/check_deflated_parts.py '"
                             + (dir / "parts.zip").string() + "' '" + (dir / "expected").string() + "' 2>&1",
                         &report),
              0)
        << report;
}

TEST(Deflater, APartAbandonedMidwayLeavesNothingForTheNext)
{
    // A rewrite that fails drops its writer; the buffers it used serve the next part.
    const std::string next = Content(300000, true, 7);
    for (const bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "on the helper threads" : "on the calling thread");
        const uint64_t expected = behind ? sheetapp::native::kHelperThreadFloor : 0;
        {
            PartWriter abandoned(expected);
            abandoned.write(Content(Deflater::kPieceBytes + 5000, true, 3));
        }
        PartWriter out(expected);
        out.write(next);
        EXPECT_TRUE(RawInflate(Collect(out.finish())) == next);
    }
}

TEST(Deflater, BigAndSmallRewrittenPartsReadBackThroughThePackageReader)
{
    TempDir dir;
    BookSpec spec;
    std::string big, small = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>alpha</t></is></c></row>)";
    for (int r = 1; r <= 60000; ++r) // about 4 MB of sheet XML
        big += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>alpha "
            + std::to_string(r) + "</t></is></c></row>";
    spec.sheets.push_back({"Big", big});
    spec.sheets.push_back({"Small", small});
    WriteWorkbook(dir / "in.xlsx", spec);
    {
        auto app = sheetapp::Application::create();
        auto book = app->workbooks().open(dir / "in.xlsx");
        for (long s = 1; s <= 2; ++s)
            book.sheets().item(s).cells().replace("alpha", "omega", sheetapp::LookAt::Part,
                                                  sheetapp::SearchOrder::ByRows, true, false, false);
        book.saveAs(dir / "out.xlsx");
    }
    auto expected = [](std::string xml) {
        for (size_t p = xml.find("alpha"); p != std::string::npos; p = xml.find("alpha", p))
            xml.replace(p, 5, "omega");
        return xml;
    };
    sheetapp::native::ZipReader in(dir / "in.xlsx"), out(dir / "out.xlsx");
    for (const char* part : {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"}) {
        const std::string before = in.readAll(*in.find(part));
        const std::string after = out.readAll(*out.find(part)); // checks size and CRC
        EXPECT_TRUE(after == expected(before)) << part;
    }
    // An independent reader checks every entry too.
    std::string report;
    EXPECT_EQ(RunCommand("unzip -tq '" + (dir / "out.xlsx").string() + "'", &report), 0) << report;
}

} // namespace
