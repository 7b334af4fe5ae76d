#include "ZipIo.h"

#include "SourceFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace sheetapp::native {

namespace {

constexpr size_t kWindow = size_t{1} << 20;

struct ReadFile {
    const SourceFile* source = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
    std::unique_ptr<char[]> window; // made on the first read of bytes the source does not hold
    uint64_t windowStart = 0;
    size_t windowLength = 0;
    bool failed = false;
};

voidpf ZCALLBACK openRead(voidpf opaque, const void*, int mode)
{
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    const auto* source = static_cast<const SourceFile*>(opaque);
    auto* f = new ReadFile;
    f->source = source;
    f->size = source->size();
    return f;
}

uLong ZCALLBACK readBytes(voidpf, voidpf stream, void* buf, uLong size)
{
    auto* f = static_cast<ReadFile*>(stream);
    char* out = static_cast<char*>(buf);
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, f->pos < f->size ? f->size - f->pos : 0));
    // minizip reads the table of contents in small pieces, and searches for its end record
    // backwards from the end: the source holds those bytes in memory.
    if (const std::string_view held = f->source->held(f->pos, wanted); held.size() == wanted) {
        if (wanted > 0) // an empty view may have no address, which memcpy must not be given
            std::memcpy(out, held.data(), wanted);
        f->pos += wanted;
        return static_cast<uLong>(wanted);
    }
    uLong done = 0;
    while (done < wanted) {
        if (f->pos < f->windowStart || f->pos >= f->windowStart + f->windowLength) {
            // Large reads skip the window; small ones fill it.
            if (wanted - done >= kWindow) {
                const ssize_t n = ::pread(f->source->descriptor(), out + done, wanted - done, static_cast<off_t>(f->pos));
                if (n <= 0) {
                    f->failed = n < 0;
                    break;
                }
                done += static_cast<uLong>(n);
                f->pos += static_cast<uint64_t>(n);
                continue;
            }
            if (!f->window)
                f->window.reset(new char[kWindow]);
            const ssize_t n = ::pread(f->source->descriptor(), f->window.get(), kWindow, static_cast<off_t>(f->pos));
            if (n <= 0) {
                f->failed = n < 0;
                break;
            }
            f->windowStart = f->pos;
            f->windowLength = static_cast<size_t>(n);
        }
        const size_t offset = static_cast<size_t>(f->pos - f->windowStart);
        const size_t n = std::min<size_t>(wanted - done, f->windowLength - offset);
        std::memcpy(out + done, f->window.get() + offset, n);
        done += static_cast<uLong>(n);
        f->pos += n;
    }
    return done;
}

uLong ZCALLBACK writeNothing(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tellRead(voidpf, voidpf stream) { return static_cast<ReadFile*>(stream)->pos; }

long ZCALLBACK seekRead(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* f = static_cast<ReadFile*>(stream);
    uint64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_CUR: base = f->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = f->size; break;
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    default: return -1;
    }
    f->pos = base + offset;
    return 0;
}

int ZCALLBACK closeRead(voidpf, voidpf stream)
{
    delete static_cast<ReadFile*>(stream); // the descriptor belongs to the SourceFile
    return 0;
}

int ZCALLBACK errorRead(voidpf, voidpf stream) { return static_cast<ReadFile*>(stream)->failed ? 1 : 0; }

// Writing: the package's bytes gather in a buffer and reach the file in large writes. minizip
// seeks back after every entry to complete its local header; while that header is still in the
// buffer (every entry of a small workbook) neither the seek nor the write is a system call.
struct WriteFile {
    explicit WriteFile(WriteStream& s) : stream(s), fd(::fileno(s.file)) {}
    WriteStream& stream;
    int fd;
    std::unique_ptr<char[]> buffer{new char[kWindow]};
    uint64_t bufferStart = 0; // the file offset of buffer[0]
    size_t buffered = 0;
    uint64_t pos = 0;
    uint64_t end = 0; // the file's length, buffered bytes included
};

