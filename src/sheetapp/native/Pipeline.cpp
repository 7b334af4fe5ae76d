#include "Pipeline.h"

#include "Checksum.h"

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
    pending_.reserve(Deflater::kPieceBytes);
    for (size_t i = 0; i < kHelpers; ++i)
        helpers_.emplace_back([this] { compressPieces(); });
}

BackgroundDeflater::~BackgroundDeflater()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        waiting_.clear();
    }
    changed_.notify_all();
    for (auto& helper : helpers_)
        helper.join();
}

void BackgroundDeflater::compressPieces()
{
    std::string out;
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [&] { return !waiting_.empty() || stopping_; });
        if (waiting_.empty())
            return;
        Piece piece = std::move(waiting_.front());
        waiting_.pop_front();
        changed_.notify_all(); // room for the writer
        guard.unlock();
        try {
            Deflater::compressPiece(piece.bytes, piece.last, out);
        } catch (...) {
            guard.lock();
            if (!error_)
                error_ = std::current_exception();
            stopping_ = true;
            changed_.notify_all();
            return;
        }
        guard.lock();
        // Joined in order: the helper that completes the next piece appends it and any that
        // were waiting for it.
        compressed_[piece.index] = std::move(out);
        out = std::string();
        for (auto next = compressed_.find(joined_); next != compressed_.end(); next = compressed_.find(joined_)) {
            try {
                part_.data.append(next->second.data(), next->second.size());
            } catch (...) {
                if (!error_)
                    error_ = std::current_exception();
                stopping_ = true;
            }
            compressed_.erase(next);
            ++joined_;
        }
        changed_.notify_all();
    }
}

void BackgroundDeflater::rethrowIfFailed()
{
    if (error_)
        std::rethrow_exception(error_);
}

void BackgroundDeflater::submit(bool last)
{
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return waiting_.size() < kHelpers || error_; });
    rethrowIfFailed();
    waiting_.push_back({submitted_++, std::move(pending_), last});
    pending_ = std::string();
    if (!last)
        pending_.reserve(Deflater::kPieceBytes);
    changed_.notify_all();
}

void BackgroundDeflater::write(std::string_view bytes)
{
    crc_ = Crc32(crc_, bytes.data(), bytes.size());
    part_.size += bytes.size();
    Deflater::fillPieces(pending_, bytes, [&] { submit(false); });
}

DeflatedPart BackgroundDeflater::finish()
{
    submit(true);
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return joined_ == submitted_ || error_; });
    rethrowIfFailed();
    part_.crc = crc_;
    return std::move(part_);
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

PartWriter::PartWriter(ZipReader& zip, const ZipEntry& entry, std::string_view original, const DeflateParse* parse)
    : zip_(&zip), entry_(&entry)
{
    edited_.emplace(original, parse);
}

void PartWriter::write(std::string_view bytes)
{
    if (edited_)
        edited_->copy(bytes);
    else if (behind_)
        behind_->write(bytes);
    else
        direct_->write(bytes);
}

void PartWriter::replace(uint64_t oldBegin, uint64_t oldEnd, std::string_view text)
{
    if (edited_)
        edited_->replace(oldBegin, oldEnd, text);
    else
        write(text);
}

DeflatedPart PartWriter::finish()
{
    if (edited_)
        return edited_->finish(*zip_, *entry_);
    return behind_ ? behind_->finish() : direct_->finish();
}

} // namespace sheetapp::native
