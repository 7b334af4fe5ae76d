/*
 * Reads a BIFF8 workbook from a compound file, splits its Workbook stream into records, and
 * collects what formulas and edits need: sheet record ranges, sheet and defined names, external
 * books and sheet references, and the shared-string table. The order is fixed: load checks the
 * stream, readGlobals walks the globals up to their EOF, and readSheets then uses the BOUNDSHEET
 * indexes to find each sheet. Replacing reads a sheet's cells on first use and keeps each changed
 * cell's first-read form in originals. editedStream copies unchanged records, splices in rewritten
 * cells and possibly a new SST, then remaps stored stream offsets; saveAs writes the result
 * through a temporary file.
 */
#include "Workbook.h"

#include "sheetapp/native/TemporaryFile.h"
#include "sheetapp/native/Limits.h"
#include "sheetapp/native/TextMatch.h"
#include "sheetapp/native/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace sheetapp::biff {

namespace fs = std::filesystem;

namespace {

// The BOF's version word; load also requires the following substream type to be 0x0005, the
// workbook globals.
constexpr uint16_t kBiff8 = 0x0600;

std::string quoteName(const std::string& name) { return "'" + name + "'"; }

const char* builtInName(uint8_t code)
{
    // A built-in NAME stores its name as one character whose code indexes this table; codes past
    // its end give an empty name.
    static const char* const names[] = {"Consolidate_Area", "Auto_Open", "Auto_Close", "Extract", "Database",
        "Criteria", "Print_Area", "Print_Titles", "Recorder", "Data_Form", "Auto_Activate", "Auto_Deactivate",
        "Sheet_Title", "_FilterDatabase"};
    return code < std::size(names) ? names[code] : "";
}

// A linked file's stored path ("\x01" drive, "\x03" folder separators) as a spreadsheet shows it,
// with the file name in brackets: "C:\dir\[Book.xls]".
std::string shownPath(const std::u16string& stored)
{
    std::u16string out;
    size_t i = 0;
    // A leading 0x01 followed by '@' starts a UNC path with two backslashes; followed by any other
    // printable character it is a drive letter, e.g. 'C' gives "C:\".
    if (!stored.empty() && stored[0] == 0x01) {
        i = 1;
        if (i < stored.size() && stored[i] == u'@') {
            out += u"\\\\";
            ++i;
        } else if (i < stored.size() && stored[i] >= 0x20) {
            out += stored[i];
            out += u":\\";
            ++i;
        }
    }
    for (; i < stored.size(); ++i) {
        const char16_t c = stored[i];
        // 0x02 and 0x03 both become a separator and 0x04 a parent step; other control characters
        // are dropped.
        if (c == 0x02 || c == 0x03)
            out += u'\\';
        else if (c == 0x04)
            out += u"..\\";
        else if (c >= 0x20)
            out += c;
    }
    // The last backslash splits folder from file: "C:\dir\Book.xls" gives folder "C:\dir\" and
    // name "Book.xls". With no backslash the folder is empty and "Book.xls" becomes "[Book.xls]".
    const size_t slash = out.find_last_of(u'\\');
    const std::u16string folder = slash == std::u16string::npos ? std::u16string() : out.substr(0, slash + 1);
    const std::u16string name = slash == std::u16string::npos ? out : out.substr(slash + 1);
    return utf16ToUtf8(folder + u"[" + name + u"]");
}

// An XLUnicodeString (2-byte count) at d[at], within size; advances at. False when it runs over.
bool readString(const char* d, size_t size, size_t& at, std::u16string& out)
{
    // The 2-byte count and a flags byte must fit; flag bit 0 means two bytes per character, so a
    // count of 5 with it set needs 10 more bytes.
    if (at + 3 > size)
        return false;
    const size_t cch = u16(d + at);
    const bool high = d[at + 2] & 1;
    at += 3;
    if (at + cch * (high ? 2 : 1) > size)
        return false;
    out = readChars(d + at, cch, high);
    at += cch * (high ? 2 : 1);
    return true;
}

} // namespace

Workbook::Workbook(const fs::path& path) : path_(path)
{
    CompoundFile file;
    // Any reader Error becomes NotBiff8, so the caller can still offer the file to another engine.
    try {
        file = CompoundFile::read(path);
    } catch (const Error& e) {
        // LibreOffice reads some compound files that libgsf refuses.
        throw NotBiff8(std::string("a compound file the built-in reader refuses: ") + e.what());
    }
    load(std::move(file), path.string());
}

