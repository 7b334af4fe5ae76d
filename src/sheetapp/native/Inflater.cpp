#include "Inflater.h"

#include "Limits.h"
#include "sheetapp/Error.h"

#include <zlib.h>
#include <vector>

namespace sheetapp::native {

struct Inflater::Impl {
    const std::string& compressed;
    const ZipEntry& entry;
    z_stream zs{};
    bool stored;
    bool done = false;
    size_t storedOffset = 0;
    uint64_t total = 0;
    uLong crc = crc32(0, nullptr, 0);
    std::vector<char> buffer = std::vector<char>(1 << 17);

    Impl(const std::string& c, const ZipEntry& e) : compressed(c), entry(e), stored(e.method == 0)
    {
        if (!stored && e.method != Z_DEFLATED)
            throw Error("The workbook's part " + e.name + " uses a compression method this program cannot read.");
        CheckPartSize(e);
        if (!stored) {
            inflateInit2(&zs, -MAX_WBITS);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
            zs.avail_in = static_cast<uInt>(std::min<size_t>(compressed.size(), 0x7FFFFFFF));
        }
    }
    ~Impl()
    {
        if (!stored)
            inflateEnd(&zs);
    }

    [[noreturn]] void damaged(const std::string& why)
    {
        throw Error("The workbook is damaged: its part " + entry.name + " " + why
                    + ". Open it in a spreadsheet application and save it again.");
    }

    std::string_view finish()
    {
        done = true;
        if (total != entry.uncompressedSize)
            damaged("is not as long as its table of contents says");
        if (static_cast<uint32_t>(crc) != entry.crc)
            damaged("fails its checksum (CRC)");
        return {};
    }

    std::string_view next()
    {
        if (done)
            return {};
        std::string_view out;
        if (stored) {
            if (storedOffset >= compressed.size())
                return finish();
            const size_t n = std::min(buffer.size(), compressed.size() - storedOffset);
            out = std::string_view(compressed.data() + storedOffset, n);
            storedOffset += n;
        } else {
            zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
            zs.avail_out = static_cast<uInt>(buffer.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            const size_t produced = buffer.size() - zs.avail_out;
            if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && produced > 0))
                damaged("cannot be decompressed");
            if (produced == 0) {
                if (rc == Z_STREAM_END)
                    return finish();
                damaged("is cut short");
            }
            out = std::string_view(buffer.data(), produced);
        }
        total += out.size();
        if (total > entry.uncompressedSize)
            damaged("expands beyond the size its table of contents gives");
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(out.data()), out.size());
        return out;
    }
};

Inflater::Inflater(const std::string& compressed, const ZipEntry& entry)
    : impl_(std::make_unique<Impl>(compressed, entry))
{
}
Inflater::~Inflater() = default;
std::string_view Inflater::next() { return impl_->next(); }

} // namespace sheetapp::native
