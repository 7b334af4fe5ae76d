// Bad input: each refused with a message a user can act on, nothing written, source untouched.
#include "sheetapp/Application.h"
#include "support/TestWorkbook.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

BookSpec OneSheet()
{
    BookSpec spec;
    spec.sheets.push_back({"S", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>abc</t></is></c></row>)"});
    return spec;
}

// The workbook of OneSheet with one more entry of the given name after its own parts.
fs::path WithExtraEntry(const TempDir& d, const std::string& name)
{
    WriteWorkbook(d / "base.xlsx", OneSheet());
    ZipParts parts = ReadParts(d / "base.xlsx");
    parts.emplace_back(name, ReadPart(d / "base.xlsx", "xl/worksheets/sheet1.xml"));
    WriteStoredZip(d / "a.xlsx", parts);
    fs::remove(d / "base.xlsx");
    return d / "a.xlsx";
}

struct BadCase {
    const char* name;
    std::function<fs::path(const TempDir&)> make; // writes the fixture, returns its path
    const char* expectedWords;                      // the message holds this
};

std::ostream& operator<<(std::ostream& os, const BadCase& c) { return os << c.name; }

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, IsRefusedClearlyAndNothingIsWritten)
{
    TempDir dir;
    const fs::path path = GetParam().make(dir);
    const bool regular = fs::is_regular_file(path);
    const std::string before = regular ? FileBytes(path) : std::string();
    auto app = sheetapp::Application::create();
    try {
        auto book = app->workbooks().open(path);
        book.sheets().item(1).cells().replace("a", "b", sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows, true,
                                              false, false);
        book.saveAs(dir / "out.xlsx");
        FAIL() << "accepted";
    } catch (const sheetapp::Error& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().expectedWords), std::string::npos) << e.what();
        // In a run of hundreds of files, a report is only useful when it says which one it is.
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << "names the workbook: " << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "out.xlsx"));
    if (regular)
        EXPECT_EQ(FileBytes(path), before);
    size_t leftovers = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        leftovers += e.path().extension() == ".tmp";
    EXPECT_EQ(leftovers, 0u);
}

