// What other programs and other users can do to a workbook while it is read and saved: change
// the source, plant links in a shared output folder, leave temporaries of killed runs behind;
// and packages whose sizes sit in ZIP64 fields, which are valid and must open.
#include "sheetapp/Application.h"
#include "sheetapp/native/NativeWorkbook.h"
#include "sheetapp/native/SourceFile.h"
#include "support/TestWorkbook.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;
namespace fs = std::filesystem;
using sheetapp::native::SourceFile;

namespace {

std::string InlineRow(int row, const std::string& text)
{
    const std::string r = std::to_string(row);
    return "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>";
}

// Many rows of `filler`, then the row that a replacement of "world" changes: the editor reads
// far into the sheet before it meets the change.
BookSpec LongSheet(const std::string& filler, int rows = 3000)
{
    std::string data;
    for (int r = 1; r < rows; ++r)
        data += InlineRow(r, filler);
    data += InlineRow(rows, "hello world");
    BookSpec spec;
    spec.sheets.push_back({"S", data});
    return spec;
}

void ReplaceAndSave(const fs::path& source, const fs::path& target, const std::string& find = "world",
                    const std::string& replace = "there")
{
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(source);
    book.sheets().item(1).cells().replace(find, replace, sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows, true,
                                          false, false);
    book.saveAs(target);
}

std::vector<std::string> NamesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool HasTemporary(const fs::path& folder)
{
    for (const auto& name : NamesIn(folder))
        if (name.rfind(".velloran-", 0) == 0)
            return true;
    return false;
}

// Runs a hook whenever the engine starts reading a part, for the length of a test.
struct PartReadHook {
    explicit PartReadHook(std::function<void(const std::string&)> hook)
    {
        SourceFile::beforePartRead() = [hook = std::move(hook)](const SourceFile&, const std::string& part) { hook(part); };
    }
    ~PartReadHook() { SourceFile::beforePartRead() = nullptr; }
};

// Sets how many bytes of a workbook's sheets are kept inflated between the replace and the save,
// for the length of a test.
struct KeptSheetBytes {
    explicit KeptSheetBytes(uint64_t bytes) : saved(sheetapp::native::NativeWorkbook::keptSheetBytes())
    {
        sheetapp::native::NativeWorkbook::keptSheetBytes() = bytes;
    }
    ~KeptSheetBytes() { sheetapp::native::NativeWorkbook::keptSheetBytes() = saved; }
    uint64_t saved;
};

// --- another program changes the source between the open and the first changed cell ---------

struct SourceChange {
    const char* name;
    std::function<void(const TempDir&, const fs::path& source)> apply;
    bool refused; // written in place: the job must stop; renamed over: the open file is read on
};

std::ostream& operator<<(std::ostream& os, const SourceChange& c) { return os << c.name; }

class SourceChangedWhileEdited : public ::testing::TestWithParam<SourceChange> {};

TEST_P(SourceChangedWhileEdited, NeverGivesAResultOfTwoFiles)
{
    ::alarm(60); // the fault this guards against was an endless loop
    TempDir dir;
    const fs::path source = dir / "a.xlsx";
    WriteWorkbook(source, LongSheet("keep"));
    // An old modification time, so that any write shows in it whatever the clock's resolution.
    const timespec past[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), past, 0), 0);
    fs::copy_file(source, dir / "copy.xlsx");
    ReplaceAndSave(dir / "copy.xlsx", dir / "expected.xlsx");

    // The sheet is read at the save, not kept from the replace: the path taken by large sheets.
    const KeptSheetBytes none(0);
    auto app = sheetapp::Application::create();
    auto book = app->workbooks().open(source);
    book.sheets().item(1).cells().replace("world", "there", sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows, true,
                                          false, false);
    bool changed = false;
    PartReadHook hook([&](const std::string& part) {
        if (!changed && part == "xl/worksheets/sheet1.xml") { // the editor starts on the sheet
            changed = true;
            GetParam().apply(dir, source);
        }
    });
    std::string refusal;
    try {
        book.saveAs(dir / "out.xlsx");
    } catch (const sheetapp::Error& e) {
        refusal = e.what();
    }
    ::alarm(0);
    ASSERT_TRUE(changed);
    if (GetParam().refused) {
        EXPECT_NE(refusal.find(source.string() + " was changed by another program while it was being read"),
                  std::string::npos)
            << refusal;
        EXPECT_FALSE(fs::exists(dir / "out.xlsx"));
    } else {
        ASSERT_EQ(refusal, "");
        EXPECT_EQ(ReadPart(dir / "out.xlsx", "xl/worksheets/sheet1.xml"), ReadPart(dir / "expected.xlsx", "xl/worksheets/sheet1.xml"))
            << "the result is the edit of the file that was opened";
    }
    EXPECT_FALSE(HasTemporary(dir.path()));
}