WriteFile& out(voidpf stream) { return *static_cast<WriteFile*>(stream); }

// Keeps the errno of the first failure: a full disk and a file-size limit need different advice.
bool noted(WriteStream& s, bool ok)
{
    if (!ok && s.error == 0)
        s.error = errno ? errno : EIO;
    return ok;
}

bool writeAt(WriteFile& f, uint64_t at, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(f.fd, data, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return noted(f.stream, false);
        data += n;
        size -= static_cast<size_t>(n);
        at += static_cast<uint64_t>(n);
    }
    return true;
}

bool flush(WriteFile& f)
{
    const bool ok = writeAt(f, f.bufferStart, f.buffer.get(), f.buffered);
    f.bufferStart += f.buffered;
    f.buffered = 0;
    return ok;
}

voidpf ZCALLBACK openWrite(voidpf opaque, const void*, int mode)
{
    if (!(mode & ZLIB_FILEFUNC_MODE_CREATE))
        return nullptr;
    return new WriteFile(*static_cast<WriteStream*>(opaque));
}

uLong ZCALLBACK readWrite(voidpf, voidpf stream, void* buf, uLong size)
{
    WriteFile& f = out(stream);
    if (!flush(f))
        return 0;
    const ssize_t n = ::pread(f.fd, buf, size, static_cast<off_t>(f.pos));
    if (n <= 0)
        return 0;
    f.pos += static_cast<uint64_t>(n);
    return static_cast<uLong>(n);
}

uLong ZCALLBACK writeBytes(voidpf, voidpf stream, const void* buf, uLong size)
{
    WriteFile& f = out(stream);
    const char* data = static_cast<const char*>(buf);
    if (f.pos >= f.bufferStart && f.pos <= f.bufferStart + f.buffered && f.pos + size <= f.bufferStart + kWindow) {
        std::memcpy(f.buffer.get() + (f.pos - f.bufferStart), data, size);
        f.buffered = std::max<size_t>(f.buffered, static_cast<size_t>(f.pos + size - f.bufferStart));
    } else {
        if (!flush(f))
            return 0;
        if (f.pos >= f.end && size < kWindow) { // appended: starts the buffer anew
            f.bufferStart = f.pos;
            std::memcpy(f.buffer.get(), data, size);
            f.buffered = size;
        } else if (!writeAt(f, f.pos, data, size)) {
            return 0;
        }
    }
    f.pos += size;
    f.end = std::max(f.end, f.pos);
    return size;
}

ZPOS64_T ZCALLBACK tellWrite(voidpf, voidpf stream) { return out(stream).pos; }

long ZCALLBACK seekWrite(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    WriteFile& f = out(stream);
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_CUR: f.pos += offset; break;
    case ZLIB_FILEFUNC_SEEK_END: f.pos = f.end + offset; break;
    case ZLIB_FILEFUNC_SEEK_SET: f.pos = offset; break;
    default: return -1;
    }
    return 0;
}

// The stream itself belongs to its owner, who syncs and closes it.
int ZCALLBACK closeWrite(voidpf, voidpf stream)
{
    std::unique_ptr<WriteFile> f(&out(stream));
    return flush(*f) ? 0 : -1;
}

int ZCALLBACK errorWrite(voidpf, voidpf stream) { return out(stream).stream.error != 0; }

} // namespace

zlib_filefunc64_def BufferedReadFunctions(const SourceFile& source)
{
    return {openRead, readBytes, writeNothing, tellRead, seekRead, closeRead, errorRead,
            const_cast<SourceFile*>(&source)};
}

zlib_filefunc64_def BufferedWriteFunctions(WriteStream& stream)
{
    return {openWrite, readWrite, writeBytes, tellWrite, seekWrite, closeWrite, errorWrite, &stream};
}

} // namespace sheetapp::native
