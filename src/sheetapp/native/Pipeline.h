#pragma once
// Moves the inflating and the deflating of a sheet onto helper threads, so that parsing on the
// calling thread and compression on another core overlap. Chunks travel through small bounded
// queues: memory stays a few chunks whatever the part's size.
#include "Deflater.h"
#include "Inflater.h"
#include "Redeflate.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sheetapp::native {

// A bounded queue of chunks between two threads; an empty chunk marks the end.
class ChunkQueue {
public:
    explicit ChunkQueue(size_t capacity) : capacity_(capacity) {}
    void push(std::string chunk);
    std::string pop();
    void fail(std::exception_ptr error); // wakes the other side, which rethrows
    void cancel();                        // the consumer stopped: a waiting producer gives up

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> chunks_;
    size_t capacity_;
    std::exception_ptr error_;
    bool cancelled_ = false;
};

// Reads a part's chunks ahead on a helper thread.
class PrefetchingInflater {
public:
    PrefetchingInflater(ZipReader& zip, const ZipEntry& entry);
    ~PrefetchingInflater();
    // The next chunk; empty at the end (size and CRC checked). Valid until the next call.
    std::string_view next();

private:
    ChunkQueue queue_{8};
    std::string current_;
    bool ended_ = false;
    std::thread thread_;
};

// Deflates what the caller writes on two helper threads: the part's pieces (see Deflater) are
// compressed independently, two at a time, and joined in order into one stream. Two, so that a
// part is compressed as fast as it is parsed even where compression is the slower of the two.
class BackgroundDeflater {
public:
    BackgroundDeflater();
    ~BackgroundDeflater();
    void write(std::string_view bytes);
    DeflatedPart finish();

private:
    struct Piece {
        size_t index;
        std::string bytes;
        bool last;
    };
    void submit(bool last);
    void compressPieces();                       // a helper's loop
    void rethrowIfFailed();                      // with lock_ held

    static constexpr size_t kHelpers = 2;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Piece> waiting_;                  // at most kHelpers pieces
    std::map<size_t, std::string> compressed_;   // done, waiting for an earlier piece
    size_t submitted_ = 0;
    size_t joined_ = 0;                          // pieces appended to part_
    bool stopping_ = false;
    std::exception_ptr error_;
    std::string pending_;
    uint32_t crc_ = 0;
    DeflatedPart part_;
    std::vector<std::thread> helpers_;
};

} // namespace sheetapp::native

namespace sheetapp::native {

// Parts below this size are inflated and deflated on the calling thread: starting helper
// threads costs more than it saves there.
inline constexpr uint64_t kHelperThreadFloor = uint64_t{4} << 20;

// Reads a part's chunks, ahead on a helper thread when the part is large.
class PartReader {
public:
    PartReader(ZipReader& zip, const ZipEntry& entry);
    std::string_view next() { return ahead_ ? ahead_->next() : direct_->next(); }

private:
    std::optional<Inflater> direct_;
    std::optional<PrefetchingInflater> ahead_;
};

// Deflates a rewritten part, on a helper thread when the part is large. A part whose original
// is in memory (and small enough to hold twice) is gathered whole and compressed with the
// original's parse (Redeflate.h).
class PartWriter {
public:
    explicit PartWriter(uint64_t expectedSize);
    PartWriter(ZipReader& zip, const ZipEntry& entry, std::string_view original, const DeflateParse* parse);
    // Bytes of the original, in order.
    void write(std::string_view bytes);
    // Text that takes the place of the original's bytes [oldBegin, oldEnd).
    void replace(uint64_t oldBegin, uint64_t oldEnd, std::string_view text);
    DeflatedPart finish();

private:
    std::optional<Deflater> direct_;
    std::optional<BackgroundDeflater> behind_;
    std::optional<EditedPart> edited_;
    ZipReader* zip_ = nullptr;
    const ZipEntry* entry_ = nullptr;
};

} // namespace sheetapp::native
