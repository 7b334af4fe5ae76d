// libFuzzer target: the package reader and the sheet editor. Each input is taken as a workbook
// file, every sheet gets a replacement, and the result is saved; any failure must be a clean
// sheetapp::Error, never a crash, a hang or a leak.
#include "sheetapp/Application.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = [] {
        std::string f = "/dev/shm/velloran-fuzz-" + std::to_string(::getpid());
        std::filesystem::create_directories(f);
        return f;
    }();
    const std::string input = folder + "/in.xlsx";
    const std::string output = folder + "/out.xlsx";
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    try {
        auto app = sheetapp::Application::create();
        auto book = app->workbooks().open(input);
        const long sheets = book.sheets().count();
        for (long s = 1; s <= sheets; ++s) {
            try {
                auto sheet = book.sheets().item(s);
                sheet.usedRangeCount();
                sheet.cells().replace("a", "bb", sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows, false, false, false);
                sheet.cells().replace("=", "", sheetapp::LookAt::Part, sheetapp::SearchOrder::ByRows, true, false, false);
            } catch (const sheetapp::Error&) {
            }
        }
        book.saveAs(output);
    } catch (const sheetapp::Error&) {
    }
    return 0;
}