void RenameOver(const TempDir& dir, const fs::path& source, const BookSpec& spec)
{
    WriteWorkbook(dir / "new.xlsx", spec);
    fs::rename(dir / "new.xlsx", source);
}

void WriteInPlace(const fs::path& source, const std::string& bytes)
{
    const int fd = ::open(source.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

const SourceChange kSourceChanges[] = {
    {"ShorterFileRenamedOver",
     [](const TempDir& d, const fs::path& s) { RenameOver(d, s, LongSheet("x", 3)); }, false},
    {"FileOfTheSameLengthRenamedOver",
     [](const TempDir& d, const fs::path& s) { RenameOver(d, s, LongSheet("KEEP")); }, false},
    {"ShorterFileWrittenInPlace",
     [](const TempDir& d, const fs::path& s) {
         WriteWorkbook(d / "new.xlsx", LongSheet("x", 3));
         WriteInPlace(s, FileBytes(d / "new.xlsx"));
     },
     true},
    {"SameSizeWrittenInPlace",
     [](const TempDir&, const fs::path& s) {
         std::string bytes = FileBytes(s);
         bytes[bytes.size() / 2] ^= 0x20;
         WriteInPlace(s, bytes);
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Race, SourceChangedWhileEdited, ::testing::ValuesIn(kSourceChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// --- ZIP64: valid packages whose sizes or offsets sit in ZIP64 extra fields ------------------

uint64_t Le(const std::string& s, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

void PutLe(std::string& s, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The package with its central directory rewritten as some writers do even for small files:
// the uncompressed size in a ZIP64 field (Info-ZIP's zip -fz), or both sizes and the offset of
// the local header (a writer that always uses ZIP64).
std::string WithZip64Fields(const std::string& zip, bool sizesAndOffset)
{
    const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    const uint64_t count = Le(zip, end + 10, 2);
    const size_t directory = Le(zip, end + 16, 4);
    std::string central;
    size_t p = directory;
    for (uint64_t i = 0; i < count; ++i) {
        const size_t name = Le(zip, p + 28, 2), extra = Le(zip, p + 30, 2), comment = Le(zip, p + 32, 2);
        std::string record = zip.substr(p, 46 + name);
        std::string values;
        for (const size_t field : {size_t{24}, size_t{20}, size_t{42}}) { // the order of the ZIP64 field
            if (field != 24 && !sizesAndOffset)
                continue;
            std::string eight(8, '\0');
            PutLe(eight, 0, Le(zip, p + field, 4), 8);
            values += eight;
            PutLe(record, field, 0xFFFFFFFF, 4);
        }
        std::string header(4, '\0');
        PutLe(header, 0, 0x0001, 2);
        PutLe(header, 2, values.size(), 2);
        record += header + values + zip.substr(p + 46 + name, extra + comment);
        PutLe(record, 30, extra + header.size() + values.size(), 2);
        PutLe(record, 6, 45, 2); // version needed to extract: ZIP64
        central += record;
        p += 46 + name + extra + comment;
    }
    std::string out = zip.substr(0, directory) + central + zip.substr(end);
    PutLe(out, directory + central.size() + 12, central.size(), 4);
    return out;
}

TEST(Zip64, PackagesWithZip64FieldsOpenAndAreReplaced)
{
    for (const bool sizesAndOffset : {false, true}) {
        TempDir dir;
        BookSpec spec;
        spec.sheets.push_back({"S", InlineRow(1, "hello world")});
        WriteWorkbook(dir / "plain.xlsx", spec);
        WriteBytes(dir / "a.xlsx", WithZip64Fields(FileBytes(dir / "plain.xlsx"), sizesAndOffset));
        ASSERT_NE(FileBytes(dir / "a.xlsx"), FileBytes(dir / "plain.xlsx"));
        ASSERT_NO_THROW(ReplaceAndSave(dir / "a.xlsx", dir / "out.xlsx")) << "sizes and offset: " << sizesAndOffset;
        EXPECT_NE(ReadPart(dir / "out.xlsx", "xl/worksheets/sheet1.xml").find("<t>hello there</t>"), std::string::npos);
        EXPECT_EQ(ReadPart(dir / "out.xlsx", "xl/workbook.xml"), ReadPart(dir / "plain.xlsx", "xl/workbook.xml"));
    }
}

// --- temporaries ------------------------------------------------------------------------------

TEST(Temporaries, LinksPlantedInTheOutputFolderAreNeverFollowed)
{
    TempDir dir;
    fs::create_directory(dir / "out");
    WriteBytes(dir / "victim.txt", "precious");
    // Every name the old counter scheme would have used for this process.
    for (int n = 0; n < 64; ++n)
        fs::create_symlink(dir / "victim.txt", dir / "out" / (".velloran-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp"));
    BookSpec spec;
    spec.sheets.push_back({"S", InlineRow(1, "hello world")});
    WriteWorkbook(dir / "a.xlsx", spec);
    std::vector<std::string> seen; // the temporary, as the save writes it
    PartReadHook hook([&](const std::string&) {
        for (const auto& e : fs::directory_iterator(dir / "out"))
            if (!fs::is_symlink(e.symlink_status()) && e.path().filename().string().rfind(".velloran-", 0) == 0)
                seen.push_back(e.path().filename().string());
    });
    ReplaceAndSave(dir / "a.xlsx", dir / "out" / "a.xlsx");
    EXPECT_EQ(FileBytes(dir / "victim.txt"), "precious");
    EXPECT_NE(ReadPart(dir / "out" / "a.xlsx", "xl/worksheets/sheet1.xml").find("hello there"), std::string::npos);
    ASSERT_FALSE(seen.empty());
    const std::regex unpredictable("\\.velloran-" + std::to_string(::getpid()) + "-[0-9a-f]{16}\\.tmp");
    EXPECT_TRUE(std::regex_match(seen.front(), unpredictable)) << seen.front();
    EXPECT_EQ(NamesIn(dir / "out").size(), 65u) << "the planted links and the result";
}

TEST(Temporaries, TheResultHasThePermissionsTheUmaskGivesANewFile)
{
    TempDir dir;
    BookSpec spec;
    spec.sheets.push_back({"S", InlineRow(1, "hello world")});
    WriteWorkbook(dir / "a.xlsx", spec);
    for (const mode_t mask : {0022, 0027, 0077}) {
        const mode_t old = ::umask(mask);
        ReplaceAndSave(dir / "a.xlsx", dir / "out.xlsx");
        ::umask(old);
        struct stat st{};
        ASSERT_EQ(::stat((dir / "out.xlsx").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
    }
}

TEST(Temporaries, ThoseOfEndedProcessesAreRemovedByTheNextSaveIntoTheirFolder)
{
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directory(out);
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string ended = ".velloran-" + std::to_string(child);
    WriteBytes(out / (ended + "-0123456789abcdef.tmp"), "left by a killed run");
    WriteBytes(out / (ended + "-1.tmp"), "left by an older version");
    WriteBytes(out / (ended + "-held.tmp"), "a save under way holds its lock");
    const int held = ::open((out / (ended + "-held.tmp")).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    WriteBytes(out / ".velloran-1-fresh.tmp", "a save between creating its file and locking it");
    WriteBytes(out / ".velloran-1-old.tmp", "an old one whose process id is in use again");
    const timespec past[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (out / ".velloran-1-old.tmp").c_str(), past, 0), 0);
    fs::create_symlink(dir / "elsewhere", out / (ended + "-link.tmp"));
    WriteBytes(out / "notes.tmp", "not ours");

    BookSpec spec;
    spec.sheets.push_back({"S", InlineRow(1, "hello world")});
    WriteWorkbook(dir / "a.xlsx", spec);
    ReplaceAndSave(dir / "a.xlsx", out / "a.xlsx");
    ::close(held);
    std::vector<std::string> kept{ended + "-held.tmp", ended + "-link.tmp", ".velloran-1-fresh.tmp", "a.xlsx", "notes.tmp"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(NamesIn(out), kept);
}

TEST(SaveErrors, NameTheTargetAndSayWhatHelps)
{
    TempDir dir;
    BookSpec spec;
    spec.sheets.push_back({"S", InlineRow(1, "hello world")});
    WriteWorkbook(dir / "a.xlsx", spec);
    const fs::path target = dir / "missing" / "a.xlsx";
    try {
        ReplaceAndSave(dir / "a.xlsx", target);
        FAIL() << "saved into a missing folder";
    } catch (const sheetapp::Error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("Cannot save " + target.string() + ": the folder does not exist"), std::string::npos) << what;
        EXPECT_EQ(what.find(".velloran-"), std::string::npos) << "the temporary file is no concern of the user: " << what;
    }
}

} // namespace