std::unique_ptr<Workbook> Workbook::fromBytes(const std::string& bytes)
{
    // Built through the private default constructor; path_ stays empty and messages name "the
    // workbook".
    std::unique_ptr<Workbook> book(new Workbook());
    book->load(CompoundFile::fromBytes(bytes), "the workbook");
    return book;
}

std::unique_ptr<Workbook> Workbook::fromStream(std::string stream)
{
    std::unique_ptr<Workbook> book(new Workbook());
    // The bare stream is wrapped in a compound file that holds only a stream named "Workbook".
    book->load(CompoundFile::withStream("Workbook", std::move(stream)), "the workbook");
    return book;
}

void Workbook::load(CompoundFile file, const std::string& shownName)
{
    file_ = std::move(file);
    shownName_ = shownName;
    // Excel 97 and later name the stream "Workbook"; a few writers use the older "Book" for
    // BIFF8 content too, which the first record tells.
    streamName_ = file_.topStream("Workbook") ? "Workbook" : "Book";
    const CompoundEntry* stream = file_.topStream(streamName_);
    if (!stream)
        throw NotBiff8("a compound file without a Workbook stream");
    // records_ holds offsets into stream_, which is never modified afterwards; edits are built
    // into a new string.
    stream_ = stream->bytes;
    records_ = splitRecords(stream_);
    // State from any earlier load is cleared because readGlobals appends to these lists.
    sst_.reset();
    extSst_.reset();
    context_ = FormulaContext();
    sheets_.clear();
    // At least 4 data bytes are required because the version and type words are read from the BOF
    // below.
    if (records_.empty() || records_[0].type != rt::Bof || records_[0].size < 4)
        throw NotBiff8("a Workbook stream that does not start like a BIFF8 workbook");
    // Encryption is refused here for every BIFF version: LibreOffice would only ask for a password
    // nobody can give.
    for (const Record& r : records_) {
        // Only the globals, up to the first EOF, are searched for FILEPASS.
        if (r.type == rt::FilePass)
            throw Error("The workbook is password-protected (encrypted). Remove the password in a spreadsheet application first.");
        if (r.type == rt::Eof)
            break;
    }
    const char* bof = stream_.data() + records_[0].dataOffset();
    if (u16(bof) != kBiff8 || u16(bof + 2) != 0x0005)
        throw NotBiff8("an Excel 5.0/95 or older workbook");
    try {
        readGlobals();
        readSheets();
    } catch (const NotBiff8&) {
        // NotBiff8 passes through unchanged; every other Error from parsing is rewrapped as
        // NotBiff8.
        throw;
    } catch (const Error& e) {
        // Damage the built-in reader will not work around: LibreOffice may still read the file.
        throw NotBiff8(std::string("a workbook the built-in reader refuses: ") + e.what());
    }
}

