#include "Office.h"

#include "sheetapp/Application.h"
#include "sheetapp/Error.h"
#include "sheetapp/native/TemporaryFile.h"
#include "sheetapp/biff/Formula.h"
#include "sheetapp/native/CellText.h"
#include "sheetapp/native/TextMatch.h"
#include "sheetapp/native/Utf8.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XDesktop.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/AddressConvention.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCellAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XFormulaParser.hpp>
#include <com/sun/star/sheet/XFormulaTokens.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/table/CellAddress.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/text/XTextCursor.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XProtectable.hpp>
#include <com/sun/star/util/XReplaceable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/implbase1.hxx>
#include <osl/file.hxx>
#include <rtl/bootstrap.hxx>
#include <rtl/ref.hxx>
#include <rtl/ustring.hxx>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace com::sun::star;
using com::sun::star::uno::Any;
using com::sun::star::uno::Reference;
using com::sun::star::uno::Sequence;
using com::sun::star::uno::UNO_QUERY;
using com::sun::star::uno::UNO_QUERY_THROW;
using rtl::OUString;
using rtl::OUStringToOString;

namespace sheetapp::office {

namespace {

const char* kProgram = "/usr/lib/libreoffice/program/soffice.bin";
const char* kUnoIni = "file:///usr/lib/libreoffice/program/unorc";

OUString ou(const std::string& s) { return OUString(s.data(), static_cast<sal_Int32>(s.size()), RTL_TEXTENCODING_UTF8); }
std::string utf8(const OUString& s) { return OUStringToOString(s, RTL_TEXTENCODING_UTF8).getStr(); }

beans::PropertyValue property(const char* name, const Any& value)
{
    beans::PropertyValue p;
    p.Name = OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

Sequence<beans::PropertyValue> properties(std::initializer_list<beans::PropertyValue> list)
{
    Sequence<beans::PropertyValue> sequence(static_cast<sal_Int32>(list.size()));
    std::copy(list.begin(), list.end(), sequence.getArray());
    return sequence;
}

OUString fileUrl(const std::filesystem::path& path)
{
    OUString url;
    if (osl::FileBase::getFileURLFromSystemPath(ou(std::filesystem::absolute(path).string()), url) != osl::FileBase::E_None)
        throw Error("Cannot name " + path.string() + " for LibreOffice.");
    return url;
}

// The local end of the bridge, made once: it must know LibreOffice's types (offapi) to speak to it.
const Reference<uno::XComponentContext>& localContext()
{
    static const Reference<uno::XComponentContext> context = [] {
        rtl::Bootstrap::set("URE_MORE_TYPES", "<file:///usr/lib/libreoffice/program/types>*");
        return cppu::defaultBootstrap_InitialComponentContext(OUString::createFromAscii(kUnoIni));
    }();
    return context;
}

// LibreOffice reads Excel 5.0/95 workbooks but writes them only in the Excel 97-2003 format,
// which every Excel since 97 opens; every other filter writes what it reads.
OUString exportFilterFor(const OUString& importFilter)
{
    if (importFilter.startsWith("MS Excel 95") || importFilter.startsWith("MS Excel 5.0"))
        return importFilter.indexOf("Vorlage") >= 0 || importFilter.indexOf("Template") >= 0
            ? OUString("MS Excel 97 Vorlage/Template")
            : OUString("MS Excel 97");
    return importFilter;
}

// Private folders of this program are named after the process that made them
// ("velloran-office-<pid>-XXXXXX"); those of processes that are gone (killed, crashed) are
// removed when the next instance starts.
const char* const kProfilePrefix = "velloran-office-";

std::filesystem::path temporaryRoot()
{
    const char* t = std::getenv("TMPDIR");
    return t && *t ? std::filesystem::path(t) : std::filesystem::path("/tmp");
}

// This program's environment, with name set to value.
std::vector<std::string> environmentWith(const std::string& name, const std::string& value)
{
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, name.c_str(), name.size()) != 0 || (*e)[name.size()] != '=')
            out.emplace_back(*e);
    out.push_back(name + "=" + value);
    return out;
}

void removeStaleProfiles()
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(temporaryRoot(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(kProfilePrefix, 0) != 0)
            continue;
        const std::string rest = name.substr(std::strlen(kProfilePrefix));
        const auto dash = rest.find('-');
        if (dash == std::string::npos || dash == 0 || rest.find_first_not_of("0123456789") != dash)
            continue;
        const long pid = std::stol(rest.substr(0, dash));
        if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(e.path(), ignored);
    }
}

