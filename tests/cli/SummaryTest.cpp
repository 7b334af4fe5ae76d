// velloran-batch's report: one line per workbook, warnings for what a workbook left out, the
// summary of workbooks saved completely, partly and not at all, and the exit status that follows
// from it; a workbook that runs out of memory is one line and the run goes on.
#include "support/TestWorkbook.h"

#include <gtest/gtest.h>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Runs the command; with a limit, its address space is capped at that many KiB.
std::string Batch(const std::string& args, int* status, long limitKiB = 0)
{
    std::string out;
    const std::string limit = limitKiB ? "ulimit -v " + std::to_string(limitKiB) + "; exec " : "";
    *status = RunCommand(limit + VELLORAN_BIN_DIR + "/velloran-batch " + args, &out);
    return out;
}

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

void Book(const fs::path& path, const std::string& text, const std::string& afterSheetData = "")
{
    BookSpec spec;
    spec.sheets.push_back({"Open", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>"});
    if (!afterSheetData.empty())
        spec.sheets.push_back({"Locked", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>",
                               afterSheetData});
    WriteWorkbook(path, spec);
}

TEST(BatchSummary, CountsWorkbooksSavedCompletelyPartlyAndNotAtAll)
{
    TempDir dir;
    fs::create_directory(dir / "out");
    Book(dir / "good.xlsx", "old");
    Book(dir / "locked.xlsx", "old", R"(<sheetProtection sheet="1"/>)");
    WriteEarlyDraftWorkbook(dir / "broken.xlsx", "old"); // its cells cannot be searched
    int status = -1;
    const std::string all = Batch("--find old --replace new --output-dir " + Q(dir / "out") + " " + Q(dir / "good.xlsx")
                                      + " " + Q(dir / "locked.xlsx") + " " + Q(dir / "broken.xlsx"),
                                  &status);
    EXPECT_EQ(status, 1) << all;
    EXPECT_NE(all.find("good.xlsx -> "), std::string::npos) << all;
    EXPECT_NE(all.find("locked.xlsx -> "), std::string::npos) << all;
    EXPECT_NE(all.find("  warning: " + (dir / "locked.xlsx").string() + ": Sheet 'Locked' is protected"), std::string::npos)
        << all;
    EXPECT_NE(all.find((dir / "broken.xlsx").string() + ": The workbook cannot be read"), std::string::npos) << all;
    EXPECT_FALSE(fs::exists(dir / "out" / "broken.xlsx"));
    EXPECT_NE(all.find("3 workbooks: 1 saved completely, 1 saved partly, 1 not saved.\nDone.\n"), std::string::npos)
        << all;
    EXPECT_TRUE(fs::exists(dir / "out" / "locked.xlsx")) << "the open sheet is saved with its warning";

    const std::string good = Batch("--find old --replace new --output-dir " + Q(dir / "out") + " " + Q(dir / "good.xlsx"),
                                   &status);
    EXPECT_EQ(status, 0) << good;
    EXPECT_NE(good.find("1 workbook: 1 saved completely, 0 saved partly, 0 not saved.\nDone.\n"), std::string::npos)
        << good;
}

TEST(BatchSummary, HelpDocumentsTheExitStatusAndUsageErrorsExitWithTwo)
{
    int status = -1;
    const std::string help = Batch("--help", &status);
    EXPECT_EQ(status, 0);
    for (const char* line : {"Exit status:", "  0  every workbook was saved", "  1  some workbook was saved partly or not at all",
                             "  2  usage error"})
        EXPECT_NE(help.find(line), std::string::npos) << line;
    Batch("--find x --replace y", &status);
    EXPECT_EQ(status, 2);
}

TEST(BatchSummary, AWorkbookThatRunsOutOfMemoryIsOneLineAndTheRunGoesOn)
{
    TempDir dir;
    fs::create_directory(dir / "out");
    // Millions of string items: a small file that needs far more memory than the limit below
    // (about 180 MiB of text and offsets besides the program's own), which the program itself
    // needs under half of.
    BookSpec spec;
    spec.sharedStrings = {"<si><t>abcdefghijklmnopqrstuvwxyz012345</t></si>"};
    spec.sharedStringsRepeated = 4000000;
    spec.sheets.push_back({"S", R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"});
    WriteWorkbook(dir / "big.xlsx", spec);
    spec = {};
    Book(dir / "small.xlsx", "old");
    int status = -1;
    const std::string all = Batch("--jobs 1 --find old --replace new --output-dir " + Q(dir / "out") + " "
                                      + Q(dir / "big.xlsx") + " " + Q(dir / "small.xlsx"),
                                  &status, 200 << 10);
    EXPECT_EQ(status, 1) << all;
    EXPECT_EQ(all.find("There is not enough memory to work on the workbook " + (dir / "big.xlsx").string()
                       + "; it was not replaced."),
              0u)
        << all;
    EXPECT_NE(all.find("small.xlsx -> "), std::string::npos) << all;
    EXPECT_NE(all.find("2 workbooks: 1 saved completely, 0 saved partly, 1 not saved.\nDone.\n"), std::string::npos) << all;
    EXPECT_FALSE(fs::exists(dir / "out" / "big.xlsx"));
    EXPECT_TRUE(fs::exists(dir / "out" / "small.xlsx"));
}

} // namespace
