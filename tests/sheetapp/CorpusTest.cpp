// Real workbooks from many producers: every OOXML file of the corpus is opened, replaced and
// saved; an independent reader (openpyxl) finds every expected value, and LibreOffice opens
// every output whose source it opens. The two files that must be refused are refused clearly.
#include "sheetapp/Application.h"
#include "support/TestWorkbook.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The corpus files that are refused, and a word their message must hold.
const std::map<std::string, std::string> kRefused{
    {"issue252.xlsx", "damaged"},       // a part fails its CRC and its stated size
    {"pass_protected.xlsx", "password"}, // an encrypted package
};

std::vector<fs::path> CorpusWorkbooks()
{
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(CorpusFolder())) {
        const auto ext = e.path().extension().string();
        if (ext == ".xlsx" || ext == ".xlsm")
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Corpus, EveryWorkbookIsReplacedOrRefusedAndIndependentReadersAgree)
{
    const auto files = CorpusWorkbooks();
    ASSERT_GT(files.size(), 50u) << "the corpus is missing: " << CorpusFolder();
    TempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    std::string pairs;
    std::vector<std::string> outputs;
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        const fs::path source = dir / "in" / name;
        fs::copy_file(file, source);
        fs::permissions(source, fs::perms::owner_write, fs::perm_options::add);
        const fs::path output = dir / "out" / name;
        try {
            auto app = sheetapp::Application::create();
            auto book = app->workbooks().open(source);
            for (long s = 1; s <= book.sheets().count(); ++s) {
                auto sheet = book.sheets().item(s);
                try {
                    sheet.usedRangeCount();
                } catch (const sheetapp::Error&) {
                    continue; // a chart sheet
                }
                sheet.cells().replace("e", "E#", sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows, true, false, false);
            }
            book.saveAs(output);
            EXPECT_EQ(kRefused.count(name), 0u) << name << " should have been refused";
            pairs += " '" + source.string() + "' '" + output.string() + "'";
            outputs.push_back(output.string());
        } catch (const sheetapp::Error& e) {
            const auto refused = kRefused.find(name);
            ASSERT_NE(refused, kRefused.end()) << name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(refused->second), std::string::npos) << e.what();
            EXPECT_FALSE(fs::exists(output));
        }
        // The source is never touched.
        std::string a, b;
        RunCommand("cmp '" + file.string() + "' '" + source.string() + "'", &a);
        EXPECT_TRUE(a.empty()) << name << " source changed";
    }

    std::string report;
    const int status = RunCommand(std::string("/usr/bin/python3 ") + VELLORAN_TEST_TOOLS + "/check_replaced.py e 'E#'" + pairs, &report);
    EXPECT_EQ(status, 0) << report;

    // LibreOffice: every output opens wherever its source opens.
    const std::string profile = "file://" + (dir / "lo-profile").string();
    auto convert = [&](const fs::path& folder, const fs::path& csv) {
        RunCommand("cd '" + folder.string() + "' && soffice -env:UserInstallation=" + profile
                   + " --headless --convert-to csv --outdir '" + csv.string() + "' *.xls*");
        std::set<std::string> stems;
        if (fs::exists(csv))
            for (const auto& e : fs::directory_iterator(csv))
                stems.insert(e.path().stem().string());
        return stems;
    };
    const auto sourcesOpen = convert(dir / "in", dir / "csv-in");
    const auto outputsOpen = convert(dir / "out", dir / "csv-out");
    ASSERT_GT(sourcesOpen.size(), 40u) << "LibreOffice did not run";
    for (const auto& stem : sourcesOpen)
        if (fs::exists(dir / "out" / (stem + ".xlsx")) || fs::exists(dir / "out" / (stem + ".xlsm")))
            EXPECT_TRUE(outputsOpen.count(stem)) << stem << " opens in LibreOffice, its result does not";
}

} // namespace
