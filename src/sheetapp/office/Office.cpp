#include "Office.h"

#include "sheetapp/Application.h"
#include "sheetapp/Error.h"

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
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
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
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
        char dir[] = "/tmp/velloran-office-XXXXXX";
        if (!::mkdtemp(dir))
            throw Error("Cannot create a temporary folder for LibreOffice.");
        profile_ = dir;
        const std::string pipe = "velloran-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_);
        const std::string profileArg = "-env:UserInstallation=file://" + profile_;
        const std::string acceptArg = "--accept=pipe,name=" + pipe + ";urp;StarOffice.ComponentContext";
        pid_t child = spawn(profileArg, acceptArg);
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
                            child = spawn(profileArg, acceptArg);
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

    static pid_t spawn(const std::string& profileArg, const std::string& acceptArg)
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
            ::execl(kProgram, kProgram, profileArg.c_str(), "--headless", "--invisible", "--nologo", "--norestore",
                    "--nodefault", "--nolockcheck", "--nofirststartwizard", acceptArg.c_str(), static_cast<char*>(nullptr));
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
            std::atexit([] { ShutDownOffice(); });
            registered = true;
        }
    }
    return *instance;
}

class LegacyWorkbook final : public WorkbookBackend {
public:
    explicit LegacyWorkbook(const std::filesystem::path& path) : path_(path)
    {
        std::lock_guard<std::mutex> guard(officeLock());
        Instance& lo = office();
        rtl::Reference<RefusingHandler> handler(new RefusingHandler);
        const Sequence<beans::PropertyValue> args = properties({
            property("Hidden", Any(true)),
            property("ReadOnly", Any(false)),
            property("InteractionHandler", Any(Reference<task::XInteractionHandler>(handler.get()))),
            property("MacroExecutionMode", Any(document::MacroExecMode::NEVER_EXECUTE)),
        });
        const OUString url = fileUrl(path);
        try {
            document_ = lo.call([&] {
                Reference<frame::XComponentLoader> loader(lo.desktop(), UNO_QUERY_THROW);
                return loader->loadComponentFromURL(url, "_blank", 0, args);
            });
        } catch (const Error& e) {
            if (handler->passwordAsked)
                throw Error(path.string() + ": The workbook is password-protected. Remove the password in a spreadsheet application first.");
            throw Error(path.string() + ": LibreOffice cannot open this workbook (" + e.what() + ").");
        }
        if (handler->passwordAsked || !document_.is())
            throw Error(path.string() + (handler->passwordAsked
                                             ? ": The workbook is password-protected. Remove the password in a spreadsheet application first."
                                             : ": LibreOffice cannot open this workbook; it may be damaged"
                                                   + (handler->lastQuestion.empty() ? std::string(".")
                                                                                    : " (it asked: " + handler->lastQuestion + ").")));
        lo.call([&] {
            Reference<sheet::XSpreadsheetDocument> spreadsheet(document_, UNO_QUERY);
            if (!spreadsheet.is())
                throw Error(path_.string() + ": LibreOffice did not open this file as a spreadsheet.");
            sheets_.set(spreadsheet->getSheets(), UNO_QUERY_THROW);
            for (const auto& a : Reference<frame::XModel>(document_, UNO_QUERY_THROW)->getArgs())
                if (a.Name == "FilterName")
                    a.Value >>= filter_;
            filter_ = exportFilterFor(filter_);
        });
    }

    ~LegacyWorkbook() override { close(); }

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
            Reference<sheet::XSheetCellCursor> cursor = sheet(index)->createCursor();
            Reference<sheet::XUsedAreaCursor> used(cursor, UNO_QUERY_THROW);
            used->gotoStartOfUsedArea(false);
            used->gotoEndOfUsedArea(true);
            const auto a = Reference<sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
            return static_cast<int64_t>(a.EndRow - a.StartRow + 1) * (a.EndColumn - a.StartColumn + 1);
        });
    }

    int64_t cellsCount(size_t) override { return int64_t{65536} * 256; } // the sheet size of the .xls format

    void replace(size_t index, const std::string& what, const std::string& replacement, bool matchCase) override
    {
        if (what.empty())
            return;
        std::lock_guard<std::mutex> guard(officeLock());
        office().call([&] {
            Reference<sheet::XSpreadsheet> s = sheet(index);
            if (Reference<util::XProtectable>(s, UNO_QUERY_THROW)->isProtected())
                throw Error("Sheet '" + utf8(Reference<container::XNamed>(s, UNO_QUERY_THROW)->getName())
                            + "' is protected; remove its protection to replace text in it.");
            Reference<util::XReplaceable> replaceable(s, UNO_QUERY_THROW);
            Reference<util::XReplaceDescriptor> descriptor = replaceable->createReplaceDescriptor();
            descriptor->setSearchString(ou(what));
            descriptor->setReplaceString(ou(replacement));
            Reference<beans::XPropertySet> options(descriptor, UNO_QUERY_THROW);
            options->setPropertyValue("SearchCaseSensitive", Any(matchCase));
            options->setPropertyValue("SearchRegularExpression", Any(false));
            options->setPropertyValue("SearchWords", Any(false));
            try {
                options->setPropertyValue("SearchWildcard", Any(false)); // literal: no wildcards
            } catch (const uno::Exception&) {
            }
            replaceable->replaceAll(Reference<util::XSearchDescriptor>(descriptor, UNO_QUERY_THROW));
        });
    }

    void saveAs(const std::filesystem::path& target) override
    {
        // LibreOffice writes a temporary file beside the target, renamed over it when complete.
        const std::filesystem::path temporary =
            (target.has_parent_path() ? target.parent_path() : std::filesystem::path("."))
            / (".velloran-" + std::to_string(::getpid()) + "-office.tmp");
        std::lock_guard<std::mutex> guard(officeLock());
        try {
            office().call([&] {
                Reference<frame::XStorable> storable(document_, UNO_QUERY_THROW);
                const Sequence<beans::PropertyValue> args =
                    properties({property("FilterName", Any(filter_)), property("Overwrite", Any(true))});
                storable->storeToURL(fileUrl(temporary), args);
            });
            std::filesystem::rename(temporary, target);
        } catch (const std::exception& e) {
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
            throw Error("Cannot save " + target.string() + ": " + e.what());
        }
    }

    void close() override
    {
        if (!document_.is())
            return;
        std::lock_guard<std::mutex> guard(officeLock());
        try {
            auto& instance = sharedInstance();
            if (instance && instance->alive())
                instance->call([&] { Reference<util::XCloseable>(document_, UNO_QUERY_THROW)->close(true); });
        } catch (...) {
        }
        document_.clear();
        sheets_.clear();
    }

private:
    Reference<sheet::XSpreadsheet> sheet(size_t index) const
    {
        Reference<sheet::XSpreadsheet> s(sheets_->getByIndex(static_cast<sal_Int32>(index)), UNO_QUERY_THROW);
        return s;
    }

    std::filesystem::path path_;
    Reference<lang::XComponent> document_;
    Reference<container::XIndexAccess> sheets_;
    OUString filter_;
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
