#include "Deflater.h"

#include "Buffer.h"
#include "Checksum.h"

#include "sheetapp/Error.h"

#include <zlib.h>
#include <vector>

#ifdef VELLORAN_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace sheetapp::native {

#ifdef VELLORAN_HAVE_ISAL

// Level 2 of igzip compresses worksheet XML to within a few percent of zlib's level 6.
static constexpr int kIsalLevel = 2;

struct Deflater::Impl {
    isal_zstream stream{};
    Buffer<uint8_t> levelBuffer{ISAL_DEF_LVL2_DEFAULT};
    DeflatedPart part;
    uint32_t crc = 0;

    Impl()
    {
        isal_deflate_init(&stream);
        stream.level = kIsalLevel;
        stream.level_buf = levelBuffer.data();
        stream.level_buf_size = static_cast<uint32_t>(levelBuffer.size());
        stream.flush = NO_FLUSH;
    }

    Buffer<uint8_t> out{1 << 18};

    void pump(const uint8_t* data, size_t size, bool last)
    {
        stream.next_in = const_cast<uint8_t*>(data);
        stream.avail_in = static_cast<uint32_t>(size);
        stream.end_of_stream = last ? 1 : 0;
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uint32_t>(out.size());
            if (isal_deflate(&stream) != COMP_OK)
                throw Error("Compressing a changed part failed.");
            part.data.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
        } while (stream.avail_in > 0 || stream.avail_out == 0 || (last && stream.internal_state.state != ZSTATE_END));
    }
};

void Deflater::write(std::string_view bytes)
{
    impl_->crc = Crc32(impl_->crc, bytes.data(), bytes.size());
    impl_->part.size += bytes.size();
    // igzip takes 32-bit lengths.
    constexpr size_t kMax = size_t{1} << 30;
    for (size_t off = 0; off < bytes.size(); off += kMax) {
        const size_t n = std::min(kMax, bytes.size() - off);
        impl_->pump(reinterpret_cast<const uint8_t*>(bytes.data() + off), n, false);
    }
}

DeflatedPart Deflater::finish()
{
    impl_->pump(nullptr, 0, true);
    impl_->part.crc = impl_->crc;
    return std::move(impl_->part);
}

const char* Deflater::engineName() { return "igzip level 2"; }

#else

struct Deflater::Impl {
    z_stream stream{};
    DeflatedPart part;
    uint32_t crc = 0;

    Impl() { deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY); }
    ~Impl() { deflateEnd(&stream); }

    Buffer<char> out{1 << 18};

    void pump(const char* data, size_t size, int flush)
    {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream.avail_in = static_cast<uInt>(size);
        int rc;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&stream, flush);
            part.data.append(out.data(), out.size() - stream.avail_out);
        } while (stream.avail_in > 0 || stream.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
};

void Deflater::write(std::string_view bytes)
{
    impl_->crc = Crc32(impl_->crc, bytes.data(), bytes.size());
    impl_->part.size += bytes.size();
    constexpr size_t kMax = size_t{1} << 30;
    for (size_t off = 0; off < bytes.size(); off += kMax)
        impl_->pump(bytes.data() + off, std::min(kMax, bytes.size() - off), Z_NO_FLUSH);
}

DeflatedPart Deflater::finish()
{
    impl_->pump(nullptr, 0, Z_FINISH);
    impl_->part.crc = impl_->crc;
    return std::move(impl_->part);
}

const char* Deflater::engineName() { return "zlib level 6"; }

#endif

Deflater::Deflater() : impl_(std::make_unique<Impl>()) {}
Deflater::~Deflater() = default;

} // namespace sheetapp::native
