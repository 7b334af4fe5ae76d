// Hostile and unusual packages, built by the test, through the engine: huge whitespace and texts,
// parts in UTF-16 or a single-byte encoding, rich text split to slip past the cell limit. Each is
// refused with a message that names the part, or edited correctly as an independent reader
// (openpyxl) sees it. Their memory is measured by bench/hostile_memory.sh, not here.
#include "sheetapp/Application.h"
#include "support/TestWorkbook.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSheet = "xl/worksheets/sheet1.xml";
constexpr const char* kStrings = "xl/sharedStrings.xml";

std::string Inline(const std::string& ref, const std::string& text)
{
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// A workbook of one sheet "S" holding row 1.
fs::path Book(const TempDir& dir, const std::string& row, std::vector<std::string> strings = {})
{
    BookSpec spec;
    spec.sharedStrings = std::move(strings);
    spec.sheets.push_back({"S", "<row r=\"1\">" + row + "</row>"});
    WriteWorkbook(dir / "base.xlsx", spec);
    return dir / "base.xlsx";
}

// The same package with some parts replaced.
fs::path With(const TempDir& dir, const fs::path& base, const std::map<std::string, std::string>& parts)
{
    ReplaceParts(base, dir / "in.xlsx", parts);
    return dir / "in.xlsx";
}

// A part rewritten: the UTF-8 declaration says enc, and f changes the rest.
std::string Declared(const fs::path& base, const std::string& part, const std::string& encoding,
                     const std::function<void(std::string&)>& f = {})
{
    std::string xml = ReadPart(base, part);
    const std::string utf8 = "encoding=\"UTF-8\"";
    xml.replace(xml.find(utf8), utf8.size(), "encoding=\"" + encoding + "\"");
    if (f)
        f(xml);
    return xml;
}

// ASCII XML as UTF-16LE, with or without a byte-order mark.
std::string Utf16(const std::string& ascii, bool bom)
{
    std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (const char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

std::string Utf16Part(const fs::path& base, const std::string& part, bool bom)
{
    return Utf16(Declared(base, part, "UTF-16"), bom);
}

struct HostileCase {
    const char* name;
    std::function<fs::path(const TempDir&)> make;
    std::string find, replace;
    std::string refusal;                       // words of a message naming the part, or "" when accepted
    std::map<std::string, std::string> cells; // what openpyxl reads in the result, when there is one
};

std::ostream& operator<<(std::ostream& os, const HostileCase& c) { return os << c.name; }

class HostilePackage : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostilePackage, IsRefusedNamingThePartOrEditedCorrectly)
{
    const HostileCase& c = GetParam();
    TempDir dir;
    const fs::path in = c.make(dir);
    const fs::path out = dir / "out.xlsx";
    // As the run does it: a failing Replace is reported and the others go on; a failing open or
    // save ends the workbook.
    std::vector<std::string> messages;
    try {
        auto book = sheetapp::Application::create()->workbooks().open(in);
        for (long s = 1; s <= book.sheets().count(); ++s) {
            try {
                book.sheets().item(s).cells().replace(c.find, c.replace, sheetapp::LookAt::Part,
                                                      sheetapp::SearchOrder::ByRows, true, false, false);
            } catch (const sheetapp::Error& e) {
                messages.push_back(e.what());
            }
        }
        book.saveAs(out);
    } catch (const sheetapp::Error& e) {
        messages.push_back(e.what());
    }
    std::string all;
    for (const auto& m : messages)
        all += m + "\n";
    if (c.refusal.empty())
        EXPECT_TRUE(messages.empty()) << all;
    else
        EXPECT_NE(all.find(c.refusal), std::string::npos) << "expected \"" << c.refusal << "\" in:\n" << all;
    if (c.cells.empty()) {
        EXPECT_FALSE(fs::exists(out));
        return;
    }
    ASSERT_TRUE(fs::exists(out)) << all;
    const auto values = CellValues(out);
    for (const auto& [cell, value] : c.cells) {
        ASSERT_TRUE(values.count(cell)) << cell;
        EXPECT_EQ(values.at(cell).substr(0, 200), value.substr(0, 200)) << cell;
        EXPECT_EQ(values.at(cell).size(), value.size()) << cell;
    }
}

const std::string kMiB(size_t(1) << 20, ' ');

const std::vector<HostileCase> kCases = {
    // Memory: text between elements is passed on; texts no application holds are refused.
    {"WhitespaceBetweenRows",
     [](const TempDir& d) {
         BookSpec spec;
         spec.sheets.push_back({"S", "<row r=\"1\">" + Inline("A1", "old") + "</row>" + std::string(8 << 20, ' ')
                                         + "<row r=\"2\">" + Inline("A2", "old") + "</row>"});
         WriteWorkbook(d / "in.xlsx", spec);
         return d / "in.xlsx";
     },
     "old", "new", "", {{"S!A1", "'new'"}, {"S!A2", "'new'"}}},
    {"WhitespaceBetweenSharedStrings",
     [](const TempDir& d) {
         return Book(d, R"(<c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)",
                     {"<si><t>old</t></si>" + std::string(8 << 20, '\n'), "<si><t>keep</t></si>"});
     },
     "old", "new", "", {{"S!A1", "'new'"}, {"S!B1", "'keep'"}}},
    {"HugeCellText", [](const TempDir& d) { return Book(d, Inline("A1", std::string(2 << 20, 'x') + "old")); },
     "old", "new", std::string("a cell in its part ") + kSheet + " holds more than 1 MiB",
     {{"S!A1", "'" + std::string(2 << 20, 'x') + "old'"}}},
    {"WhitespaceInsideACell",
     [](const TempDir& d) { return Book(d, "<c r=\"A1\" t=\"inlineStr\">" + kMiB + kMiB + "<is><t>old</t></is></c>"); },
     "old", "new", std::string("a cell in its part ") + kSheet + " holds more than 1 MiB", {{"S!A1", "'old'"}}},
    {"HugeSharedString",
     [](const TempDir& d) { return Book(d, R"(<c r="A1" t="s"><v>0</v></c>)", {"<si><t>" + std::string(2 << 20, 'x') + "</t></si>"}); },
     "x", "y", std::string("part ") + kStrings + " holds a string of more than 1 MiB", {}},
    {"HugeSharedStringInRuns",
     [](const TempDir& d) {
         const std::string run = "<r><t>" + std::string(700000, 'x') + "</t></r>";
         return Book(d, R"(<c r="A1" t="s"><v>0</v></c>)", {"<si>" + run + run + run + "</si>"});
     },
     "x", "y", std::string("part ") + kStrings + " holds a string of more than 1 MiB", {}},
    // A sheet too large to be kept inflated is read in pieces, and one piece may not pass 8 MiB.
    {"HugeComment",
     [](const TempDir& d) { return Book(d, Inline("A1", "old") + "<!--" + std::string(17 << 20, 'x') + "-->"); },
     "old", "new", std::string("part ") + kSheet + " holds a single piece of XML larger than 8 MiB", {}},
    // Encodings: UTF-16 parts are read, never rewritten; single-byte parts get character references.
    {"Utf16SharedStringsThatMustChange",
     [](const TempDir& d) {
         const fs::path base = Book(d, R"(<c r="A1" t="s"><v>0</v></c>)", {"<si><t>old</t></si>"});
         return With(d, base, {{kStrings, Utf16Part(base, kStrings, true)}});
     },
     "old", "new", std::string("part ") + kStrings + " is written in UTF-16", {}},
    {"Utf16SharedStringsThatStay",
     [](const TempDir& d) {
         const fs::path base = Book(d, R"(<c r="A1" t="s"><v>0</v></c>)" + Inline("B1", "old"), {"<si><t>keep</t></si>"});
         return With(d, base, {{kStrings, Utf16Part(base, kStrings, true)}});
     },
     "old", "new", "", {{"S!A1", "'keep'"}, {"S!B1", "'new'"}}},
    {"Utf16SheetWithoutByteOrderMark",
     [](const TempDir& d) {
         const fs::path base = Book(d, Inline("A1", "old"));
         return With(d, base, {{kSheet, Utf16Part(base, kSheet, false)}});
     },
     "old", "new", std::string("part ") + kSheet + " is written in UTF-16", {{"S!A1", "'old'"}}},
    {"Utf16WorkbookPartWithAChangedFormula",
     [](const TempDir& d) {
         const fs::path base = Book(d, R"(<c r="A1"><f>1+1</f><v>2</v></c>)");
         return With(d, base, {{"xl/workbook.xml", Utf16Part(base, "xl/workbook.xml", true)}});
     },
     "1+1", "2+2", "part xl/workbook.xml is written in UTF-16", {}},
    {"Latin1SharedStrings",
     [](const TempDir& d) {
         const fs::path base = Book(d, R"(<c r="A1" t="s"><v>0</v></c>)", {"<si><t>caf@</t></si>"});
         return With(d, base, {{kStrings, Declared(base, kStrings, "ISO-8859-1", [](std::string& x) {
                                    x.replace(x.find('@'), 1, "\xE9"); // é in Latin-1
                                })}});
     },
     "caf", "th\xC3\xA9 \xE2\x82\xAC", "", {{"S!A1", "'th\xC3\xA9 \xE2\x82\xAC\xC3\xA9'"}}},
    {"Latin1Sheet",
     [](const TempDir& d) {
         const fs::path base = Book(d, Inline("A1", "caf@"));
         return With(d, base, {{kSheet, Declared(base, kSheet, "ISO-8859-1", [](std::string& x) {
                                    x.replace(x.find('@'), 1, "\xE9");
                                })}});
     },
     "caf\xC3\xA9", "\xE2\x82\xAC\xC3\xAA", "", {{"S!A1", "'\xE2\x82\xAC\xC3\xAA'"}}},
    {"UsAsciiSheet",
     [](const TempDir& d) {
         const fs::path base = Book(d, Inline("A1", "abc"));
         return With(d, base, {{kSheet, Declared(base, kSheet, "US-ASCII")}});
     },
     "b", "\xC3\x9F", "", {{"S!A1", "'a\xC3\x9F" "c'"}}},
    // The cell limit counts a cell's whole text, however many runs it is split into.
    {"RichTextSplitOverTheLimit",
     [](const TempDir& d) {
         const std::string run = "<r><t>" + std::string(8000, 'a') + "</t></r>";
         return Book(d, "<c r=\"A1\" t=\"inlineStr\"><is>" + run + run + run + run + "</is></c>");
     },
     "a", "aa", "would make cell A1 of sheet 'S' longer than 32,767 characters",
     {{"S!A1", "'" + std::string(32000, 'a') + "'"}}},
    // Damage in a cell that no pair touches is refused all the same, as a parser refuses it.
    {"BadUtf8InAnUntouchedCell",
     [](const TempDir& d) { return Book(d, Inline("A1", "old") + Inline("B1", "caf\xC3")); },
     "old", "new", std::string("its part ") + kSheet + " cannot be read", {}},
    {"ControlCharacterInAnUntouchedCell",
     [](const TempDir& d) { return Book(d, Inline("A1", "old") + Inline("B1", "a\x01" "b")); },
     "old", "new", std::string("its part ") + kSheet + " cannot be read", {}},
    {"UnquotedAttributeInAnUntouchedCell",
     [](const TempDir& d) { return Book(d, Inline("A1", "old") + R"(<c r=B1 t="inlineStr"><is><t>x</t></is></c>)"); },
     "old", "new", std::string("its part ") + kSheet + " cannot be read", {}},
    {"UndeclaredPrefixInAnUntouchedCell",
     [](const TempDir& d) { return Book(d, Inline("A1", "old") + R"(<c r="B1"><q:x/></c>)"); },
     "old", "new", std::string("its part ") + kSheet + " cannot be read", {}},
};

INSTANTIATE_TEST_SUITE_P(Packages, HostilePackage, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the window's run and the command both show: a lack of memory is one error that names the
// workbook, not "std::bad_alloc". The open runs in a child process whose address space is capped.
TEST(OutOfMemory, IsOneErrorThatNamesTheWorkbook)
{
    TempDir dir;
    BookSpec spec;
    // 4,000,000 items of 16 characters: about 110 MiB of text and offsets, over twice the room
    // the open is given below.
    spec.sharedStrings = {"<si><t>abcdefghijklmnop</t></si>"};
    spec.sharedStringsRepeated = 4000000;
    spec.sheets.push_back({"S", R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"});
    WriteWorkbook(dir / "big.xlsx", spec);
    spec = {};
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{48} << 20);
        const rlimit limit{cap, cap};
        ::setrlimit(RLIMIT_AS, &limit);
        std::string message = "(opened)";
        try {
            sheetapp::Application::create()->workbooks().open(dir / "big.xlsx");
        } catch (const std::exception& e) {
            message = e.what();
        }
        (void)!::write(pipeEnds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string message;
    char buf[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buf, sizeof buf)) > 0;)
        message.append(buf, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(message.find("There is not enough memory to work on the workbook " + (dir / "big.xlsx").string()), 0u)
        << message;
}

} // namespace
