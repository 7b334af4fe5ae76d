#include "Inflater.h"

#include "Buffer.h"
#include "Checksum.h"
#include "Limits.h"
#include "Reused.h"
#include "sheetapp/Error.h"

#include <cstring>

#ifdef VELLORAN_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

namespace sheetapp::native {

// The deflate engine: ISA-L's inflate when the build has it (about twice zlib's speed on
// worksheet XML), zlib otherwise.
struct RawInflate {
#ifdef VELLORAN_HAVE_ISAL
    inflate_state state{};
    RawInflate() { reset(); }
    void reset() { isal_inflate_init(&state); }
    bool wantsInput() const { return state.avail_in == 0; }
    void give(const char* data, size_t size)
    {
        state.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data));
        state.avail_in = static_cast<uint32_t>(size);
    }
    // Fills out; returns the bytes produced, or -1 on damaged data. done is set at the end.
    long run(char* out, size_t room, bool& done)
    {
        state.next_out = reinterpret_cast<uint8_t*>(out);
        state.avail_out = static_cast<uint32_t>(room);
        if (isal_inflate(&state) != ISAL_DECOMP_OK)
            return -1;
        done = state.block_state == ISAL_BLOCK_FINISH;
        return static_cast<long>(room - state.avail_out);
    }
#else
    z_stream zs{};
    RawInflate() { inflateInit2(&zs, -MAX_WBITS); }
    void reset() { inflateReset(&zs); }
    bool wantsInput() const { return zs.avail_in == 0; }
    void give(const char* data, size_t size)
    {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        zs.avail_in = static_cast<uInt>(size);
    }
    ~RawInflate() { inflateEnd(&zs); }
    long run(char* out, size_t room, bool& done)
    {
        zs.next_out = reinterpret_cast<Bytef*>(out);
        zs.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const size_t produced = room - zs.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return -1;
        done = rc == Z_STREAM_END;
        return static_cast<long>(produced);
    }
#endif
};

// What inflating a part needs besides the part: the engine's state and the buffers on either side.
struct InflateWorkspace {
    RawInflate raw;
    Buffer<char> input{1 << 18};
    Buffer<char> output{1 << 17};
};

struct Inflater::Impl {
    RawEntryReader reader;
    const ZipEntry& entry;
    bool stored;
    bool done = false;
    bool streamEnded = false;
    bool inputEnded = false;
    Reused<InflateWorkspace> work;
    RawInflate* raw = nullptr; // null for a stored part
    Buffer<char>& input = work->input;
    Buffer<char>& buffer = work->output;
    uint64_t total = 0;
    uint32_t crc = 0;

    ChunkSink tap;

    Impl(ZipReader& zip, const ZipEntry& e, ChunkSink rawTap)
        : reader(zip, e), entry(e), stored(e.method == 0), tap(std::move(rawTap))
    {
        if (!stored && e.method != 8)
            throw Error("The workbook's part " + e.name + " uses a compression method this program cannot read.");
        CheckPartSize(e);
        if (!stored) {
            raw = &work->raw;
            raw->reset();
        }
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
        if (crc != entry.crc)
            damaged("fails its checksum (CRC)");
        return {};
    }

    std::string_view next()
    {
        if (done)
            return {};
        std::string_view out;
        if (stored) {
            out = reader.next(buffer.data(), buffer.size());
            if (out.empty())
                return finish();
            if (tap)
                tap(out.data(), out.size());
        } else {
            long produced = 0;
            while (produced == 0) {
                if (streamEnded)
                    return finish();
                if (raw->wantsInput() && !inputEnded) {
                    const std::string_view in = reader.next(input.data(), input.size());
                    inputEnded = in.empty();
                    if (tap && !in.empty())
                        tap(in.data(), in.size());
                    raw->give(in.data(), in.size());
                }
                produced = raw->run(buffer.data(), buffer.size(), streamEnded);
                if (produced < 0)
                    damaged("cannot be decompressed");
                if (produced == 0 && !streamEnded && inputEnded)
                    damaged("is cut short");
            }
            out = std::string_view(buffer.data(), static_cast<size_t>(produced));
        }
        total += out.size();
        if (total > entry.uncompressedSize)
            damaged("expands beyond the size its table of contents gives");
        crc = Crc32(crc, out.data(), out.size());
        return out;
    }
};

bool InflatesTo(std::string_view stream, std::string_view expected)
{
    Reused<InflateWorkspace> work;
    RawInflate& raw = work->raw;
    raw.reset();
    raw.give(stream.data(), stream.size());
    Buffer<char>& buffer = work->output;
    for (bool done = false; !done;) {
        const long produced = raw.run(buffer.data(), buffer.size(), done);
        if (produced < 0 || static_cast<size_t>(produced) > expected.size()
            || std::memcmp(buffer.data(), expected.data(), static_cast<size_t>(produced)) != 0)
            return false;
        expected.remove_prefix(static_cast<size_t>(produced));
        if (produced == 0 && !done)
            return false; // the stream ends before its final block
    }
    return expected.empty();
}

Inflater::Inflater(ZipReader& zip, const ZipEntry& entry, ChunkSink rawTap)
    : impl_(std::make_unique<Impl>(zip, entry, std::move(rawTap)))
{
}
Inflater::~Inflater() = default;
std::string_view Inflater::next() { return impl_->next(); }
const std::string& Inflater::localExtra() const { return impl_->reader.localExtra(); }

} // namespace sheetapp::native
