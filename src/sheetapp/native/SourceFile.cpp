#include "SourceFile.h"

#include "ComputeSlots.h"
#include "sheetapp/Error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <optional>

namespace sheetapp::native {

std::shared_ptr<SourceFile> SourceFile::open(const std::filesystem::path& path)
{
    const std::string shown = path.string();
    // Non-blocking, so that a named pipe cannot hold the run; a folder opens and is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw Error("Cannot open " + shown + ": " + std::strerror(errno) + ".");
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw Error("Cannot read " + shown + ": " + std::strerror(err) + ".");
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode))
            throw Error(shown + " is a folder, not a workbook.");
        throw Error(shown + " is not a regular file (a device, pipe or socket), so it is not opened.");
    }
    return std::shared_ptr<SourceFile>(new SourceFile(path, fd, static_cast<uint64_t>(st.st_size), st.st_mtim));
}

SourceFile::SourceFile(std::filesystem::path path, int fd, uint64_t size, const timespec& modified)
    : path_(std::move(path)), fd_(fd), size_(size), modified_(modified)
{
    const uint64_t heldBytes = size_ <= kHeldWholeBytes ? size_ : kHeldTailBytes;
    heldFrom_ = size_ - heldBytes;
    held_.reset(new char[heldBytes]); // not zero-filled: read over at once
    try {
        if (readFromFile(heldFrom_, held_.get(), heldBytes) != heldBytes)
            reportChanged(); // shorter than fstat said a moment ago
    } catch (...) {
        ::close(fd_); // the destructor does not run for a constructor that throws
        throw;
    }
}

SourceFile::~SourceFile() { ::close(fd_); }

std::string_view SourceFile::held(uint64_t offset, size_t size) const
{
    if (offset < heldFrom_ || offset > size_ || size > size_ - offset)
        return {};
    return {held_.get() + (offset - heldFrom_), size};
}

size_t SourceFile::readAt(uint64_t offset, char* data, size_t size) const
{
    if (offset >= size_ || size == 0)
        return 0;
    const size_t available = static_cast<size_t>(std::min<uint64_t>(size, size_ - offset));
    if (const std::string_view bytes = held(offset, available); bytes.size() == available) {
        std::memcpy(data, bytes.data(), available);
        return available;
    }
    return readFromFile(offset, data, available);
}

// What the page cache holds is read at once. A read that has to wait for the device (a source
// not read lately, on a slow disk or a network share) gives the worker's compute slot up while it
// waits, as a save does while its file is synced.
size_t SourceFile::readFromFile(uint64_t offset, char* data, size_t size) const
{
    size_t done = 0;
    std::optional<WaitingOnDisk> waiting;
    while (done < size) {
        ssize_t n;
        if (!waiting) {
            iovec rest{data + done, size - done};
            n = ::preadv2(fd_, &rest, 1, static_cast<off_t>(offset + done), RWF_NOWAIT);
            if (n < 0 && errno != EINTR) {
                // Not in memory (or a file system that cannot tell): read it, waiting.
                waiting.emplace();
                continue;
            }
        } else {
            n = ::pread(fd_, data + done, size - done, static_cast<off_t>(offset + done));
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error("Cannot read " + path_.string() + ": " + std::strerror(errno) + ".");
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void SourceFile::checkUnchanged() const
{
    struct stat st{};
    const bool same = ::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) == size_
        && st.st_mtim.tv_sec == modified_.tv_sec && st.st_mtim.tv_nsec == modified_.tv_nsec;
    if (!same)
        reportChanged();
}

void SourceFile::reportChanged() const
{
    throw Error(path_.string() + " was changed by another program while it was being read, so it was not "
                "replaced. Run again once that program has finished with it.");
}

std::function<void(const SourceFile&, const std::string&)>& SourceFile::beforePartRead()
{
    static std::function<void(const SourceFile&, const std::string&)> hook;
    return hook;
}

} // namespace sheetapp::native
