/*
 * Reads a workbook's zip container into a table of entries and writes a new container whose
 * untouched entries are copied as compressed bytes and whose rewritten entries arrive already
 * deflated. ZipReader's constructor walks minizip's central directory once, takes each entry's
 * ZIP64 sizes and local-header offset from the raw central record, and refuses duplicates,
 * encryption and implausible expansion before any part is read. RawEntryReader finds where an
 * entry's data starts, from the local header or, when that offset is unknown, through minizip
 * under the reader's lock, and then reads with readAt alone. ZipWriter hands raw bytes to minizip
 * with the stored CRC and sizes, while SpillBuffer holds a rewritten part's compressed bytes in
 * memory or in a temporary file. close must be called to finish the central directory, because the
 * destructor's zipClose ignores failure.
 */
#include "ZipPackage.h"

#include "Checksum.h"
#include "Inflater.h"
#include "Limits.h"
#include "SourceFile.h"
#include "TemporaryFile.h"
#include "ZipIo.h"
#include "sheetapp/Error.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace sheetapp::native {

namespace {

// Part names compare ignoring case; a few producers write a backslash between folders, which readers
// take as "/".
std::string lookupKey(std::string_view s)
{
    // Example: "XL\Workbook.XML" becomes "xl/workbook.xml"; tolower gets an unsigned char value
    // because a negative char is undefined for it.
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
    // Each block is a 2-byte id and a 2-byte length, both little-endian, then that many data
    // bytes; trailing bytes too few for a block header are dropped.
    std::string out;
    size_t i = 0;
    while (i + 4 <= extra.size()) {
        const unsigned id = static_cast<unsigned char>(extra[i]) | (static_cast<unsigned char>(extra[i + 1]) << 8);
        const unsigned len = static_cast<unsigned char>(extra[i + 2]) | (static_cast<unsigned char>(extra[i + 3]) << 8);
        if (i + 4 + len > extra.size())
            break; // a damaged extra field is dropped rather than copied half
        // Example: a 20-byte block with id 0x0001 followed by a 9-byte block with id 0x5455 yields
        // only the 9-byte block.
        if (id != 0x0001)
            out.append(extra.substr(i, 4 + len));
        i += 4 + len;
    }
    return out;
}

// Every damage message shares this wording and this advice.
[[noreturn]] void damaged(const std::string& what)
{
    throw Error("The workbook is damaged: " + what + ". Open it in a spreadsheet application and save it again.");
}

// The first byte is the least significant: {0x50, 0x4b, 0x01, 0x02} gives 0x02014b50. Up to 8
// bytes fit.
uint64_t littleEndian(std::string_view bytes)
{
    uint64_t v = 0;
    for (size_t i = bytes.size(); i-- > 0;)
        v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

// Values too large for their 32-bit fields sit in the entry's ZIP64 extra field, in this order,
// each present only when its 32-bit field holds 0xFFFFFFFF. minizip's own reading of that field
// misses them on 64-bit systems, so they are taken from it here. Each argument is the 32-bit
// field as stored; the matching value of the entry is replaced when it is in the extra field.
void readZip64Fields(ZipEntry& e, uint64_t uncompressed32, uint64_t compressed32, uint64_t offset32)
{
    constexpr uint64_t kInZip64 = 0xFFFFFFFFu;
    // The order matches the ZIP64 field's layout: uncompressed size, compressed size, local-header
    // offset.
    std::pair<uint64_t, uint64_t*> fields[] = {
        {uncompressed32, &e.uncompressedSize}, {compressed32, &e.compressedSize}, {offset32, &e.localHeader}};
    // Without a sentinel no ZIP64 field is needed, and none is looked for.
    if (std::none_of(std::begin(fields), std::end(fields), [](const auto& f) { return f.first == kInZip64; }))
        return;
    std::string_view extra = e.centralExtra;
    while (extra.size() >= 4) {
        const uint64_t id = littleEndian(extra.substr(0, 2));
        const size_t length = static_cast<size_t>(littleEndian(extra.substr(2, 2)));
        // A block whose length overstates the remaining bytes is read only as far as the extra
        // field goes.
        std::string_view data = extra.substr(4, std::min(length, extra.size() - 4));
        if (id == 0x0001) {
            // Each sentinel field takes the next 8 bytes: when only the compressed size holds
            // 0xFFFFFFFF, the first 8 data bytes are the compressed size.
            for (auto& [stored, value] : fields) {
                if (stored != kInZip64)
                    continue;
                if (data.size() < 8)
                    damaged("the ZIP64 fields of its part " + e.name + " are cut short");
                *value = littleEndian(data.substr(0, 8));
                data.remove_prefix(8);
            }
            // Only the first ZIP64 block is used.
            return;
        }
        // The min keeps a block with an overstated length from stepping past the end.
        extra.remove_prefix(std::min(extra.size(), 4 + length));
    }
    // A sentinel was present but no 0x0001 block was found.
    damaged("its part " + e.name + " keeps its size or place in a ZIP64 field that is missing");
}

} // namespace

void CheckPartSize(const ZipEntry& entry)
{
    // The message's size is in MB, rounded down by the shift.
    if (entry.uncompressedSize > kMaxInflatedPartBytes)
        throw Error("The workbook's part " + entry.name + " expands to " + std::to_string(entry.uncompressedSize >> 20)
                    + " MB, beyond what a real workbook holds; it looks like a zip bomb and is not opened.");
}

ZipReader::ZipReader(const std::filesystem::path& path) : ZipReader(SourceFile::open(path)) {}

ZipReader::ZipReader(std::shared_ptr<SourceFile> source) : source_(std::move(source))
{
    // io carries a pointer to source_ as its opaque value; the path passed to unzOpen2_64 is only
    // a name, since openRead ignores it.
    zlib_filefunc64_def io = BufferedReadFunctions(*source_);
    zip_ = unzOpen2_64(source_->path().c_str(), &io);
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
    // The count is checked before the walk, so a huge claimed count costs nothing.
    if (gi.number_entry > kMaxEntries)
        throw Error("The workbook holds more than " + std::to_string(kMaxEntries) + " parts; it is not a workbook this program can open.");
    int rc = unzGoToFirstFile(handle(zip_));
    while (rc == UNZ_OK) {
        unz_file_info64 fi{};
        // Longer names are cut to 4095 bytes at the assign below.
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
        // The second call fetches only the extra field and the comment, into buffers sized from
        // the first.
        if (fi.size_file_extra > 0 || fi.size_file_comment > 0) {
            std::string extra(fi.size_file_extra, '\0');
            std::string comment(fi.size_file_comment, '\0');
            unzGetCurrentFileInfo64(handle(zip_), nullptr, nullptr, 0, extra.data(), extra.size(),
                                    comment.data(), comment.size());
            e.centralExtra = std::move(extra);
            e.comment = std::move(comment);
        }
        unz64_file_pos pos{};
        // The saved position lets openEntry return to this entry later without walking the
        // directory.
        unzGetFilePos64(handle(zip_), &pos);
        e.position[0] = pos.pos_in_zip_directory;
        e.position[1] = pos.num_of_file;
        // The entry's record in the central directory gives where its local header is. In a
        // package with bytes before the zip (never a workbook's case) the record is elsewhere,
        // and minizip finds the parts instead.
        char record[46];
        // The fixed central record is 46 bytes with signature 0x02014b50; the local-header offset
        // sits at byte 42, the uncompressed size at 24 and the compressed size at 20.
        if (source_->readAt(pos.pos_in_zip_directory, record, sizeof record) == sizeof record
            && littleEndian({record, 4}) == 0x02014b50) {
            e.localHeader = littleEndian({record + 42, 4});
            readZip64Fields(e, littleEndian({record + 24, 4}), littleEndian({record + 20, 4}), e.localHeader);
        } else {
            // With offset 0 passed, localHeader is never filled from ZIP64 and stays kUnknown, so
            // RawEntryReader finds the data through minizip.
            readZip64Fields(e, e.uncompressedSize, e.compressedSize, 0);
        }
        // Bit 0 of the general-purpose flag marks an encrypted entry.
        if (e.flag & 1)
            throw Error("The workbook is password-protected (its parts are encrypted). Remove the password in a spreadsheet application first.");
        // Readers take part names without regard to case or to "\" for "/": two such entries
        // are one part twice, and which one an application reads is anyone's guess.
        const auto [it, added] = byLowerName_.emplace(lookupKey(e.name), entries_.size());
        if (!added) {
            const std::string& first = entries_[it->second].name;
            throw Error("The workbook holds the part " + first + " twice" + (e.name == first ? "" : " (also as " + e.name + ")")
                        + ", which spreadsheet applications refuse; it is not opened. Open it in a spreadsheet "
                          "application and save it again.");
        }
        // The index stored in byLowerName_ was entries_.size() before this push, so it is this
        // entry's place.
        entries_.push_back(std::move(e));
        rc = unzGoToNextFile(handle(zip_));
    }
    // Any code other than end-of-list means the walk stopped early.
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        damaged("its table of contents is cut short");
    const uint64_t fileSize = source_->size();
    uint64_t claimed = 0;
    for (const auto& e : entries_) {
        claimed += e.uncompressedSize;
        // Only the compressed size can be checked against the file; the uncompressed ones are
        // summed for the ratio test below.
        if (e.compressedSize > fileSize)
            damaged("its part " + e.name + " claims to be larger than the file");
    }
    // Dividing the claim avoids multiplying the file size; a file is refused when its parts claim
    // more than kMaxPackageExpansion times its length.
    if (claimed / kMaxPackageExpansion > fileSize)
        throw Error("The workbook's parts claim " + std::to_string(claimed >> 20) + " MB in a file of "
                    + std::to_string(fileSize >> 10) + " KB, which no real workbook does; it looks like a zip bomb and is not opened.");
}

ZipReader::~ZipReader()
{
    if (zip_)
        unzClose(handle(zip_));
}

const std::filesystem::path& ZipReader::path() const { return source_->path(); }

const ZipEntry* ZipReader::find(std::string_view partName) const
{
    // Example: "/xl/workbook.xml" is looked up as "xl/workbook.xml", since stored names have no
    // leading "/".
    while (!partName.empty() && partName.front() == '/')
        partName.remove_prefix(1);
    const auto it = byLowerName_.find(lookupKey(partName));
    return it == byLowerName_.end() ? nullptr : &entries_[it->second];
}

void ZipReader::openEntry(const ZipEntry& entry, bool raw)
{
    // This moves minizip's one shared cursor; the caller shown here, RawEntryReader, holds lock_
    // around it.
    unz64_file_pos pos{entry.position[0], entry.position[1]};
    if (unzGoToFilePos64(handle(zip_), &pos) != UNZ_OK)
        damaged("its part " + entry.name + " cannot be found");
    // In raw mode the bytes are not decoded, so any method may be opened.
    if (!raw && entry.method != 0 && entry.method != Z_DEFLATED)
        throw Error("The workbook's part " + entry.name + " uses a compression method this program cannot read.");
    int method = 0, level = 0;
    // The raw flag 1 opens the entry without inflating it.
    if (unzOpenCurrentFile2(handle(zip_), &method, &level, raw ? 1 : 0) != UNZ_OK)
        damaged("its part " + entry.name + " cannot be opened");
}

void ZipReader::inflate(const ZipEntry& entry, const ChunkSink& sink)
{
    Inflater in(*this, entry);
    // Chunks go to sink until Inflater returns an empty one.
    for (std::string_view chunk = in.next(); !chunk.empty(); chunk = in.next())
        sink(chunk.data(), chunk.size());
}

std::string ZipReader::readAll(const ZipEntry& entry)
{
    // A whole part lives in one string, so it gets its own limit, kMaxWholePartBytes.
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
    // The 64 KB buffer is reused by every call on the same thread, so sink must not keep the
    // pointer after it returns.
    static thread_local std::vector<char> buffer(1 << 16);
    while (const size_t n = reader.read(buffer.data(), buffer.size()))
        sink(buffer.data(), n);
}

RawEntryReader::RawEntryReader(ZipReader& zip, const ZipEntry& entry) : zip_(zip), entry_(entry)
{
    if (const auto& hook = SourceFile::beforePartRead())
        hook(*zip.source_, entry.name);
    const SourceFile& file = *zip.source_;
    if (!file.holdsWhole())
        file.checkUnchanged(); // the bytes about to be read are the file's as it is now
    // The bytes are read from the descriptor directly, with the sizes of the table of contents,
    // after the entry's local header: its name and its extra field.
    if (entry.localHeader != ZipEntry::kUnknown) {
        // The local header is 30 fixed bytes; its name length sits at byte 26 and its extra length
        // at 28, and both may differ from the central record's.
        char header[30];
        if (file.readAt(entry.localHeader, header, sizeof header) != sizeof header
            || littleEndian({header, 4}) != 0x04034b50)
            damaged("its part " + entry.name + " cannot be found");
        const uint64_t nameLength = littleEndian({header + 26, 2});
        const uint64_t extraLength = littleEndian({header + 28, 2});
        localExtra_.resize(extraLength);
        if (file.readAt(entry.localHeader + sizeof header + nameLength, localExtra_.data(), extraLength) != extraLength)
            damaged("its part " + entry.name + " is cut short");
        // The data follows the name and the local extra field.
        dataStart_ = entry.localHeader + sizeof header + nameLength + extraLength;
        return;
    }
    // The lock covers only minizip's cursor; once dataStart_ is known, reads go through readAt
    // without it.
    std::lock_guard<std::mutex> guard(zip.lock_);
    zip.openEntry(entry, true);
    const int extraSize = unzGetLocalExtrafield(handle(zip.zip_), nullptr, 0);
    if (extraSize > 0) {
        localExtra_.assign(static_cast<size_t>(extraSize), '\0');
        unzGetLocalExtrafield(handle(zip.zip_), localExtra_.data(), static_cast<unsigned>(extraSize));
    }
    // The current file's stream position is the file offset of its first compressed byte; closing
    // it at once leaves the cursor free for other readers.
    dataStart_ = unzGetCurrentFileZStreamPos64(handle(zip.zip_));
    unzCloseCurrentFile(handle(zip.zip_));
}

RawEntryReader::~RawEntryReader() = default;

size_t RawEntryReader::read(char* data, size_t size)
{
    // The read is clamped to the compressed bytes left; total_ grows by at most that amount, so
    // the subtraction cannot go below zero.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, entry_.compressedSize - total_));
    if (wanted == 0)
        return 0;
    const size_t n = zip_.source_->readAt(dataStart_ + total_, data, wanted);
    // Fewer bytes than the table of contents promises means the file ends early.
    if (n < wanted)
        damaged("its part " + entry_.name + " is cut short");
    total_ += n;
    return n;
}

std::string_view RawEntryReader::next(char* scratch, size_t size)
{
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, entry_.compressedSize - total_));
    // The wanted > 0 test sends the end case to read, which returns 0 and so an empty view.
    if (const std::string_view held = zip_.source_->held(dataStart_ + total_, wanted); held.size() == wanted && wanted > 0) {
        total_ += wanted;
        return held;
    }
    return {scratch, read(scratch, size)};
}

