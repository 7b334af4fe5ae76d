#pragma once
// Compresses a part we rewrite into the raw deflate stream a zip entry holds.
//
// libdeflate at level 5 gives 0.97-0.99 of zlib level 6's size on worksheet XML in a third to a half
// of its time (bench/deflate_compare); igzip, five times faster still, gives 1.16-1.17. libdeflate
// compresses whole buffers only, so a part is compressed in pieces of kPieceBytes: every piece
// but the last is made the unfinished beginning of a stream (its final-block mark cleared, then
// aligned to a byte as a sync flush would), and the pieces together are one stream. Pieces cost
// 0.1-0.2% in size and keep memory the same whatever the part's size.
#include "ZipPackage.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

namespace sheetapp::native {

class Deflater {
public:
    static constexpr size_t kPieceBytes = size_t{1} << 20;

    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void write(std::string_view bytes);
    DeflatedPart finish();

    static const char* engineName();

    // Compresses one piece of a part into out (replacing its contents). A piece that is not the
    // part's last ends unfinished, so that the next piece's stream continues it. Pieces of one
    // part may be compressed on different threads and concatenated in order.
    static void compressPiece(std::string_view piece, bool last, std::string& out);

    // Adds bytes to the piece being filled; a full piece goes to compress() only once more
    // bytes come, so that the part's last piece is always the one finish() compresses, even
    // when the part is an exact number of pieces. compress() must leave piece empty.
    template <typename Compress>
    static void fillPieces(std::string& piece, std::string_view bytes, Compress&& compress)
    {
        while (!bytes.empty()) {
            if (piece.size() == kPieceBytes)
                compress();
            const size_t n = std::min(bytes.size(), kPieceBytes - piece.size());
            piece.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sheetapp::native
