#pragma once
// CRC-32 as zip entries carry it; ISA-L's carry-less-multiply version when the build has it.
#include <cstddef>
#include <cstdint>

namespace sheetapp::native {

uint32_t Crc32(uint32_t crc, const void* data, size_t size);

} // namespace sheetapp::native