void Workbook::readGlobals()
{
    // Zero means no EOF found yet; record 0 is the BOF, so an EOF can never be at index 0.
    globalsEnd_ = 0;
    std::vector<std::string_view> externSheetPieces;
    for (size_t i = 1; i < records_.size() && !globalsEnd_; ++i) {
        const Record& r = records_[i];
        const char* d = stream_.data() + r.dataOffset();
        // Collects this record's body and the bodies of any CONTINUE records after it as views
        // into stream_, and sets last to the index of the final one so the caller can skip them.
        auto continued = [&](size_t& last) {
            std::vector<std::string_view> pieces{std::string_view(d, r.size)};
            last = i;
            while (last + 1 < records_.size() && records_[last + 1].type == rt::Continue) {
                ++last;
                pieces.emplace_back(stream_.data() + records_[last].dataOffset(), records_[last].size);
            }
            return pieces;
        };
        switch (r.type) {
        case rt::Eof:
            globalsEnd_ = i;
            break;
        case rt::FilePass:
            throw Error("The workbook is password-protected (encrypted). Remove the password in a spreadsheet application first.");
        case rt::BoundSheet: {
            // BOUNDSHEET: 4-byte BOF position, visibility byte at 4, type at 5, 1-byte name length
            // at 6, flags at 7, characters from 8.
            if (r.size < 8)
                throw NotBiff8("a damaged sheet list");
            Sheet s;
            s.boundSheet = i;
            const uint8_t type = static_cast<uint8_t>(d[5]);
            // Type values other than 0, 1 and 2 become Module; dialog sheets carry type 0 and are
            // identified later in readSheets from WSBOOL.
            s.kind = type == 0 ? Kind::Worksheet : type == 1 ? Kind::MacroSheet : type == 2 ? Kind::ChartSheet : Kind::Module;
            const size_t cch = static_cast<uint8_t>(d[6]);
            const bool high = d[7] & 1;
            if (8 + cch * (high ? 2 : 1) > r.size)
                throw NotBiff8("a damaged sheet name");
            s.name = utf16ToUtf8(readChars(d + 8, cch, high));
            // sheetNames is filled in BOUNDSHEET order, so its indexes match sheets_.
            context_.sheetNames.push_back(s.name);
            sheets_.push_back(std::move(s));
            break;
        }
        case rt::Sst: {
            // Only the first SST is parsed; a later one is copied like any other record.
            if (sst_)
                break;
            size_t last = i;
            auto pieces = continued(last);
            sst_.emplace();
            sst_->parse(std::move(pieces));
            sstFirst_ = i;
            sstLast_ = last;
            // Skipping to last makes the loop's increment step past the SST's CONTINUE records.
            i = last;
            break;
        }
        case rt::ExtSst:
            extSst_ = i;
            break;
        case rt::Name: {
            std::string name;
            // NAME: option flags at 0, name length at 3, string flags at 14, characters from 15;
            // bit 0x0020 marks a built-in name.
            if (r.size >= 15) {
                const size_t cch = static_cast<uint8_t>(d[3]);
                const bool high = d[14] & 1;
                if (15 + cch * (high ? 2 : 1) <= r.size) {
                    const std::u16string text = readChars(d + 15, cch, high);
                    name = (u16(d) & 0x0020) && text.size() == 1 ? builtInName(static_cast<uint8_t>(text[0]))
                                                                   : utf16ToUtf8(text);
                }
            }
            // A prefix is removed only at the start, e.g. "_xlfn.CONCAT" becomes "CONCAT".
            for (const char* prefix : {"_xlfn.", "_xlws."})
                if (name.rfind(prefix, 0) == 0)
                    name.erase(0, std::strlen(prefix));
            // A name is pushed even when empty or unreadable, so the list stays aligned with NAME
            // record order.
            context_.names.push_back(name);
            break;
        }
        case rt::SupBook: {
            SupBook book;
            if (r.size >= 4) {
                // The first word is a sheet count; the second is either a marker (0x0401 for this
                // workbook, 0x3A01 for add-in functions) or the path's character count.
                const uint16_t count = u16(d), cch = u16(d + 2);
                if (cch == 0x0401) {
                    book.kind = SupBook::Kind::Self;
                } else if (cch == 0x3A01) {
                    book.kind = SupBook::Kind::AddIn;
                } else {
                    // Reading from 2 makes readString take the second word as the path's length;
                    // each sheet name then follows it, and reading stops at the first one that
                    // would run past the record.
                    size_t at = 2;
                    std::u16string path;
                    if (readString(d, r.size, at, path)) {
                        book.kind = SupBook::Kind::External;
                        book.path = shownPath(path);
                        for (uint16_t k = 0; k < count; ++k) {
                            std::u16string sheet;
                            if (!readString(d, r.size, at, sheet))
                                break;
                            book.sheets.push_back(utf16ToUtf8(sheet));
                        }
                    }
                }
            }
            // Pushed even when unreadable, so SUPBOOK indexes in the EXTERNSHEET list still line
            // up.
            context_.supBooks.push_back(std::move(book));
            break;
        }
        case rt::ExternName:
            // An EXTERNNAME belongs to the most recent SUPBOOK; one before any SUPBOOK is skipped.
            // Name length is at 6, string flags at 7.
            if (!context_.supBooks.empty() && r.size >= 8) {
                const size_t cch = static_cast<uint8_t>(d[6]);
                const bool high = d[7] & 1;
                std::string name;
                if (8 + cch * (high ? 2 : 1) <= r.size)
                    name = utf16ToUtf8(readChars(d + 8, cch, high));
                for (const char* prefix : {"_xlfn.", "_xlws."})
                    if (name.rfind(prefix, 0) == 0)
                        name.erase(0, std::strlen(prefix));
                context_.supBooks.back().names.push_back(name);
            }
            break;
        case rt::ExternSheet: {
            size_t last = i;
            // The pieces are parsed after the loop; each EXTERNSHEET replaces the ones kept before
            // it.
            externSheetPieces = continued(last);
            i = last;
            break;
        }
        default:
            break;
        }
    }
    if (!globalsEnd_)
        throw NotBiff8("a Workbook stream whose first part does not end");
    if (!externSheetPieces.empty()) {
        try {
            ContinuedReader in(externSheetPieces);
            // A count, then three 16-bit words per reference: SUPBOOK index, first sheet and last
            // sheet.
            const uint16_t count = in.u16v();
            for (uint16_t k = 0; k < count; ++k) {
                ExternSheetRef x;
                x.supBook = in.u16v();
                x.first = in.u16v();
                x.last = in.u16v();
                context_.externSheets.push_back(x);
            }
        } catch (const Error&) {
            // A short list: the references it lacks are shown as nothing we know, so never changed.
        }
    }
}

