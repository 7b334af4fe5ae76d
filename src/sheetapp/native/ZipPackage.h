#pragma once
// The zip container of a workbook, read and written through minizip. Entries we do not change are
// copied as their compressed bytes; entries we change are deflated by us and stored raw.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sheetapp::native {

class SourceFile;
class TemporaryFile;

struct ZipEntry {
    std::string name;          // as stored, no leading "/"
    uint16_t method = 0;       // 0 stored, 8 deflated
    uint16_t flag = 0;
    uint16_t versionMadeBy = 0;
    uint32_t crc = 0;
    uint32_t dosDate = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint32_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    std::string centralExtra;
    std::string comment;
    uint64_t position[2] = {0, 0}; // minizip's file position of the entry
    static constexpr uint64_t kUnknown = ~uint64_t{0};
    uint64_t localHeader = kUnknown; // offset of the entry's local header in the file
};

// Refuses a part that would inflate beyond the limit of any real workbook.
void CheckPartSize(const ZipEntry& entry);

using ChunkSink = std::function<void(const char* data, size_t size)>;

class ZipReader {
public:
    // Throws sheetapp::Error when the file is not a readable zip package, or holds two entries
    // of one name (also by letter case, or with "\" for "/").
    explicit ZipReader(const std::filesystem::path& path);
    // Reads the package through the file's one open descriptor.
    explicit ZipReader(std::shared_ptr<SourceFile> source);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    const std::vector<ZipEntry>& entries() const { return entries_; }
    // Looks a part up by its name, ignoring case as package part names do; nullptr when absent.
    const ZipEntry* find(std::string_view partName) const;

    // Inflates an entry in chunks into sink, checking its size limits and its CRC.
    void inflate(const ZipEntry& entry, const ChunkSink& sink);
    std::string readAll(const ZipEntry& entry);
    // The entry's compressed bytes as stored, and its local header's extra field.
    void readRaw(const ZipEntry& entry, const ChunkSink& sink, std::string& localExtra);

    const std::filesystem::path& path() const;
    const SourceFile& source() const { return *source_; }

private:
    friend class RawEntryReader;
    void readTableOfContents();
    void openEntry(const ZipEntry& entry, bool raw);
    std::shared_ptr<SourceFile> source_;
    std::mutex lock_; // minizip's cursor; the bytes themselves are read with pread, in parallel
    void* zip_ = nullptr;
    std::vector<ZipEntry> entries_;
    std::map<std::string, size_t> byLowerName_;
};

// Reads an entry's compressed bytes piece by piece. Readers of one package are independent:
// several may be open at once, on any threads.
class RawEntryReader {
public:
    RawEntryReader(ZipReader& zip, const ZipEntry& entry);
    ~RawEntryReader();
    RawEntryReader(const RawEntryReader&) = delete;
    RawEntryReader& operator=(const RawEntryReader&) = delete;

    // Up to size bytes; 0 at the end. Throws when the package cannot be read.
    size_t read(char* data, size_t size);
    // The next up to size bytes: where the source holds them in memory, without a copy; else
    // read into scratch. Empty at the end.
    std::string_view next(char* scratch, size_t size);
    const std::string& localExtra() const { return localExtra_; }

private:
    ZipReader& zip_;
    const ZipEntry& entry_;
    std::string localExtra_;
    uint64_t dataStart_ = 0;
    uint64_t total_ = 0;
};

// Bytes kept in memory up to a limit and in an anonymous temporary file beyond it, so that a
// large rewritten part costs disk, not memory.
class SpillBuffer {
public:
    static constexpr size_t kMemoryLimit = size_t{8} << 20;
    SpillBuffer() = default;
    SpillBuffer(SpillBuffer&& other) noexcept;
    SpillBuffer& operator=(SpillBuffer&& other) noexcept;
    ~SpillBuffer();

    void append(const char* data, size_t size);
    void forEachChunk(const ChunkSink& sink) const;
    uint64_t size() const { return size_; }

private:
    std::string memory_;
    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
};

// The compressed form of a part we rewrote.
struct DeflatedPart {
    SpillBuffer data;
    uint32_t crc = 0;
    uint64_t size = 0;
};

// Writes a package into a temporary file; its failures name the target workbook.
class ZipWriter {
public:
    explicit ZipWriter(TemporaryFile& file);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Copies an entry's compressed bytes unchanged; the CRC is verified on the way, unless the
    // caller inflated the entry whole already (checked), which verified it.
    void copyRaw(ZipReader& from, const ZipEntry& entry, bool checked = false);
    // Writes new content for an entry, keeping its name, date and attributes.
    void addDeflated(const ZipEntry& like, const DeflatedPart& part);
    // Finishes the central directory; throws when anything could not be written.
    void close();

private:
    [[noreturn]] void failed(const std::string& what);
    void* zip_ = nullptr;
    TemporaryFile& file_;
};

} // namespace sheetapp::native
