#pragma once
// A workbook file opened once for the whole job. Every read of the job (the table of contents,
// each part, the second pass of the sheet editor) goes through this one descriptor, never through
// the path again: a file that another program renames over the source meanwhile is never mixed
// in. A source written to in place is noticed by its size and modification time.
//
// A file of up to kHeldWholeBytes is read whole with one read when it is opened, and every later
// read is served from memory; of a larger one, the last kHeldTailBytes (the table of contents
// and the end record that locates it), and the rest with pread as it is needed.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sheetapp::native {

class SourceFile {
public:
    static constexpr uint64_t kHeldWholeBytes = uint64_t{4} << 20;
    static constexpr uint64_t kHeldTailBytes = uint64_t{256} << 10;

    // Opens a regular file for reading. Throws sheetapp::Error naming the path when it is
    // missing, unreadable, a folder or not a regular file.
    static std::shared_ptr<SourceFile> open(const std::filesystem::path& path);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    uint64_t size() const { return size_; }
    // For pread only: the descriptor stays open as long as this object.
    int descriptor() const { return fd_; }
    // Reads up to size bytes at offset; fewer only at the end of the file. Throws on an error.
    size_t readAt(uint64_t offset, char* data, size_t size) const;
    // The size bytes at offset when they are held in memory; empty when they are not (or not all).
    std::string_view held(uint64_t offset, size_t size) const;
    // Whether every read is served from the bytes read at the open: then nothing another program
    // does to the file meanwhile reaches what is read, and one check before the result is
    // committed is enough.
    bool holdsWhole() const { return heldFrom_ == 0; }
    // Throws sheetapp::Error when the file's size or modification time is no longer what it
    // was when it was opened: another program wrote to it while it was being read.
    void checkUnchanged() const;
    // Throws the error of a source that changed while it was being read.
    [[noreturn]] void reportChanged() const;

    // Called before every part is read, with the part's name. Tests use it to change the file
    // at an exact moment of a job; nothing else sets it.
    static std::function<void(const SourceFile&, const std::string& part)>& beforePartRead();

private:
    SourceFile(std::filesystem::path path, int fd, uint64_t size, const timespec& modified);
    size_t readFromFile(uint64_t offset, char* data, size_t size) const;
    std::filesystem::path path_;
    int fd_;
    uint64_t size_;
    timespec modified_;
    std::unique_ptr<char[]> held_; // the file's bytes from heldFrom_ to its end
    uint64_t heldFrom_ = 0;
};

} // namespace sheetapp::native