// The moved-from buffer is left with no file and size 0, so its destructor closes nothing.
SpillBuffer::SpillBuffer(SpillBuffer&& other) noexcept
    : memory_(std::move(other.memory_)), file_(std::exchange(other.file_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

SpillBuffer& SpillBuffer::operator=(SpillBuffer&& other) noexcept
{
    if (this != &other) {
        // This buffer's own file is closed before the other's is taken over, so it is not leaked.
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
    // size_ counts every byte appended, in memory or in the file.
    size_ += size;
    // Once a file exists every later byte goes to it, even a small one, so the bytes keep their
    // order.
    if (!file_ && memory_.size() + size <= kMemoryLimit) {
        memory_.append(data, size);
        return;
    }
    auto failed = [] {
        throw Error("Cannot write a temporary file in " + std::filesystem::temp_directory_path().string()
                    + " while saving: " + describeWriteError(errno) + ".");
    };
    if (!file_) {
        // On the first spill the bytes gathered in memory are written first, so the file holds
        // everything in order.
        file_ = std::tmpfile();
        if (!file_ || std::fwrite(memory_.data(), 1, memory_.size(), file_) != memory_.size())
            failed();
        // Swapping with an empty string releases memory_'s capacity, which clear would keep.
        std::string().swap(memory_);
    }
    if (std::fwrite(data, 1, size, file_) != size)
        failed();
}

void SpillBuffer::forEachChunk(const ChunkSink& sink) const
{
    if (!file_) {
        if (!memory_.empty())
            sink(memory_.data(), memory_.size());
        return;
    }
    // Pending writes are flushed and the file rewound so reading starts at the first byte.
    std::fflush(file_);
    std::rewind(file_);
    std::vector<char> buffer(1 << 20);
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file_)) > 0)
        sink(buffer.data(), n);
    if (std::ferror(file_))
        throw Error("Cannot read back a temporary file while saving.");
}

