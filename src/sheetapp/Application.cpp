#include "Application.h"

#include "FileKind.h"
#include "biff/Workbook.h"
#include "native/NativeWorkbook.h"
#include "native/SourceFile.h"
#include "native/TemporaryFile.h"

#include <new>

namespace sheetapp {

namespace {

class NativeBackend final : public WorkbookBackend {
public:
    explicit NativeBackend(std::shared_ptr<native::SourceFile> source) : book_(std::move(source)) {}
    size_t sheetCount() const override { return book_.sheetCount(); }
    std::string sheetName(size_t i) const override { return book_.sheetName(i); }
    // The engine reads a saved workbook again on demand; to its callers that is no change.
    int64_t usedRangeCount(size_t i) override { return book_.usedRangeCount(i); }
    int64_t cellsCount(size_t i) override { return book_.cellsCount(i); }
    void replace(size_t i, const std::string& w, const std::string& r, bool mc) override { book_.replace(i, w, r, mc); }
    void saveAs(const std::filesystem::path& target) override { book_.saveAs(target); }
    void preview() override { book_.preview(); }
    void setChangeListener(CellChangeListener listener) override { book_.setChangeListener(std::move(listener)); }

private:
    mutable native::NativeWorkbook book_;
};

LegacyOpener& legacyOpener()
{
    static LegacyOpener opener;
    return opener;
}

// A failure's message with the workbook's name in front, unless it names the workbook (or
// the file being saved) already: in a long run each report must say which file it is about.
std::string naming(const std::filesystem::path& workbook, const std::string& what,
                   const std::filesystem::path& target = {})
{
    const bool named = what.find(workbook.string()) != std::string::npos
        || (!target.empty() && what.find(target.string()) != std::string::npos);
    return named ? what : workbook.string() + ": " + what;
}

// Runs a call on a workbook; a failure comes out as a sheetapp::Error that names the workbook.
// Running out of memory is left as it is.
template <typename Call>
auto onWorkbook(const WorkbookBackend& book, Call&& call, const std::filesystem::path& target = {})
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(naming(book.sourcePath(), e.what(), target));
    }
}

const char* const kNeedsOffice = "needs LibreOffice (Debian package libreoffice-calc-nogui), which is not installed";

// A BIFF8 workbook in the built-in engine. When a replacement needs what only LibreOffice can do
// (a formula to compile anew), the whole workbook goes to LibreOffice from its source: the pairs
// made so far are made there again, and the note says why.
class BiffBackend final : public WorkbookBackend {
public:
    BiffBackend(std::filesystem::path path, std::unique_ptr<biff::Workbook> book)
        : path_(std::move(path)), book_(std::move(book))
    {
    }
    size_t sheetCount() const override { return office_ ? office_->sheetCount() : book_->sheetCount(); }
    std::string sheetName(size_t i) const override { return office_ ? office_->sheetName(i) : book_->sheetName(i); }
    int64_t usedRangeCount(size_t i) override { return office_ ? office_->usedRangeCount(i) : book_->usedRangeCount(i); }
    int64_t cellsCount(size_t i) override { return office_ ? office_->cellsCount(i) : book_->cellsCount(i); }
    void replace(size_t i, const std::string& w, const std::string& r, bool mc) override
    {
        if (office_)
            return office_->replace(i, w, r, mc);
        try {
            book_->replace(i, w, r, mc);
            done_.push_back({i, w, r, mc});
        } catch (const biff::NeedsOffice& e) {
            const std::string why = "in sheet '" + book_->sheetName(i) + "', " + e.what();
            if (!legacyOpener())
                throw Error("Replacing \"" + w + "\" " + why + ": that " + kNeedsOffice
                            + ". Nothing was replaced for this pair on that sheet.");
            auto office = legacyOpener()(path_);
            for (const auto& c : done_) {
                try {
                    office->replace(c.sheet, c.what, c.with, c.matchCase);
                } catch (const Error&) {
                    // it was made natively; what LibreOffice cannot make again it reports itself
                }
            }
            try {
                office->replace(i, w, r, mc);
            } catch (const Error&) {
                // LibreOffice refuses this pair too (a formula it cannot read): the pair fails
                // and the workbook stays with the built-in engine, which keeps its bytes.
                office->close();
                throw;
            }
            office_ = std::move(office);
            note_ = "edited by LibreOffice, because " + why;
            book_.reset();
        }
    }
    void saveAs(const std::filesystem::path& target) override { office_ ? office_->saveAs(target) : book_->saveAs(target); }
    void preview() override
    {
        if (office_)
            throw Error("A dry run cannot look into this workbook: a real run would have it " + note_
                        + ". LibreOffice cannot tell which cells it changes without saving the workbook; only a real"
                          " run can replace text in it.");
        book_->preview();
    }
    // What LibreOffice edits it cannot tell cell by cell: after a hand-over the listener hears nothing.
    void setChangeListener(CellChangeListener listener) override
    {
        if (book_)
            book_->setChangeListener(std::move(listener));
    }
    void close() override
    {
        if (office_)
            office_->close();
    }
    std::string note() const override { return note_; }

private:
    struct Call {
        size_t sheet;
        std::string what, with;
        bool matchCase;
    };
    std::filesystem::path path_;
    std::unique_ptr<biff::Workbook> book_;
    std::shared_ptr<WorkbookBackend> office_;
    std::vector<Call> done_;
    std::string note_;
};

} // namespace