void Workbook::readSheets()
{
    for (Sheet& s : sheets_) {
        // The first 4 bytes of BOUNDSHEET hold the absolute stream offset of the sheet's BOF.
        const size_t position = u32(stream_.data() + records_[s.boundSheet].dataOffset());
        // Binary search by offset relies on records_ being in stream order.
        const auto found = std::lower_bound(records_.begin(), records_.end(), position,
                                            [](const Record& r, size_t p) { return r.offset < p; });
        if (found == records_.end() || found->offset != position || found->type != rt::Bof)
            throw NotBiff8("a sheet position that points at no sheet");
        s.records.first = static_cast<size_t>(found - records_.begin());
        // Depth counts nested BOF/EOF substreams, so only the sheet's own EOF ends it and only its
        // top-level records set its flags.
        int depth = 0;
        size_t i = s.records.first + 1;
        for (; i < records_.size(); ++i) {
            const Record& r = records_[i];
            if (r.type == rt::Bof) {
                ++depth;
            } else if (r.type == rt::Eof) {
                if (depth == 0)
                    break;
                --depth;
            } else if (depth == 0) {
                const char* d = stream_.data() + r.dataOffset();
                if (r.type == rt::Protect && r.size >= 2 && u16(d) != 0)
                    s.isProtected = true;
                else if (r.type == rt::WsBool && r.size >= 1 && (d[0] & 0x10) && s.kind == Kind::Worksheet)
                    s.kind = Kind::DialogSheet;
                else if (r.type == rt::Dimensions && r.size >= 12) {
                    // DIMENSIONS holds the first row, last row plus one, first column and last
                    // column plus one. Rows 0 to 10 and columns 0 to 4 give 10 × 4 = 40; an empty
                    // sheet gives 1.
                    const int64_t rows = static_cast<int64_t>(u32(d + 4)) - u32(d);
                    const int64_t cols = static_cast<int64_t>(u16(d + 10)) - u16(d + 8);
                    s.usedCells = rows > 0 && cols > 0 ? rows * cols : 1;
                }
            }
        }
        if (i >= records_.size())
            throw NotBiff8("a sheet that does not end");
        // records.last is the index of the sheet's own EOF.
        s.records.last = i;
    }
}

Workbook::Sheet& Workbook::cellSheet(size_t index, const char* what)
{
    // at() throws std::out_of_range for a bad index; worksheets and macro sheets pass, while the
    // other kinds throw an Error that names the property in what.
    Sheet& sheet = sheets_.at(index);
    const char* kind = sheet.kind == Kind::ChartSheet ? "a chart sheet"
        : sheet.kind == Kind::DialogSheet              ? "a dialog sheet"
        : sheet.kind == Kind::Module                   ? "a module"
                                                       : nullptr;
    if (kind)
        throw Error("Sheet " + quoteName(sheet.name) + " is " + kind + " and has no cells (" + what + ").");
    return sheet;
}

int64_t Workbook::usedRangeCount(size_t index) { return cellSheet(index, "UsedRange").usedCells; }

int64_t Workbook::cellsCount(size_t index)
{
    cellSheet(index, "Cells");
    // Always the full BIFF8 grid, 65536 rows × 256 columns = 16,777,216, whatever the sheet holds.
    return int64_t{65536} * 256;
}

