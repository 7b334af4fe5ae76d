#pragma once
// Legacy binary workbooks (.xls .xlt .xlm) are opened by a real LibreOffice, driven through its
// UNO API: one headless instance with a private temporary profile, started on first use, shared
// by the whole program, and ended when the program ends.
#include "sheetapp/Backend.h"

#include <chrono>
#include <filesystem>
#include <memory>

namespace sheetapp::office {

// Any single request to LibreOffice that takes longer than this is taken as a hang: the instance
// is ended, the file is reported, and the next file gets a fresh instance.
inline constexpr std::chrono::seconds kCallTimeLimit{120};
// Starting an instance and connecting to it.
inline constexpr std::chrono::seconds kStartTimeLimit{60};

// True when LibreOffice's program is installed where Debian's package puts it.
bool OfficeInstalled();

// Opens a legacy workbook; throws sheetapp::Error with a message a user can act on.
std::shared_ptr<WorkbookBackend> OpenLegacyWorkbook(const std::filesystem::path& path);

// Makes the object model send legacy workbooks here (when LibreOffice is installed).
void InstallLegacyOpener();

// Ends the shared instance now (also done at program exit). Tests use it to check for orphans.
void ShutDownOffice();
// The process id of the running shared instance, 0 when none runs.
long OfficeProcessId();

} // namespace sheetapp::office
