#pragma once
// Tells workbook formats apart by their first bytes, never by the file's name.
#include <filesystem>
#include <string>

namespace sheetapp {

enum class FileKind {
    ZipPackage,        // an OOXML workbook (or another zip)
    EncryptedPackage,  // an OLE2 compound file holding an encrypted OOXML package
    LegacyWorkbook,    // an OLE2 compound file, a binary workbook (BIFF)
    Other,
};

// Throws sheetapp::Error when the path is missing, a folder, a device, or cannot be read.
FileKind detectFileKind(const std::filesystem::path& path);

} // namespace sheetapp