void Workbook::replace(size_t index, const std::string& what, const std::string& replacement, bool matchCase)
{
    Sheet& sheet = cellSheet(index, "Cells");
    // Protection is checked before the empty-pattern return, so a protected sheet fails even for
    // an empty pattern.
    if (sheet.isProtected)
        throw Error("Sheet " + quoteName(sheet.name) + " is protected; remove its protection to replace text in it.");
    if (what.empty())
        return;
    // Cells are parsed once; every later pair works on the results of the earlier ones.
    if (!sheet.cells)
        sheet.cells = readCells(stream_, records_, sheet.records, sst_ ? &*sst_ : nullptr, context_);
    const native::Needle needle(what, replacement, matchCase);
    auto changed = replaceInCells(*sheet.cells, needle, context_);
    // Every changed cell is checked before any is stored, so a failing pair leaves the sheet as it
    // was. The byte count is tested first: UTF-8 never has fewer bytes than UTF-16 units, so the
    // UTF-16 length is only computed when the byte count is over the limit.
    for (const auto& [i, cell] : changed)
        if (cell.text.size() > native::kMaxCellCharacters && native::utf16Length(cell.text) > native::kMaxCellCharacters)
            throw Error("Replacing with this text would make cell " + cellName(cell) + " of sheet " + quoteName(sheet.name)
                        + " longer than 32,767 characters; nothing was replaced for this pair on that sheet.");
    for (auto& [i, cell] : changed) {
        Cell& now = (*sheet.cells)[i];
        // Kept at its first change only: try_emplace moves nothing when the cell is there.
        const auto original = sheet.originals.try_emplace(i, std::move(now)).first;
        now = std::move(cell);
        // A cell whose pairs gave back the text it showed is left as it was read, whatever the
        // pairs made of it on the way: its record (and a formula's cached result) stays as it is.
        if (now.text == original->second.text) {
            now = std::move(original->second);
            sheet.originals.erase(original);
        }
    }
}

void Workbook::tellChanges() const
{
    // Without a listener there is nothing to report.
    if (!changes_)
        return;
    for (const Sheet& s : sheets_) {
        if (s.originals.empty())
            continue;
        std::vector<size_t> order;
        order.reserve(s.originals.size());
        for (const auto& [i, original] : s.originals)
            order.push_back(i);
        // Records come by row block, and a sheet's writer may put a row's cells in any order.
        const std::vector<Cell>& cells = *s.cells;
        // originals is ordered by cell index, so the indexes are re-sorted by row and then column
        // before reporting.
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return std::tie(cells[a].row, cells[a].col) < std::tie(cells[b].row, cells[b].col);
        });
        for (const size_t i : order) {
            const Cell& before = s.originals.at(i);
            const std::string name = cellName(cells[i]);
            // Each report gives the kind and text of the cell as read and the text it holds now.
            changes_(CellChange{s.name, name, kindName(before.kind), before.text, cells[i].text});
        }
    }
}

bool Workbook::changed() const
{
    for (const Sheet& s : sheets_)
        if (s.cells)
            for (const Cell& c : *s.cells)
                if (c.changed)
                    return true;
    return false;
}