const std::vector<BadCase> kBadCases = {
    {"NotAZip", [](const TempDir& d) { WriteBytes(d / "a.xlsx", "just some text, not a workbook"); return d / "a.xlsx"; },
     "not a spreadsheet workbook"},
    {"Empty", [](const TempDir& d) { WriteBytes(d / "a.xlsx", ""); return d / "a.xlsx"; }, "not a spreadsheet workbook"},
    {"Truncated",
     [](const TempDir& d) {
         WriteWorkbook(d / "full.xlsx", OneSheet());
         const std::string all = FileBytes(d / "full.xlsx");
         WriteBytes(d / "a.xlsx", all.substr(0, all.size() / 2));
         fs::remove(d / "full.xlsx");
         return d / "a.xlsx";
     },
     "damaged"},
    {"CrcError",
     [](const TempDir& d) {
         WriteStoredZip(d / "a.xlsx",
                   {{"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
                    {"xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets/></workbook>"}});
         std::string all = FileBytes(d / "a.xlsx");
         all[all.find("<sheets/>") + 1] = 'S'; // stored bytes change, the recorded CRC does not
         WriteBytes(d / "a.xlsx", all);
         return d / "a.xlsx";
     },
     "checksum (CRC)"},
    {"CrcErrorInASheetNoPairReads", // copied unchanged into the result, so checked on the way
     [](const TempDir& d) {
         BookSpec spec = OneSheet();
         spec.sheets.push_back({"T", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>zzz</t></is></c></row>)"});
         WriteWorkbook(d / "base.xlsx", spec);
         WriteStoredZip(d / "a.xlsx", ReadParts(d / "base.xlsx"));
         fs::remove(d / "base.xlsx");
         std::string all = FileBytes(d / "a.xlsx");
         all[all.find("<t>zzz") + 3] = 'y'; // stored bytes change, the recorded CRC does not
         WriteBytes(d / "a.xlsx", all);
         return d / "a.xlsx";
     },
     "checksum (CRC)"},
    {"PasswordProtected",
     [](const TempDir& d) {
         std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
         ole.resize(512, '\0');
         for (const char c : std::string("EncryptedPackage")) {
             ole.push_back(c);
             ole.push_back('\0');
         }
         ole.resize(4096, '\0');
         WriteBytes(d / "a.xlsx", ole);
         return d / "a.xlsx";
     },
     "password-protected"},
    {"NoWorkbookPart", [](const TempDir& d) { WriteStoredZip(d / "a.xlsx", {{"readme.txt", "hello"}}); return d / "a.xlsx"; },
     "no workbook part"},
    {"MalformedXml",
     [](const TempDir& d) {
         BookSpec spec = OneSheet();
         spec.sheets[0].sheetData = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>abc</t></is></c>)"; // row left open
         WriteWorkbook(d / "a.xlsx", spec);
         return d / "a.xlsx";
     },
     "malformed"},
    {"Doctype",
     [](const TempDir& d) {
         WriteWorkbook(d / "base.xlsx", OneSheet());
         std::string sheet = ReadPart(d / "base.xlsx", "xl/worksheets/sheet1.xml");
         sheet.insert(sheet.find('\n') + 1, "<!DOCTYPE lol [<!ENTITY lol \"lol\">]>");
         std::vector<std::pair<std::string, std::string>> parts;
         for (const char* part : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels"})
             parts.emplace_back(part, ReadPart(d / "base.xlsx", part));
         parts.emplace_back("xl/worksheets/sheet1.xml", sheet);
         WriteStoredZip(d / "a.xlsx", parts);
         fs::remove(d / "base.xlsx");
         return d / "a.xlsx";
     },
     "DOCTYPE"},
    {"ZipBomb",
     [](const TempDir& d) {
         // A part that claims 3 GiB: no real workbook part comes near it.
         WriteWorkbook(d / "a.xlsx", OneSheet());
         std::string all = FileBytes(d / "a.xlsx");
         const std::string name = "xl/worksheets/sheet1.xml";
         const size_t central = all.rfind("PK\x01\x02" + std::string(), all.rfind(name));
         const uint32_t huge = 3u << 30;
         for (int i = 0; i < 4; ++i)
             all[central + 24 + i] = static_cast<char>((huge >> (8 * i)) & 0xFF); // uncompressed size
         WriteBytes(d / "a.xlsx", all);
         return d / "a.xlsx";
     },
     "zip bomb"},
    // One part twice: spreadsheet applications refuse the package, and an edit would reach only
    // one of the two. Names are the same also by letter case, and with "\" for "/".
    {"DuplicateEntry", [](const TempDir& d) { return WithExtraEntry(d, "xl/worksheets/sheet1.xml"); }, "twice"},
    {"DuplicateEntryByCase", [](const TempDir& d) { return WithExtraEntry(d, "XL/Worksheets/Sheet1.xml"); }, "twice"},
    {"DuplicateEntryWithBackslash", [](const TempDir& d) { return WithExtraEntry(d, "xl\\worksheets\\sheet1.xml"); },
     "twice"},
    {"NoContentTypes",
     [](const TempDir& d) {
         WriteWorkbook(d / "base.xlsx", OneSheet());
         ZipParts parts = ReadParts(d / "base.xlsx");
         std::erase_if(parts, [](const auto& p) { return p.first == "[Content_Types].xml"; });
         WriteStoredZip(d / "a.xlsx", parts);
         fs::remove(d / "base.xlsx");
         return d / "a.xlsx";
     },
     "no [Content_Types].xml"},
    {"Folder", [](const TempDir& d) { fs::create_directory(d / "a.xlsx"); return d / "a.xlsx"; }, "is a folder"},
    {"Device", [](const TempDir&) { return fs::path("/dev/null"); }, "not a regular file"},
};

INSTANTIATE_TEST_SUITE_P(Files, BadInput, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BadInputPermissions, UnreadableFileIsRefused)
{
    TempDir dir;
    WriteWorkbook(dir / "a.xlsx", OneSheet());
    fs::permissions(dir / "a.xlsx", fs::perms::none);
    auto refusedClearly = [&] {
        try {
            sheetapp::Application::create()->workbooks().open(dir / "a.xlsx");
            return false;
        } catch (const sheetapp::Error& e) {
            return std::string(e.what()).find("Permission denied") != std::string::npos;
        }
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(refusedClearly());
        return;
    }
    // Root reads every file: the open is tried by an unprivileged child instead.
    fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(refusedClearly() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "an unreadable workbook must be refused with the reason";
}

} // namespace