ZipWriter::ZipWriter(TemporaryFile& file) : file_(file)
{
    zlib_filefunc64_def io = BufferedWriteFunctions(file.stream());
    // openWrite opens nothing by name and accepts only a create mode, which APPEND_STATUS_CREATE
    // asks for.
    zip_ = zipOpen2_64(file.path().c_str(), APPEND_STATUS_CREATE, nullptr, &io);
    if (!zip_)
        failed("it cannot be started");
}

void ZipWriter::failed(const std::string& what)
{
    // The errno kept is that of the first write that failed in the buffered write functions.
    file_.fail(what, file_.stream().error);
}

ZipWriter::~ZipWriter()
{
    // Reached when writing is abandoned, as when an exception leaves; zipClose's result is not
    // checked here.
    if (zip_)
        zipClose(whandle(zip_), nullptr);
}

namespace {

// Opens an entry in raw mode (raw 1, windowBits -MAX_WBITS) with like's name, date, attributes,
// comment and extras; the flag mask 0x0806 keeps only bits 1, 2 and 11, so encryption and
// data-descriptor bits are not carried over.
bool openForRaw(void* zip, const ZipEntry& like, const std::string& localExtra, uint64_t compressed,
                uint64_t uncompressed, uint16_t method, uint32_t crc)
{
    zip_fileinfo zi{};
    zi.dosDate = like.dosDate;
    zi.internal_fa = like.internalAttributes;
    zi.external_fa = like.externalAttributes;
    const std::string local = withoutZip64Extra(localExtra);
    const std::string central = withoutZip64Extra(like.centralExtra);
    // Example: a 5 GB compressed size sets zip64 to 1; sizes below 0xFFFFFFFF leave it 0.
    const int zip64 = (compressed >= 0xFFFFFFFFull || uncompressed >= 0xFFFFFFFFull) ? 1 : 0;
    // Level 6 makes minizip add no compression-level flag bits; the source's bits are kept.
    const int rc = zipOpenNewFileInZip4_64(
        zip, like.name.c_str(), &zi, local.empty() ? nullptr : local.data(), static_cast<uInt>(local.size()),
        central.empty() ? nullptr : central.data(), static_cast<uInt>(central.size()),
        like.comment.empty() ? nullptr : like.comment.c_str(), method, 6, 1, -MAX_WBITS, 8,
        Z_DEFAULT_STRATEGY, nullptr, crc, like.versionMadeBy, like.flag & 0x0806u, zip64);
    return rc == ZIP_OK;
}

} // namespace