void Range::replace(const std::string& what, const std::string& replacement, LookAt lookAt, SearchOrder,
                    bool matchCase, bool searchFormat, bool replaceFormat)
{
    if (lookAt != LookAt::Part || searchFormat || replaceFormat)
        throw Error("Only replacing part of a cell's text, without format criteria, is supported.");
    onWorkbook(*book_, [&] { book_->replace(index_, what, replacement, matchCase); });
}

std::string Worksheet::name() const { return onWorkbook(*book_, [&] { return book_->sheetName(index_); }); }
int64_t Worksheet::usedRangeCount() { return onWorkbook(*book_, [&] { return book_->usedRangeCount(index_); }); }
int64_t Worksheet::cellsCount() { return onWorkbook(*book_, [&] { return book_->cellsCount(index_); }); }
Range Worksheet::cells()
{
    cellsCount(); // a sheet without cells fails here, as its Cells would
    return Range(book_, index_);
}

long Sheets::count() const { return onWorkbook(*book_, [&] { return static_cast<long>(book_->sheetCount()); }); }
Worksheet Sheets::item(long number) const
{
    if (number < 1 || static_cast<size_t>(number) > book_->sheetCount())
        throw Error("The workbook has no sheet number " + std::to_string(number) + ".");
    return Worksheet(book_, static_cast<size_t>(number - 1));
}

void WorkbookBackend::preview()
{
    throw Error("A dry run cannot look into this kind of workbook; only a real run can replace text in it.");
}

void WorkbookBackend::setChangeListener(CellChangeListener) {}

Sheets Workbook::sheets() const { return Sheets(book_); }
void Workbook::preview()
{
    onWorkbook(*book_, [&] { book_->preview(); });
}
void Workbook::setChangeListener(CellChangeListener listener) { book_->setChangeListener(std::move(listener)); }
void Workbook::saveAs(const std::filesystem::path& target)
{
    onWorkbook(*book_, [&] { book_->saveAs(target); }, target);
}
std::string Workbook::note() const { return book_->note(); }

long Workbooks::count() const { return static_cast<long>(app_->books_.size()); }
Workbook Workbooks::item(long number) const
{
    if (number < 1 || static_cast<size_t>(number) > app_->books_.size())
        throw Error("There is no open workbook number " + std::to_string(number) + ".");
    return Workbook(app_, app_->books_[static_cast<size_t>(number - 1)]);
}

Workbook Workbooks::open(const std::filesystem::path& path)
{
    auto book = app_->openBackend(path);
    book->sourcePath_ = path;
    app_->books_.push_back(book);
    return Workbook(app_, book);
}

Application::~Application() { quit(); }

std::unique_ptr<Application> Application::create()
{
    return factory()();
}

Application::Factory& Application::factory()
{
    static Factory f = [] { return std::make_unique<Application>(); };
    return f;
}

void Application::setLegacyOpener(LegacyOpener opener) { legacyOpener() = std::move(opener); }

void Application::quit()
{
    for (auto& b : books_)
        b->close();
    books_.clear();
}

std::shared_ptr<WorkbookBackend> Application::openBackend(const std::filesystem::path& path)
{
    try {
        // Opened once: the kind is told from this descriptor and the engine reads through it.
        auto source = native::SourceFile::open(path);
        switch (detectFileKind(*source)) {
        case FileKind::ZipPackage:
            return std::make_shared<NativeBackend>(std::move(source));
        case FileKind::EncryptedPackage:
            throw Error("The workbook is password-protected (encrypted). Remove the password in a spreadsheet application first.");
        case FileKind::LegacyWorkbook: {
            std::string kind;
            try {
                return std::make_shared<BiffBackend>(path, std::make_unique<biff::Workbook>(path));
            } catch (const biff::NotBiff8& e) {
                kind = e.what(); // older formats and what the built-in reader refuses
            }
            if (!legacyOpener())
                throw Error("This workbook (" + kind + ") " + kNeedsOffice + ".");
            return legacyOpener()(path);
        }
        case FileKind::Other:
            break;
        }
        throw Error("The file is not a spreadsheet workbook (neither an .xlsx-type package nor a legacy .xls file).");
    } catch (const Error& e) {
        throw Error(naming(path, e.what()));
    }
}

void RemoveUnfinishedSaves() { native::RemoveUnfinishedSaves(); }

} // namespace sheetapp
