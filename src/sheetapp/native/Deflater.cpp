#include "Deflater.h"

#include "Checksum.h"
#include "Reused.h"
#include "sheetapp/Error.h"

#include <libdeflate.h>
#include <zlib.h>

#include <vector>

namespace sheetapp::native {

namespace {

// Level 5 is libdeflate's first with lazy matching: level 4 gives 1.03-1.08 of zlib 6's size on
// worksheet XML, level 5 0.97-0.99, level 6 0.95-0.98 for 40% more time.
constexpr int kLevel = 5;

[[noreturn]] void failed()
{
    throw Error("Compressing a changed part failed.");
}

// The compressor and the block walker of one thread: both are large (about a megabyte), and
// compressPiece is called for every piece of every part.
struct Engine {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(kLevel);
    z_stream walker{};
    std::vector<unsigned char> discard = std::vector<unsigned char>(size_t{1} << 17);

    Engine()
    {
        if (!compressor || inflateInit2(&walker, -MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }
    ~Engine()
    {
        libdeflate_free_compressor(compressor);
        inflateEnd(&walker);
    }

    static Engine& ofThisThread()
    {
        thread_local Engine engine;
        return engine;
    }

    // Turns the complete stream in `stream` into the unfinished beginning of one. Its last
    // block is found by inflating it block by block; its final mark (the block header's first
    // bit) is cleared; an empty stored block then brings the stream to a byte boundary (three
    // header bits, zero padding, then 00 00 FF FF), after which any block may follow.
    void leaveUnfinished(std::string& stream)
    {
        inflateReset(&walker);
        walker.next_in = reinterpret_cast<Bytef*>(stream.data());
        walker.avail_in = static_cast<uInt>(stream.size());
        uint64_t header = 0; // bit offset of the header of the block being inflated
        for (;;) {
            walker.next_out = discard.data();
            walker.avail_out = static_cast<uInt>(discard.size());
            const int rc = inflate(&walker, Z_BLOCK);
            if (rc != Z_OK && rc != Z_STREAM_END)
                failed();
            if (!(walker.data_type & 128)) { // not at the end of a block yet
                if (rc == Z_STREAM_END)
                    failed();
                continue;
            }
            const int unusedBits = walker.data_type & 7; // of the last byte inflate took
            const uint64_t end = (stream.size() - walker.avail_in) * 8 - unusedBits;
            if (!(walker.data_type & 64)) { // that block was not the last
                header = end;
                continue;
            }
            stream[header / 8] = static_cast<char>(stream[header / 8] & ~(1 << (header % 8)));
            stream.resize((end + 7) / 8);
            if (unusedBits > 0)
                stream.back() = static_cast<char>(stream.back() & ((1 << (8 - unusedBits)) - 1));
            if (unusedBits < 3) // the stored block's three header bits do not fit in the last byte
                stream.push_back('\0');
            stream.append("\0\0\xff\xff", 4);
            return;
        }
    }
};

// What one part being written holds between writes: the piece being filled.
struct Piece {
    std::string bytes;
    Piece() { bytes.reserve(Deflater::kPieceBytes); }
};

} // namespace

void Deflater::compressPiece(std::string_view piece, bool last, std::string& out)
{
    Engine& engine = Engine::ofThisThread();
    // Room for the worst case, and for the five bytes leaveUnfinished may add.
    out.resize(libdeflate_deflate_compress_bound(engine.compressor, piece.size()) + 5);
    const size_t n = libdeflate_deflate_compress(engine.compressor, piece.data(), piece.size(), out.data(), out.size());
    if (n == 0)
        failed();
    out.resize(n);
    if (!last)
        engine.leaveUnfinished(out);
}

struct Deflater::Impl {
    Reused<Piece> piece;
    Reused<std::string> compressed;
    DeflatedPart part;
    uint32_t crc = 0;

    Impl() { piece->bytes.clear(); } // a deflater abandoned by an error leaves its piece behind

    void compress(bool last)
    {
        compressPiece(piece->bytes, last, *compressed);
        part.data.append(compressed->data(), compressed->size());
        piece->bytes.clear();
    }
};

Deflater::Deflater() : impl_(std::make_unique<Impl>()) {}
Deflater::~Deflater() = default;

void Deflater::write(std::string_view bytes)
{
    Impl& d = *impl_;
    d.crc = Crc32(d.crc, bytes.data(), bytes.size());
    d.part.size += bytes.size();
    fillPieces(d.piece->bytes, bytes, [&] { d.compress(false); });
}

DeflatedPart Deflater::finish()
{
    impl_->compress(true);
    impl_->part.crc = impl_->crc;
    return std::move(impl_->part);
}

const char* Deflater::engineName() { return "libdeflate level 5"; }

} // namespace sheetapp::native
