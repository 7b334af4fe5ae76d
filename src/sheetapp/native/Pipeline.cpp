#include "Pipeline.h"

namespace sheetapp::native {

namespace {
struct Cancelled {};
} // namespace

void ChunkQueue::push(std::string chunk)
{
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return chunks_.size() < capacity_ || cancelled_; });
    if (cancelled_)
        throw Cancelled{};
    chunks_.push_back(std::move(chunk));
    changed_.notify_all();
}

std::string ChunkQueue::pop()
{
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return !chunks_.empty() || error_; });
    if (chunks_.empty())
        std::rethrow_exception(error_);
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    changed_.notify_all();
    return chunk;
}

void ChunkQueue::fail(std::exception_ptr error)
{
    std::lock_guard<std::mutex> guard(lock_);
    error_ = error;
    changed_.notify_all();
}

void ChunkQueue::cancel()
{
    std::lock_guard<std::mutex> guard(lock_);
    cancelled_ = true;
    chunks_.clear();
    changed_.notify_all();
}

PrefetchingInflater::PrefetchingInflater(ZipReader& zip, const ZipEntry& entry)
{
    thread_ = std::thread([this, &zip, &entry] {
        try {
            Inflater in(zip, entry);
            for (;;) {
                const std::string_view chunk = in.next();
                queue_.push(std::string(chunk));
                if (chunk.empty())
                    return;
            }
        } catch (const Cancelled&) {
        } catch (...) {
            queue_.fail(std::current_exception());
        }
    });
}

PrefetchingInflater::~PrefetchingInflater()
{
    queue_.cancel();
    thread_.join();
}

std::string_view PrefetchingInflater::next()
{
    if (ended_)
        return {};
    current_ = queue_.pop();
    ended_ = current_.empty();
    return current_;
}

BackgroundDeflater::BackgroundDeflater()
{
    thread_ = std::thread([this] {
        try {
            Deflater deflater;
            for (;;) {
                const std::string chunk = queue_.pop();
                if (chunk.empty())
                    break;
                deflater.write(chunk);
            }
            result_ = deflater.finish();
        } catch (...) {
            error_ = std::current_exception();
        }
    });
}

BackgroundDeflater::~BackgroundDeflater()
{
    if (!finished_) {
        queue_.fail(std::make_exception_ptr(Cancelled{})); // ends a thread waiting for input
        thread_.join();
    }
}

void BackgroundDeflater::flushPending()
{
    if (!pending_.empty()) {
        queue_.push(std::move(pending_));
        pending_.clear();
    }
}

void BackgroundDeflater::write(std::string_view bytes)
{
    // Small writes (a rewritten cell) are gathered into chunks worth a thread hand-over.
    pending_.append(bytes);
    if (pending_.size() >= (size_t{1} << 17))
        flushPending();
}

DeflatedPart BackgroundDeflater::finish()
{
    flushPending();
    queue_.push(std::string());
    thread_.join();
    finished_ = true;
    if (error_)
        std::rethrow_exception(error_);
    return std::move(result_);
}

} // namespace sheetapp::native

namespace sheetapp::native {

PartReader::PartReader(ZipReader& zip, const ZipEntry& entry)
{
    if (entry.uncompressedSize >= kHelperThreadFloor)
        ahead_.emplace(zip, entry);
    else
        direct_.emplace(zip, entry);
}

PartWriter::PartWriter(uint64_t expectedSize)
{
    if (expectedSize >= kHelperThreadFloor)
        behind_.emplace();
    else
        direct_.emplace();
}

void PartWriter::write(std::string_view bytes)
{
    if (behind_)
        behind_->write(bytes);
    else
        direct_->write(bytes);
}

DeflatedPart PartWriter::finish()
{
    return behind_ ? behind_->finish() : direct_->finish();
}

} // namespace sheetapp::native
