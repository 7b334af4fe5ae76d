// libFuzzer target with two modes.
//
// Workbook (the default): the package reader and the sheet editor. Each input is taken as a
// workbook file, every sheet gets a replacement, and the result is saved; any failure must be a
// clean sheetapp::Error, never a crash, a hang or a leak.
//
// Scanner (VELLORAN_FUZZ_MODE=scanner): the byte scanner against the editor. Each input is a
// worksheet's XML, optionally followed by a NUL byte and the shared strings' XML; wherever the
// editor accepts the XML, every cell it changes must be one of the scanner's candidates, the
// facts must agree, and the edit through the scanner must give the editor's bytes (see
// tests/support/ScannerDifferential.h). Seeds: fuzz_workbook -generate DIR.
#include "sheetapp/Application.h"
#include "support/ScannerDifferential.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const std::string& Folder()
{
    static const std::string folder = [] {
        std::string f = "/dev/shm/velloran-fuzz-" + std::to_string(::getpid());
        std::filesystem::create_directories(f);
        return f;
    }();
    return folder;
}

bool ScannerMode()
{
    static const bool scanner = [] {
        const char* mode = std::getenv("VELLORAN_FUZZ_MODE");
        return mode && std::strcmp(mode, "scanner") == 0;
    }();
    return scanner;
}

void FuzzWorkbook(const uint8_t* data, size_t size)
{
    const std::string input = Folder() + "/in.xlsx";
    const std::string output = Folder() + "/out.xlsx";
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
}

void FuzzScanner(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string sheet = input.substr(0, nul);
    const std::string strings = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    unsigned seed = 0;
    for (const unsigned char c : input)
        seed = seed * 31 + c;
    const auto pairs = testing_support::GeneratePairs(seed);
    const auto check = testing_support::CheckScanner(sheet, nul == std::string::npos ? nullptr : &strings, pairs,
                                                     Folder(), seed % 5);
    if (!check.problem.empty()) {
        std::fprintf(stderr, "scanner and editor disagree: %s\n", check.problem.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // fuzz_workbook -generate DIR: writes seeds for the scanner mode and exits.
    for (int i = 1; i + 1 < *argc; ++i)
        if (std::strcmp((*argv)[i], "-generate") == 0) {
            const std::filesystem::path dir = (*argv)[i + 1];
            std::filesystem::create_directories(dir);
            for (unsigned seed = 1; seed <= 200; ++seed) {
                const auto parts = testing_support::GenerateParts(seed);
                std::ofstream(dir / ("seed-" + std::to_string(seed)), std::ios::binary)
                    << parts.sheet << '\0' << parts.sharedStrings;
            }
            std::exit(0);
        }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (ScannerMode())
        FuzzScanner(data, size);
    else
        FuzzWorkbook(data, size);
    return 0;
}
