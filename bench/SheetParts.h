#pragma once
// The worksheet and shared-strings parts of a workbook, inflated, for the benchmark tools.
#include <minizip/unzip.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

// (part name, XML) of every worksheet and the shared strings, in the package's order; with raw,
// also each part's compressed bytes as stored.
inline std::vector<std::pair<std::string, std::string>> readSheetParts(const char* file, std::vector<std::string>* raw = nullptr)
{
    std::vector<std::pair<std::string, std::string>> parts;
    unzFile z = unzOpen64(file);
    if (!z)
        return parts;
    std::vector<char> buf(1 << 16);
    for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
        char name[512];
        unz_file_info64 fi;
        unzGetCurrentFileInfo64(z, &fi, name, sizeof name, nullptr, 0, nullptr, 0);
        if (!std::strstr(name, "worksheets/sheet") && !std::strstr(name, "sharedStrings"))
            continue;
        std::string xml;
        unzOpenCurrentFile(z);
        for (int n; (n = unzReadCurrentFile(z, buf.data(), static_cast<unsigned>(buf.size()))) > 0;)
            xml.append(buf.data(), static_cast<size_t>(n));
        unzCloseCurrentFile(z);
        parts.emplace_back(name, std::move(xml));
        if (raw) {
            std::string bytes;
            unzOpenCurrentFile2(z, nullptr, nullptr, 1);
            for (int n; (n = unzReadCurrentFile(z, buf.data(), static_cast<unsigned>(buf.size()))) > 0;)
                bytes.append(buf.data(), static_cast<size_t>(n));
            unzCloseCurrentFile(z);
            raw->push_back(std::move(bytes));
        }
    }
    unzClose(z);
    return parts;
}
