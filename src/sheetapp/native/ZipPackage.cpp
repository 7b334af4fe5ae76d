#include "ZipPackage.h"

#include "Checksum.h"
#include "Inflater.h"
#include "Limits.h"
#include "ZipIo.h"
#include "sheetapp/Error.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <utility>
#include <unistd.h>

namespace sheetapp::native {

namespace {

// Part names compare ignoring case; a few producers write a backslash between folders, which readers
// take as "/".
std::string lookupKey(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

unzFile handle(void* p) { return static_cast<unzFile>(p); }
zipFile whandle(void* p) { return static_cast<zipFile>(p); }

// minizip writes its own ZIP64 extra field when it needs one; an old one copied along would be
// a duplicate, so extra fields are passed on without it.
std::string withoutZip64Extra(std::string_view extra)
{
    std::string out;
    size_t i = 0;
    while (i + 4 <= extra.size()) {
        const unsigned id = static_cast<unsigned char>(extra[i]) | (static_cast<unsigned char>(extra[i + 1]) << 8);
        const unsigned len = static_cast<unsigned char>(extra[i + 2]) | (static_cast<unsigned char>(extra[i + 3]) << 8);
        if (i + 4 + len > extra.size())
            break; // a damaged extra field is dropped rather than copied half
        if (id != 0x0001)
            out.append(extra.substr(i, 4 + len));
        i += 4 + len;
    }
    return out;
}

[[noreturn]] void damaged(const std::string& what)
{
    throw Error("The workbook is damaged: " + what + ". Open it in a spreadsheet application and save it again.");
}

} // namespace

void CheckPartSize(const ZipEntry& entry)
{
    if (entry.uncompressedSize > kMaxInflatedPartBytes)
        throw Error("The workbook's part " + entry.name + " expands to " + std::to_string(entry.uncompressedSize >> 20)
                    + " MB, beyond what a real workbook holds; it looks like a zip bomb and is not opened.");
}

ZipReader::ZipReader(const std::filesystem::path& path) : path_(path)
{
    zlib_filefunc64_def io = BufferedReadFunctions();
    zip_ = unzOpen2_64(path.c_str(), &io);
    if (!zip_)
        damaged("it is not a complete zip package (truncated, or not a workbook)");
    try {
        readTableOfContents();
    } catch (...) {
        unzClose(handle(zip_)); // the destructor does not run for a constructor that throws
        zip_ = nullptr;
        throw;
    }
}

void ZipReader::readTableOfContents()
{
    unz_global_info64 gi{};
    if (unzGetGlobalInfo64(handle(zip_), &gi) != UNZ_OK)
        damaged("its table of contents cannot be read");
    if (gi.number_entry > kMaxEntries)
        throw Error("The workbook holds more than " + std::to_string(kMaxEntries) + " parts; it is not a workbook this program can open.");
    int rc = unzGoToFirstFile(handle(zip_));
    while (rc == UNZ_OK) {
        unz_file_info64 fi{};
        char name[4096];
        if (unzGetCurrentFileInfo64(handle(zip_), &fi, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            damaged("an entry of its table of contents cannot be read");
        ZipEntry e;
        e.name.assign(name, std::min<size_t>(fi.size_filename, sizeof name - 1));
        e.method = static_cast<uint16_t>(fi.compression_method);
        e.flag = static_cast<uint16_t>(fi.flag);
        e.versionMadeBy = static_cast<uint16_t>(fi.version);
        e.crc = static_cast<uint32_t>(fi.crc);
        e.dosDate = static_cast<uint32_t>(fi.dosDate);
        e.compressedSize = fi.compressed_size;
        e.uncompressedSize = fi.uncompressed_size;
        e.internalAttributes = static_cast<uint32_t>(fi.internal_fa);
        e.externalAttributes = static_cast<uint32_t>(fi.external_fa);
        if (fi.size_file_extra > 0 || fi.size_file_comment > 0) {
            std::string extra(fi.size_file_extra, '\0');
            std::string comment(fi.size_file_comment, '\0');
            unzGetCurrentFileInfo64(handle(zip_), nullptr, nullptr, 0, extra.data(), extra.size(),
                                    comment.data(), comment.size());
            e.centralExtra = std::move(extra);
            e.comment = std::move(comment);
        }
        unz64_file_pos pos{};
        unzGetFilePos64(handle(zip_), &pos);
        e.position[0] = pos.pos_in_zip_directory;
        e.position[1] = pos.num_of_file;
        if (e.flag & 1)
            throw Error("The workbook is password-protected (its parts are encrypted). Remove the password in a spreadsheet application first.");
        byLowerName_.emplace(lookupKey(e.name), entries_.size());
        entries_.push_back(std::move(e));
        rc = unzGoToNextFile(handle(zip_));
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        damaged("its table of contents is cut short");
    std::error_code ec;
    const uint64_t fileSize = std::filesystem::file_size(path_, ec);
    uint64_t claimed = 0;
    for (const auto& e : entries_) {
        claimed += e.uncompressedSize;
        if (!ec && e.compressedSize > fileSize)
            damaged("its part " + e.name + " claims to be larger than the file");
    }
    if (!ec && claimed / kMaxPackageExpansion > fileSize)
        throw Error("The workbook's parts claim " + std::to_string(claimed >> 20) + " MB in a file of "
                    + std::to_string(fileSize >> 10) + " KB, which no real workbook does; it looks like a zip bomb and is not opened.");
}

ZipReader::~ZipReader()
{
    if (zip_)
        unzClose(handle(zip_));
}

const ZipEntry* ZipReader::find(std::string_view partName) const
{
    while (!partName.empty() && partName.front() == '/')
        partName.remove_prefix(1);
    const auto it = byLowerName_.find(lookupKey(partName));
    return it == byLowerName_.end() ? nullptr : &entries_[it->second];
}

void ZipReader::openEntry(const ZipEntry& entry, bool raw)
{
    unz64_file_pos pos{entry.position[0], entry.position[1]};
    if (unzGoToFilePos64(handle(zip_), &pos) != UNZ_OK)
        damaged("its part " + entry.name + " cannot be found");
    if (!raw && entry.method != 0 && entry.method != Z_DEFLATED)
        throw Error("The workbook's part " + entry.name + " uses a compression method this program cannot read.");
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(handle(zip_), &method, &level, raw ? 1 : 0) != UNZ_OK)
        damaged("its part " + entry.name + " cannot be opened");
}

void ZipReader::inflate(const ZipEntry& entry, const ChunkSink& sink)
{
    Inflater in(*this, entry);
    for (std::string_view chunk = in.next(); !chunk.empty(); chunk = in.next())
        sink(chunk.data(), chunk.size());
}

std::string ZipReader::readAll(const ZipEntry& entry)
{
    if (entry.uncompressedSize > kMaxWholePartBytes)
        throw Error("The workbook's part " + entry.name + " is too large to read.");
    std::string out;
    out.reserve(std::min<uint64_t>(entry.uncompressedSize, uint64_t{64} << 20)); // a stated size may lie
    inflate(entry, [&](const char* d, size_t n) { out.append(d, n); });
    return out;
}

void ZipReader::readRaw(const ZipEntry& entry, const ChunkSink& sink, std::string& localExtra)
{
    RawEntryReader reader(*this, entry);
    localExtra = reader.localExtra();
    static thread_local std::vector<char> buffer(1 << 16);
    while (const size_t n = reader.read(buffer.data(), buffer.size()))
        sink(buffer.data(), n);
}

RawEntryReader::RawEntryReader(ZipReader& zip, const ZipEntry& entry) : zip_(zip), entry_(entry)
{
    zip.openEntry(entry, true);
    const int extraSize = unzGetLocalExtrafield(handle(zip.zip_), nullptr, 0);
    if (extraSize > 0) {
        localExtra_.assign(static_cast<size_t>(extraSize), '\0');
        unzGetLocalExtrafield(handle(zip.zip_), localExtra_.data(), static_cast<unsigned>(extraSize));
    }
}

RawEntryReader::~RawEntryReader() { unzCloseCurrentFile(handle(zip_.zip_)); }

size_t RawEntryReader::read(char* data, size_t size)
{
    const int n = unzReadCurrentFile(handle(zip_.zip_), data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
    if (n < 0)
        damaged("its part " + entry_.name + " cannot be read");
    total_ += static_cast<uint64_t>(n);
    if (n == 0 && total_ != entry_.compressedSize)
        damaged("its part " + entry_.name + " is cut short");
    return static_cast<size_t>(n);
}

SpillBuffer::SpillBuffer(SpillBuffer&& other) noexcept
    : memory_(std::move(other.memory_)), file_(std::exchange(other.file_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

SpillBuffer& SpillBuffer::operator=(SpillBuffer&& other) noexcept
{
    if (this != &other) {
        if (file_)
            std::fclose(file_);
        memory_ = std::move(other.memory_);
        file_ = std::exchange(other.file_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SpillBuffer::~SpillBuffer()
{
    if (file_)
        std::fclose(file_);
}

void SpillBuffer::append(const char* data, size_t size)
{
    size_ += size;
    if (!file_ && memory_.size() + size <= kMemoryLimit) {
        memory_.append(data, size);
        return;
    }
    if (!file_) {
        file_ = std::tmpfile();
        if (!file_ || std::fwrite(memory_.data(), 1, memory_.size(), file_) != memory_.size())
            throw Error("Cannot write a temporary file while saving (is the disk full?).");
        std::string().swap(memory_);
    }
    if (std::fwrite(data, 1, size, file_) != size)
        throw Error("Cannot write a temporary file while saving (is the disk full?).");
}

void SpillBuffer::forEachChunk(const ChunkSink& sink) const
{
    if (!file_) {
        if (!memory_.empty())
            sink(memory_.data(), memory_.size());
        return;
    }
    std::fflush(file_);
    std::rewind(file_);
    std::vector<char> buffer(1 << 20);
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file_)) > 0)
        sink(buffer.data(), n);
    if (std::ferror(file_))
        throw Error("Cannot read back a temporary file while saving.");
}

ZipWriter::ZipWriter(const std::filesystem::path& path) : path_(path)
{
    zlib_filefunc64_def io = BufferedWriteFunctions();
    zip_ = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
    if (!zip_)
        throw Error("Cannot create " + path.string() + ": " + std::strerror(errno));
}

ZipWriter::~ZipWriter()
{
    if (zip_)
        zipClose(whandle(zip_), nullptr);
}

namespace {

void openForRaw(void* zip, const ZipEntry& like, const std::string& localExtra, uint64_t compressed,
                uint64_t uncompressed, uint16_t method, uint32_t crc)
{
    zip_fileinfo zi{};
    zi.dosDate = like.dosDate;
    zi.internal_fa = like.internalAttributes;
    zi.external_fa = like.externalAttributes;
    const std::string local = withoutZip64Extra(localExtra);
    const std::string central = withoutZip64Extra(like.centralExtra);
    const int zip64 = (compressed >= 0xFFFFFFFFull || uncompressed >= 0xFFFFFFFFull) ? 1 : 0;
    // Level 6 makes minizip add no compression-level flag bits; the source's bits are kept.
    const int rc = zipOpenNewFileInZip4_64(
        zip, like.name.c_str(), &zi, local.empty() ? nullptr : local.data(), static_cast<uInt>(local.size()),
        central.empty() ? nullptr : central.data(), static_cast<uInt>(central.size()),
        like.comment.empty() ? nullptr : like.comment.c_str(), method, 6, 1, -MAX_WBITS, 8,
        Z_DEFAULT_STRATEGY, nullptr, crc, like.versionMadeBy, like.flag & 0x0806u, zip64);
    if (rc != ZIP_OK)
        throw Error("Cannot write the part " + like.name + " of the result workbook.");
}

} // namespace

void ZipWriter::copyRaw(ZipReader& from, const ZipEntry& entry)
{
    if (entry.method != 0 && entry.method != Z_DEFLATED)
        throw Error("The workbook's part " + entry.name + " uses a compression method this program cannot copy.");
    // The bytes are copied as they are; on the way they are inflated once, so that a part that
    // fails its size or CRC is refused instead of passed on.
    Inflater check(from, entry, [&](const char* data, size_t size) {
        if (zipWriteInFileInZip(whandle(zip_), data, static_cast<unsigned>(size)) != ZIP_OK)
            throw Error("Cannot write the part " + entry.name + " of the result workbook.");
    });
    openForRaw(zip_, entry, check.localExtra(), entry.compressedSize, entry.uncompressedSize, entry.method, entry.crc);
    while (!check.next().empty()) {
    }
    if (zipCloseFileInZipRaw64(whandle(zip_), entry.uncompressedSize, entry.crc) != ZIP_OK)
        throw Error("Cannot finish the part " + entry.name + " of the result workbook.");
}

void ZipWriter::addDeflated(const ZipEntry& like, const DeflatedPart& part)
{
    openForRaw(zip_, like, std::string(), part.data.size(), part.size, Z_DEFLATED, part.crc);
    part.data.forEachChunk([&](const char* d, size_t n) {
        if (zipWriteInFileInZip(whandle(zip_), d, static_cast<unsigned>(n)) != ZIP_OK)
            throw Error("Cannot write the part " + like.name + " of the result workbook.");
    });
    if (zipCloseFileInZipRaw64(whandle(zip_), part.size, part.crc) != ZIP_OK)
        throw Error("Cannot finish the part " + like.name + " of the result workbook.");
}

void ZipWriter::close()
{
    void* z = zip_;
    zip_ = nullptr;
    if (zipClose(whandle(z), nullptr) != ZIP_OK)
        throw Error("Cannot finish writing " + path_.string() + " (is the disk full?).");
    // Only a flushed file may replace the target.
    const int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw Error("Cannot flush " + path_.string() + " to disk.");
    }
    ::close(fd);
}

} // namespace sheetapp::native