std::string Workbook::editedStream()
{
    // A copy is used because writeCells may add strings and change reference counts; sst_ keeps
    // the table as read, so repeated calls start from the same state.
    SharedStringTable sst = sst_ ? *sst_ : SharedStringTable();
    const uint32_t referencesBefore = sst.totalReferences();
    std::map<size_t, std::string> edits;
    for (const Sheet& s : sheets_)
        if (s.cells)
            edits.merge(writeCells(stream_, records_, *s.cells, sst));
    // The SST is rewritten only if strings were added or the total reference count moved.
    const bool writeSst = sst.changed() || sst.totalReferences() != referencesBefore;

    std::string out;
    out.reserve(stream_.size() + stream_.size() / 8);
    // The extra last slot holds the new position of the bytes after the last record.
    std::vector<size_t> newStart(records_.size() + 1, 0);
    std::vector<bool> rewritten(records_.size(), false);
    for (size_t i = 0; i < records_.size(); ++i) {
        const Record& r = records_[i];
        newStart[i] = out.size();
        if (writeSst && sst_ && i >= sstFirst_ && i <= sstLast_) {
            // The whole SST and CONTINUE range is replaced by one table, written at the first
            // index; sst.write gets the position it starts at.
            if (i == sstFirst_)
                out += sst.write(out.size());
            rewritten[i] = true;
            continue;
        }
        // While the SST is rewritten, the old EXTSST record is not copied.
        if (writeSst && extSst_ && i == *extSst_) {
            rewritten[i] = true;
            continue;
        }
        // With no SST in the source, a new one goes just before the globals' EOF.
        if (writeSst && !sst_ && i == globalsEnd_)
            out += sst.write(out.size());
        const auto edit = edits.find(i);
        if (edit != edits.end()) {
            out += edit->second;
            rewritten[i] = true;
            continue;
        }
        // Copies the 4-byte record header along with the body.
        out.append(stream_, r.offset, 4 + size_t{r.size});
    }
    const size_t tail = records_.empty() ? 0 : records_.back().end();
    newStart[records_.size()] = out.size();
    out.append(stream_, tail, std::string::npos); // bytes after the last whole record stay

    // Where an old stream position is now: inside an unchanged record it moves with the record;
    // the start of a changed record becomes the start of what replaced it.
    auto moved = [&](size_t old) -> std::optional<size_t> {
        // Finds the last record starting at or before old. For example, a record moved from 1000
        // to 1200 maps old 1010 to 1210; a position inside a rewritten record other than its start
        // has no new place.
        const auto it = std::upper_bound(records_.begin(), records_.end(), old,
                                         [](size_t p, const Record& r) { return p < r.offset; });
        if (it == records_.begin())
            return std::nullopt;
        const size_t i = static_cast<size_t>(it - records_.begin()) - 1;
        if (old >= records_[i].end())
            return old == tail ? std::optional<size_t>(newStart[records_.size()]) : std::nullopt;
        if (rewritten[i] && old != records_[i].offset)
            return std::nullopt;
        return newStart[i] + (old - records_[i].offset);
    };
    auto fix32 = [&](size_t oldField, size_t newField) {
        // A pointer with no new place is left as it was copied.
        if (const auto to = moved(u32(stream_.data() + oldField)))
            set32(out, newField, static_cast<uint32_t>(*to));
    };
    for (const Sheet& s : sheets_)
        fix32(records_[s.boundSheet].dataOffset(), newStart[s.boundSheet] + 4);
    for (size_t i = 0; i < records_.size(); ++i) {
        const Record& r = records_[i];
        if (rewritten[i])
            continue;
        const size_t oldData = r.dataOffset(), newData = newStart[i] + 4;
        if (r.type == rt::Index && r.size >= 16) {
            // INDEX: the 32-bit field at 12 is remapped only when nonzero; from 16 on, each 4-byte
            // field is a DBCELL position.
            if (u32(stream_.data() + oldData + 12) != 0)
                fix32(oldData + 12, newData + 12);
            for (size_t k = 16; k + 4 <= r.size; k += 4)
                fix32(oldData + k, newData + k);
        } else if (r.type == rt::DbCell && r.size >= 4) {
            // DBCELL's first field is the distance back to its block's first ROW record. With a
            // DBCELL at 5000 and a distance of 800, the ROW is at 4200, and the new distance is
            // newStart[i] minus 4200's new position.
            const uint32_t back = u32(stream_.data() + oldData);
            if (back == 0 || back > r.offset)
                continue;
            const size_t firstRow = r.offset - back;
            const auto newFirstRow = moved(firstRow);
            if (!newFirstRow)
                continue;
            set32(out, newData, static_cast<uint32_t>(newStart[i] - *newFirstRow));
            // Each row's first cell: the first from the end of the first ROW record, each other
            // from the cell before it.
            size_t oldBase = firstRow + 20;
            auto newBase = moved(oldBase);
            for (size_t k = 4; k + 2 <= r.size && newBase; k += 2) {
                const size_t oldTarget = oldBase + u16(stream_.data() + oldData + k);
                const auto newTarget = moved(oldTarget);
                // Remapping stops at the first offset that cannot be mapped or no longer fits 16
                // bits; the ones after it stay as copied.
                if (!newTarget || *newTarget < *newBase || *newTarget - *newBase > 0xFFFF)
                    break;
                set16(out, newData + k, static_cast<uint16_t>(*newTarget - *newBase));
                oldBase = oldTarget;
                newBase = newTarget;
            }
        }
    }
    return out;
}

// Reports the changes and writes nothing.
void Workbook::preview() { tellChanges(); }

void Workbook::saveAs(const fs::path& target)
{
    tellChanges();
    // A copy is changed, so file_ keeps the stream as read and a later save starts from the same
    // source.
    CompoundFile copy = file_;
    if (changed())
        copy.topStream(streamName_)->bytes = editedStream();
    // The one kind of temporary of every save: unguessable, never through a link, removed on
    // failure and on Ctrl-C, renamed over the target only once it is on the disk.
    native::TemporaryFile file(target);
    // With no change, the source's own bytes are written instead of a rebuilt compound file.
    if (changed())
        copy.write(file.path());
    else
        copy.writeOriginal(file.path()); // nothing changed: the very bytes of the source
    file.commit();
}

} // namespace sheetapp::biff