std::string cellName(long row, long col)
{
    std::string letters;
    for (long n = col + 1; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters + std::to_string(row + 1);
}

// LibreOffice's formula text uses ";" between arguments; the edit line of the spreadsheet shows
// ",". Outside text constants and quoted names, one is turned into the other.
std::string swapSeparators(const std::string& f, char from, char to)
{
    std::string out = f;
    char quote = 0;
    for (char& c : out) {
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == from) {
            c = to;
        }
    }
    return out;
}

// Answers every question LibreOffice asks while loading with "abort", so a password prompt or
// a repair dialog can never wait for a user nobody sees; remembers whether a password was asked.
class RefusingHandler : public cppu::WeakImplHelper1<task::XInteractionHandler> {
public:
    std::atomic<bool> passwordAsked{false};
    std::string lastQuestion; // the kind of the last request refused, for the message

    void SAL_CALL handle(const Reference<task::XInteractionRequest>& request) override
    {
        // DocumentPasswordRequest, DocumentMSPasswordRequest and their second versions.
        const OUString kind = request->getRequest().getValueTypeName();
        if (kind.indexOf("PasswordRequest") >= 0)
            passwordAsked = true;
        lastQuestion = utf8(kind.copy(kind.lastIndexOf('.') + 1));
        const auto continuations = request->getContinuations();
        for (const auto& c : continuations) {
            Reference<task::XInteractionAbort> abort(c, UNO_QUERY);
            if (abort.is()) {
                abort->select();
                return;
            }
        }
    }
};

// One headless LibreOffice process and the connection to it.
class Instance {
public:
    Instance() { start(); }
    ~Instance() { stop(); }

    // False once the process ended, crashed, or was ended for hanging.
    bool alive()
    {
        if (pid_ <= 0 || hung_ || dead_)
            return false;
        int status = 0;
        if (::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == static_cast<pid_t>(pid_)) {
            pid_ = 0;
            return false;
        }
        return true;
    }
    long pid() const { return pid_; }
    const std::string& profile() const { return profile_; }