void ZipWriter::copyRaw(ZipReader& from, const ZipEntry& entry, bool checked)
{
    // Only stored and deflated entries are copied, even though the bytes are not decoded.
    if (entry.method != 0 && entry.method != Z_DEFLATED)
        throw Error("The workbook's part " + entry.name + " uses a compression method this program cannot copy.");
    if (checked) {
        // The reader is made before the entry is opened because openForRaw needs its local extra
        // field.
        RawEntryReader reader(from, entry);
        if (!openForRaw(zip_, entry, reader.localExtra(), entry.compressedSize, entry.uncompressedSize, entry.method,
                        entry.crc))
            failed("its part " + entry.name + " cannot be written");
        static thread_local std::vector<char> buffer(1 << 16);
        while (const size_t n = reader.read(buffer.data(), buffer.size()))
            if (zipWriteInFileInZip(whandle(zip_), buffer.data(), static_cast<unsigned>(n)) != ZIP_OK)
                failed("its part " + entry.name + " cannot be written");
        // minizip writes the stored uncompressed size and CRC into the entry's headers.
        if (zipCloseFileInZipRaw64(whandle(zip_), entry.uncompressedSize, entry.crc) != ZIP_OK)
            failed("its part " + entry.name + " cannot be finished");
        return;
    }
    // The bytes are copied as they are; on the way they are inflated once, so that a part that
    // fails its size or CRC is refused instead of passed on.
    Inflater check(from, entry, [&](const char* data, size_t size) {
        if (zipWriteInFileInZip(whandle(zip_), data, static_cast<unsigned>(size)) != ZIP_OK)
            failed("its part " + entry.name + " cannot be written");
    });
    if (!openForRaw(zip_, entry, check.localExtra(), entry.compressedSize, entry.uncompressedSize, entry.method, entry.crc))
        failed("its part " + entry.name + " cannot be written");
    // next is called only for its effect: it feeds the callback above, which writes each chunk.
    while (!check.next().empty()) {
    }
    if (zipCloseFileInZipRaw64(whandle(zip_), entry.uncompressedSize, entry.crc) != ZIP_OK)
        failed("its part " + entry.name + " cannot be finished");
}

void ZipWriter::addDeflated(const ZipEntry& like, const DeflatedPart& part)
{
    // A rewritten part gets an empty local extra field; its compressed length is the buffer's size
    // and part.size its inflated length.
    if (!openForRaw(zip_, like, std::string(), part.data.size(), part.size, Z_DEFLATED, part.crc))
        failed("its part " + like.name + " cannot be written");
    part.data.forEachChunk([&](const char* d, size_t n) {
        if (zipWriteInFileInZip(whandle(zip_), d, static_cast<unsigned>(n)) != ZIP_OK)
            failed("its part " + like.name + " cannot be written");
    });
    if (zipCloseFileInZipRaw64(whandle(zip_), part.size, part.crc) != ZIP_OK)
        failed("its part " + like.name + " cannot be finished");
}

void ZipWriter::close()
{
    // zip_ is cleared first so that the destructor does not close it again when failed throws.
    void* z = zip_;
    zip_ = nullptr;
    if (zipClose(whandle(z), nullptr) != ZIP_OK)
        failed("its table of contents cannot be written");
}

} // namespace sheetapp::native
