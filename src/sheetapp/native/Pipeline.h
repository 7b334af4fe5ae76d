#pragma once
// Moves the inflating and the deflating of a sheet onto helper threads, so that parsing on the
// calling thread and compression on another core overlap. Chunks travel through small bounded
// queues: memory stays a few chunks whatever the part's size.
#include "Deflater.h"
#include "Inflater.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

// Deflates on a helper thread what the caller writes.
class BackgroundDeflater {
public:
    BackgroundDeflater();
    ~BackgroundDeflater();
    void write(std::string_view bytes);
    DeflatedPart finish();

private:
    void flushPending();
    ChunkQueue queue_{8};
    std::string pending_;
    DeflatedPart result_;
    std::exception_ptr error_;
    std::thread thread_;
    bool finished_ = false;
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

// Deflates a rewritten part, on a helper thread when the part is large.
class PartWriter {
public:
    explicit PartWriter(uint64_t expectedSize);
    void write(std::string_view bytes);
    DeflatedPart finish();

private:
    std::optional<Deflater> direct_;
    std::optional<BackgroundDeflater> behind_;
};

} // namespace sheetapp::native
