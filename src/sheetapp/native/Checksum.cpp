#include "Checksum.h"

#ifdef VELLORAN_HAVE_ISAL
#include <isa-l/crc.h>
#else
#include <zlib.h>
#endif

namespace sheetapp::native {

uint32_t Crc32(uint32_t crc, const void* data, size_t size)
{
#ifdef VELLORAN_HAVE_ISAL
    return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
#else
    return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
#endif
}

} // namespace sheetapp::native