    // Ends the process by signals only and leaves the bridge objects alone: used at program exit,
    // when the UNO runtime may already be going away and any call over the bridge can crash.
    void abandon()
    {
        if (pid_ > 0) {
            ::kill(static_cast<pid_t>(pid_), SIGTERM);
            for (int i = 0; i < 30; ++i) {
                if (::waitpid(static_cast<pid_t>(pid_), nullptr, WNOHANG) == static_cast<pid_t>(pid_)) {
                    pid_ = 0;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (pid_ > 0) {
                ::kill(static_cast<pid_t>(pid_), SIGKILL);
                ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
                pid_ = 0;
            }
        }
        if (!profile_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(profile_, ec);
            profile_.clear();
        }
    }
    const Reference<frame::XDesktop2>& desktop() const { return desktop_; }

    // Runs one request with the time limit; a request that does not come back ends the process,
    // which makes the waiting call fail.
    template <typename F>
    auto call(F&& f) -> decltype(f())
    {
        std::mutex m;
        std::condition_variable cv;
        bool finished = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> guard(m);
            if (!cv.wait_for(guard, kCallTimeLimit, [&] { return finished; })) {
                hung_ = true;
                ::kill(static_cast<pid_t>(pid_), SIGKILL);
            }
        });
        auto stopWatchdog = [&] {
            {
                std::lock_guard<std::mutex> guard(m);
                finished = true;
            }
            cv.notify_all();
            watchdog.join();
        };
        try {
            if constexpr (std::is_void_v<decltype(f())>) {
                f();
                stopWatchdog();
                return;
            } else {
                auto result = f();
                stopWatchdog();
                return result;
            }
        } catch (const lang::DisposedException&) {
            stopWatchdog();
            dead_ = true; // the bridge is gone: the next workbook gets a fresh instance
            throw Error(hung_ ? "LibreOffice stopped responding for " + std::to_string(kCallTimeLimit.count())
                                    + " seconds and was ended."
                              : std::string("LibreOffice ended unexpectedly while working on this workbook."));
        } catch (const uno::Exception& e) {
            stopWatchdog();
            if (!alive())
                throw Error("LibreOffice ended unexpectedly while working on this workbook.");
            if (hung_)
                throw Error("LibreOffice stopped responding for " + std::to_string(kCallTimeLimit.count())
                            + " seconds and was ended.");
            throw Error(utf8(e.Message).empty() ? std::string("LibreOffice could not do it.") : utf8(e.Message));
        } catch (...) {
            stopWatchdog();
            throw;
        }
    }

private:
    void start()
    {
        // A write to a LibreOffice that has just ended must fail as an error of that call, not
        // end this program.
        std::signal(SIGPIPE, SIG_IGN);
        removeStaleProfiles();
        std::string dir = (temporaryRoot() / (kProfilePrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (!::mkdtemp(dir.data()))
            throw Error("Cannot create a temporary folder for LibreOffice.");
        profile_ = dir;
        // LibreOffice keeps its own temporary files in a folder under TMPDIR ("lu*.tmp") that it
        // leaves behind when it ends: it gets one inside the private folder, which goes with it.
        const std::string officeTemp = profile_ + "/tmp";
        std::error_code ec;
        std::filesystem::create_directory(officeTemp, ec);
        std::vector<std::string> environment = environmentWith("TMPDIR", officeTemp);
        std::vector<char*> env;
        for (std::string& e : environment)
            env.push_back(e.data());
        env.push_back(nullptr);
        const std::string pipe = "velloran-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_);
        const std::string profileArg = "-env:UserInstallation=file://" + profile_;
        const std::string acceptArg = "--accept=pipe,name=" + pipe + ";urp;StarOffice.ComponentContext";
        pid_t child = spawn(profileArg, acceptArg, env.data());
        pid_ = child;
        try {
            Reference<bridge::XUnoUrlResolver> resolver = bridge::UnoUrlResolver::create(localContext());
            const auto deadline = std::chrono::steady_clock::now() + kStartTimeLimit;
            int restarts = 0;
            for (;;) {
                try {
                    Reference<uno::XInterface> remote =
                        resolver->resolve(ou("uno:pipe,name=" + pipe + ";urp;StarOffice.ComponentContext"));
                    Reference<uno::XComponentContext> context(remote, UNO_QUERY_THROW);
                    desktop_ = frame::Desktop::create(context);
                    break;
                } catch (const uno::Exception&) {
                    int status = 0;
                    if (::waitpid(child, &status, WNOHANG) == child) {
                        // 81: a new profile was just made and the office asks to be started again.
                        if (WIFEXITED(status) && WEXITSTATUS(status) == 81 && restarts++ < 2) {
                            child = spawn(profileArg, acceptArg, env.data());
                            pid_ = child;
                            continue;
                        }
                        pid_ = 0;
                        throw Error("LibreOffice ended while starting.");
                    }
                    if (std::chrono::steady_clock::now() > deadline)
                        throw Error("LibreOffice did not start within " + std::to_string(kStartTimeLimit.count()) + " seconds.");
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        } catch (const uno::Exception& e) {
            stop();
            throw Error("Cannot connect to LibreOffice: " + utf8(e.Message));
        } catch (...) {
            stop();
            throw;
        }
    }

    static pid_t spawn(const std::string& profileArg, const std::string& acceptArg, char* const* env)
    {
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child < 0)
            throw Error("Cannot start LibreOffice.");
        if (child == 0) {
            // The office ends with this program, whatever way the program ends.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            const int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::setsid();
            ::execle(kProgram, kProgram, profileArg.c_str(), "--headless", "--invisible", "--nologo", "--norestore",
                     "--nodefault", "--nolockcheck", "--nofirststartwizard", acceptArg.c_str(), static_cast<char*>(nullptr),
                     env);
            ::_exit(127);
        }
        return child;
    }

    // Ends the process: asked politely first, killed when it does not end in time. No thread is
    // left behind: the polite request returns (or fails) once the process is gone.
    void stop()
    {
        std::thread asker;
        if (pid_ > 0 && desktop_.is() && !hung_ && !dead_)
            asker = std::thread([d = desktop_] {
                try {
                    d->terminate();
                } catch (...) {
                }
            });
        for (int i = 0; pid_ > 0 && i < 50; ++i) {
            int status = 0;
            if (::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == static_cast<pid_t>(pid_))
                pid_ = 0;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (pid_ > 0) {
            ::kill(static_cast<pid_t>(pid_), SIGKILL);
            ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
            pid_ = 0;
        }
        if (asker.joinable())
            asker.join();
        desktop_.clear();
        if (!profile_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(profile_, ec);
            profile_.clear();
        }
    }

    static inline std::atomic<int> counter_{0};
    long pid_ = 0;
    std::atomic<bool> hung_{false};
    bool dead_ = false;
    std::string profile_;
    Reference<frame::XDesktop2> desktop_;
};

// The shared instance: started on first use, replaced after a hang, ended at exit.
std::mutex& officeLock()
{
    static std::mutex m;
    return m;
}
std::unique_ptr<Instance>& sharedInstance()
{
    static std::unique_ptr<Instance> instance;
    return instance;
}

Instance& office()
{
    auto& instance = sharedInstance();
    if (instance && !instance->alive())
        instance.reset();
    if (!instance) {
        instance = std::make_unique<Instance>();
        static bool registered = false;
        if (!registered) {
            std::atexit([] {
                // At exit: end the process and remove its folder, but make no call over the
                // bridge and destroy none of its objects (they are left to the system).
                auto& instance = sharedInstance();
                if (instance) {
                    instance->abandon();
                    (void)instance.release();
                }
            });
            registered = true;
        }
    }
    return *instance;
}

std::string passwordMessage(const std::filesystem::path& path)
{
    return path.string() + ": The workbook is password-protected. Remove the password in a spreadsheet application first.";
}

class LegacyWorkbook final : public WorkbookBackend {
public:
    explicit LegacyWorkbook(const std::filesystem::path& path) : path_(path)
    {
        std::lock_guard<std::mutex> guard(officeLock());
        Instance& lo = office();
        // LibreOffice works on a copy in its private folder: it never writes a lock file beside
        // the source (a stale one would refuse the file in every later run), and a source in a
        // read-only folder opens like any other.
        static std::atomic<unsigned> counter{0};
        copy_ = std::filesystem::path(lo.profile()) / ("source-" + std::to_string(counter++)) / path.filename();
        std::error_code ec;
        std::filesystem::create_directories(copy_.parent_path(), ec);
        if (ec || !std::filesystem::copy_file(path, copy_, ec) || ec)
            throw Error(path.string() + ": Cannot read the workbook (" + (ec ? ec.message() : std::string("copy failed")) + ").");
        std::filesystem::permissions(copy_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
        try {
            load(lo);
        } catch (...) {
            // No destructor runs for this object: what it holds goes here.
            if (document_.is()) {
                try {
                    Reference<util::XCloseable>(document_, UNO_QUERY_THROW)->close(true);
                } catch (...) {
                }
                document_.clear();
            }
            std::filesystem::remove_all(copy_.parent_path(), ec);
            throw;
        }
    }

    ~LegacyWorkbook() override { close(); }

private:
    void load(Instance& lo)
    {
        const std::filesystem::path& path = path_;
        rtl::Reference<RefusingHandler> handler(new RefusingHandler);
        const Sequence<beans::PropertyValue> args = properties({
            property("Hidden", Any(true)),
            property("ReadOnly", Any(false)),
            property("InteractionHandler", Any(Reference<task::XInteractionHandler>(handler.get()))),
            property("MacroExecutionMode", Any(document::MacroExecMode::NEVER_EXECUTE)),
        });
        const OUString url = fileUrl(copy_);
        try {
            document_ = lo.call([&] {
                Reference<frame::XComponentLoader> loader(lo.desktop(), UNO_QUERY_THROW);
                return loader->loadComponentFromURL(url, "_blank", 0, args);
            });
        } catch (const Error& e) {
            if (handler->passwordAsked)
                throw Error(passwordMessage(path));
            throw Error(path.string() + ": LibreOffice cannot open this workbook (" + e.what() + ").");
        }
        if (handler->passwordAsked)
            throw Error(passwordMessage(path));
        if (!document_.is())
            throw Error(path.string() + ": LibreOffice cannot open this workbook; it may be damaged"
                        + (handler->lastQuestion.empty() ? std::string(".") : " (it asked: " + handler->lastQuestion + ")."));
        lo.call([&] {
            Reference<sheet::XSpreadsheetDocument> spreadsheet(document_, UNO_QUERY);
            if (!spreadsheet.is())
                throw Error(path_.string() + ": LibreOffice did not open this file as a spreadsheet.");
            sheets_.set(spreadsheet->getSheets(), UNO_QUERY_THROW);
            for (const auto& a : Reference<frame::XModel>(document_, UNO_QUERY_THROW)->getArgs())
                if (a.Name == "FilterName")
                    a.Value >>= filter_;
            filter_ = exportFilterFor(filter_);
            // Formulas are matched as the spreadsheet's edit line shows them: English function
            // names and Excel's A1 references ("Sheet2!A1").
            parser_.set(Reference<lang::XMultiServiceFactory>(document_, UNO_QUERY_THROW)
                            ->createInstance("com.sun.star.sheet.FormulaParser"),
                        UNO_QUERY_THROW);
            Reference<beans::XPropertySet> options(parser_, UNO_QUERY_THROW);
            options->setPropertyValue("FormulaConvention", Any(sheet::AddressConvention::XL_A1));
            options->setPropertyValue("CompileEnglish", Any(true));
        });
    }

public:
    size_t sheetCount() const override
    {
        std::lock_guard<std::mutex> guard(officeLock());
        return static_cast<size_t>(office().call([&] { return sheets_->getCount(); }));
    }

    std::string sheetName(size_t index) const override
    {
        std::lock_guard<std::mutex> guard(officeLock());
        return office().call([&] { return utf8(Reference<container::XNamed>(sheet(index), UNO_QUERY_THROW)->getName()); });
    }

    int64_t usedRangeCount(size_t index) override
    {
        std::lock_guard<std::mutex> guard(officeLock());
        return office().call([&] {
            const auto a = usedArea(sheet(index));
            return static_cast<int64_t>(a.EndRow - a.StartRow + 1) * (a.EndColumn - a.StartColumn + 1);
        });
    }

    int64_t cellsCount(size_t) override { return int64_t{65536} * 256; } // the sheet size of the .xls format

    // Cell by cell, with our own matcher and the replace contract: every cell of the used area,
    // in hidden and filtered rows too; text stays text (its formatting runs kept), numbers are
    // matched by their plain text, formulas by the text the edit line shows and only changed
    // when that text changes.
    void replace(size_t index, const std::string& what, const std::string& replacement, bool matchCase) override
    {
        std::lock_guard<std::mutex> guard(officeLock());
        office().call([&] {
            Reference<sheet::XSpreadsheet> s = sheet(index);
            const std::string name = utf8(Reference<container::XNamed>(s, UNO_QUERY_THROW)->getName());
            if (Reference<util::XProtectable>(s, UNO_QUERY_THROW)->isProtected())
                throw Error("Sheet '" + name + "' is protected; remove its protection to replace text in it.");
            if (what.empty())
                return;
            const native::Needle needle(what, replacement, matchCase);
            const auto area = usedArea(s);
            Reference<table::XCellRange> range =
                s->getCellRangeByPosition(area.StartColumn, area.StartRow, area.EndColumn, area.EndRow);
            std::set<std::pair<long, long>> formulas;
            const auto found = Reference<sheet::XCellRangesQuery>(range, UNO_QUERY_THROW)
                                   ->queryContentCells(sheet::CellFlags::FORMULA)
                                   ->getRangeAddresses();
            for (const auto& f : found)
                for (long r = f.StartRow; r <= f.EndRow; ++r)
                    for (long c = f.StartColumn; c <= f.EndColumn; ++c)
                        formulas.insert({r, c});
            const auto data = Reference<sheet::XCellRangeData>(range, UNO_QUERY_THROW)->getDataArray();
            // First every new content, checked against the cell length limit; then the changes.
            struct Change {
                long row, col;
                enum Kind { Text, Number, Formula, Runs } kind;
                std::string text;
                std::vector<native::Needle::Match> matches;
            };
            std::vector<Change> changes;
            for (sal_Int32 r = 0; r < data.getLength(); ++r) {
                for (sal_Int32 c = 0; c < data[r].getLength(); ++c) {
                    const long row = area.StartRow + r, col = area.StartColumn + c;
                    if (formulas.count({row, col})) {
                        Reference<table::XCell> cell = s->getCellByPosition(col, row);
                        const auto address = Reference<sheet::XCellAddressable>(cell, UNO_QUERY_THROW)->getCellAddress();
                        const std::string before = "=" + swapSeparators(utf8(parser_->printFormula(
                                                     Reference<sheet::XFormulaTokens>(cell, UNO_QUERY_THROW)->getTokens(), address)),
                                                 ';', ',');
                        std::string text = before;
                        if (native::replaceInText(text, needle) && text != before)
                            changes.push_back({row, col, text.rfind('=', 0) == 0 ? Change::Formula : Change::Text, text, {}});
                        continue;
                    }
                    const Any& v = data[r][c];
                    OUString string;
                    double number = 0;
                    if (v >>= string) {
                        const std::string before = utf8(string);
                        std::string text = before;
                        auto matches = needle.findAll(text);
                        if (matches.empty())
                            continue;
                        native::replaceInText(text, needle);
                        if (text == before)
                            continue;
                        changes.push_back({row, col, Change::Runs, text, std::move(matches)});
                    } else if (v >>= number) {
                        const std::string before = biff::shownNumber(number);
                        std::string text = before;
                        if (native::replaceInText(text, needle) && text != before)
                            changes.push_back({row, col, native::isPlainNumber(text) ? Change::Number : Change::Text, text, {}});
                    }
                }
            }
            std::map<std::pair<long, long>, Sequence<sheet::FormulaToken>> compiled;
            for (const auto& ch : changes) {
                if (native::utf16Length(ch.text) > 32767)
                    throw Error("Replacing with this text would make a cell of sheet '" + name
                                + "' longer than 32,767 characters; nothing was replaced for this pair on that sheet.");
                if (ch.kind != Change::Formula)
                    continue;
                // A new formula counts only when LibreOffice reads it as written: what it cannot
                // read would become an error or another formula.
                table::CellAddress address;
                address.Sheet = static_cast<sal_Int16>(index);
                address.Column = ch.col;
                address.Row = ch.row;
                const std::string body = ch.text.substr(1);
                auto tokens = parser_->parseFormula(ou(swapSeparators(body, ',', ';')), address);
                if (swapSeparators(utf8(parser_->printFormula(tokens, address)), ';', ',') != body)
                    throw Error("Replacing would turn the formula of cell " + cellName(ch.row, ch.col) + " of sheet '" + name
                                + "' into " + ch.text + ", which is not a valid formula; nothing was replaced for this pair on that sheet.");
                compiled[{ch.row, ch.col}] = std::move(tokens);
            }
            for (const auto& ch : changes) {
                Reference<table::XCell> cell = s->getCellByPosition(ch.col, ch.row);
                switch (ch.kind) {
                case Change::Number:
                    cell->setValue(std::strtod(ch.text.c_str(), nullptr));
                    break;
                case Change::Text: // set as text: never read as a number or a formula
                    Reference<text::XText>(cell, UNO_QUERY_THROW)->setString(ou(ch.text));
                    break;
                case Change::Formula:
                    Reference<sheet::XFormulaTokens>(cell, UNO_QUERY_THROW)->setTokens(compiled[{ch.row, ch.col}]);
                    break;
                case Change::Runs: {
                    // Each match is replaced where it stands, so the text around it keeps its
                    // formatting; the last first, so the earlier positions hold.
                    Reference<text::XText> text(cell, UNO_QUERY_THROW);
                    const std::string before = utf8(text->getString());
                    for (auto m = ch.matches.rbegin(); m != ch.matches.rend(); ++m) {
                        const auto start = static_cast<sal_Int16>(native::utf16Length(std::string_view(before).substr(0, m->begin)));
                        const auto length = static_cast<sal_Int16>(
                            native::utf16Length(std::string_view(before).substr(m->begin, m->end - m->begin)));
                        Reference<text::XTextCursor> cursor = text->createTextCursor();
                        cursor->gotoStart(false);
                        cursor->goRight(start, false);
                        cursor->goRight(length, true);
                        cursor->setString(ou(needle.replacement()));
                    }
                    break;
                }
                }
            }
            changed_ = changed_ || !changes.empty();
        });
    }

    void saveAs(const std::filesystem::path& target) override
    {
        native::TemporaryFile file(target);
        const std::string temporary = file.path().string();
        try {
            if (!changed_) {
                // Nothing changed: the very bytes of the source, never a file LibreOffice wrote.
                std::filesystem::copy_file(path_, temporary, std::filesystem::copy_options::overwrite_existing);
            } else {
                // LibreOffice writes the result in its private folder, beside its copy of the
                // source, and the bytes are copied from there: the lock file and the temporary
                // files it makes while saving never appear (nor stay behind) beside the target.
                const std::filesystem::path written = copy_.parent_path() / ("result" + target.extension().string());
                {
                    std::lock_guard<std::mutex> guard(officeLock());
                    office().call([&] {
                        Reference<frame::XStorable> storable(document_, UNO_QUERY_THROW);
                        const Sequence<beans::PropertyValue> args =
                            properties({property("FilterName", Any(filter_)), property("Overwrite", Any(true))});
                        storable->storeToURL(fileUrl(written.string()), args);
                    });
                }
                std::filesystem::copy_file(written, temporary, std::filesystem::copy_options::overwrite_existing);
                std::error_code ec;
                std::filesystem::remove(written, ec);
            }
        } catch (const std::exception& e) {
            throw Error("Cannot save " + target.string() + ": " + e.what());
        }
        file.commit();
    }

    // LibreOffice makes the replacements in its own copy of the workbook and tells no cells: only
    // saving shows what changed. When no pair found anything, no cell changes, which is exact.
    void preview() override
    {
        if (!changed_)
            return;
        throw Error("A dry run cannot look into this workbook: it is edited by LibreOffice. LibreOffice cannot tell "
                    "which cells it changes without saving the workbook; only a real run can replace text in it.");
    }

    void close() override
    {
        if (document_.is()) {
            std::lock_guard<std::mutex> guard(officeLock());
            try {
                auto& instance = sharedInstance();
                if (instance && instance->alive())
                    instance->call([&] { Reference<util::XCloseable>(document_, UNO_QUERY_THROW)->close(true); });
            } catch (...) {
            }
            document_.clear();
            sheets_.clear();
            parser_.clear();
        }
        if (!copy_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(copy_.parent_path(), ec);
            copy_.clear();
        }
    }

private:
    Reference<sheet::XSpreadsheet> sheet(size_t index) const
    {
        Reference<sheet::XSpreadsheet> s(sheets_->getByIndex(static_cast<sal_Int32>(index)), UNO_QUERY_THROW);
        return s;
    }

    static table::CellRangeAddress usedArea(const Reference<sheet::XSpreadsheet>& s)
    {
        Reference<sheet::XSheetCellCursor> cursor = s->createCursor();
        Reference<sheet::XUsedAreaCursor> used(cursor, UNO_QUERY_THROW);
        used->gotoStartOfUsedArea(false);
        used->gotoEndOfUsedArea(true);
        return Reference<sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
    }

    std::filesystem::path path_;
    std::filesystem::path copy_;
    Reference<lang::XComponent> document_;
    Reference<container::XIndexAccess> sheets_;
    Reference<sheet::XFormulaParser> parser_;
    OUString filter_;
    bool changed_ = false;
};

} // namespace

bool OfficeInstalled()
{
    return ::access(kProgram, X_OK) == 0;
}

std::shared_ptr<WorkbookBackend> OpenLegacyWorkbook(const std::filesystem::path& path)
{
    if (!OfficeInstalled())
        throw Error("Opening legacy .xls workbooks needs LibreOffice (Debian package libreoffice-calc-nogui), which is not installed.");
    return std::make_shared<LegacyWorkbook>(path);
}

void InstallLegacyOpener()
{
    Application::setLegacyOpener(&OpenLegacyWorkbook);
}

void ShutDownOffice()
{
    std::lock_guard<std::mutex> guard(officeLock());
    sharedInstance().reset();
}

long OfficeProcessId()
{
    std::lock_guard<std::mutex> guard(officeLock());
    const auto& instance = sharedInstance();
    return instance && instance->alive() ? instance->pid() : 0;
}

} // namespace sheetapp::office
