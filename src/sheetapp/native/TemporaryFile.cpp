#include "TemporaryFile.h"

#include "ComputeSlots.h"

#include "sheetapp/Error.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sheetapp::native {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = ".velloran-";
constexpr std::string_view kSuffix = ".tmp";

// The temporary files of the saves under way, for the interruption handler. Never destroyed:
// that handler may run while the program ends.
struct Registry {
    std::mutex lock;
    std::map<const TemporaryFile*, std::string> live;
};

Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

std::string unpredictableName()
{
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) {
        // No entropy source: the clock still makes the name hard to foresee; O_EXCL keeps it safe.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        random = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(now.tv_sec);
    }
    char name[64];
    std::snprintf(name, sizeof name, "%s%d-%016" PRIx64 "%s", kPrefix.data(), static_cast<int>(::getpid()), random,
                  kSuffix.data());
    return name;
}

fs::path folderOf(const fs::path& target)
{
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

// The process id in a temporary's name, or 0.
long ownerOf(std::string_view name)
{
    name.remove_prefix(kPrefix.size());
    long pid = 0;
    for (const char c : name) {
        if (c == '-')
            return pid;
        if (c < '0' || c > '9' || pid > 1'000'000'000)
            return 0;
        pid = pid * 10 + (c - '0');
    }
    return 0;
}

// A temporary of this user, in a regular file, that no running save holds. Its process is gone,
// or, should the process id be in use again, it is older than any save's first moments (the
// lock is taken right after the file is created).
bool removeIfStale(const fs::path& path, std::string_view name)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        const long pid = ownerOf(name);
        const bool ownerGone = pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        const bool old = std::time(nullptr) - st.st_mtime > 60;
        removed = (ownerGone || old) && ::unlink(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

} // namespace

std::string describeWriteError(int error)
{
    switch (error) {
    case ENOSPC:
        return "the disk is full. Free some space, or save to another disk, and run again";
    case EDQUOT:
        return "your disk quota is used up. Free some space and run again";
    case EFBIG:
        return "the file would be larger than this session allows (its file size limit, ulimit -f). Raise the "
               "limit and run again";
    case EROFS:
        return "the folder is on a read-only disk. Choose another output folder";
    case EACCES:
    case EPERM:
        return "there is no permission to write in the folder (a read-only folder?). Choose another output folder";
    case ENOENT:
    case ENOTDIR:
        return "the folder does not exist";
    case EIO:
        return "the disk reported an input/output error";
    default:
        return std::strerror(error);
    }
}

TemporaryFile::TemporaryFile(const fs::path& target) : target_(target)
{
    // Creating files waits for the disk's journal while another file is being synced.
    const WaitingOnDisk wait;
    const fs::path folder = folderOf(target);
    RemoveStaleTemporaries(folder);
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (int attempt = 0; lockFd_ < 0; ++attempt) {
        path_ = folder / unpredictableName();
        lockFd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (lockFd_ < 0 && (errno != EEXIST || attempt == 100))
            fail("a new file cannot be created in its folder", errno);
    }
    ::flock(lockFd_, LOCK_EX | LOCK_NB);
    const int writeFd = ::fcntl(lockFd_, F_DUPFD_CLOEXEC, 0);
    stream_.file = writeFd < 0 ? nullptr : ::fdopen(writeFd, "wb");
    if (!stream_.file) {
        const int error = errno;
        if (writeFd >= 0)
            ::close(writeFd);
        ::unlink(path_.c_str());
        ::close(lockFd_);
        fail("a new file cannot be opened in its folder", error);
    }
    r.live[this] = path_.string();
}

TemporaryFile::~TemporaryFile()
{
    const WaitingOnDisk wait;
    if (stream_.file)
        std::fclose(stream_.file);
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (!committed_)
        ::unlink(path_.c_str());
    r.live.erase(this);
    ::close(lockFd_);
}

void TemporaryFile::commit()
{
    // The rest is the disk's work: another worker may compute meanwhile. (An error is read
    // before the wait ends: ending it takes a lock, which may change errno.)
    const WaitingOnDisk wait;
    if (std::fflush(stream_.file) != 0 && stream_.error == 0)
        stream_.error = errno;
    if (stream_.error != 0)
        fail("it cannot be written", stream_.error);
    // Only a file that is on the disk may take the target's place: a full disk often shows
    // only now.
    if (::fsync(::fileno(stream_.file)) != 0)
        fail("it cannot be written to the disk", errno);
    std::FILE* file = std::exchange(stream_.file, nullptr);
    if (std::fclose(file) != 0)
        fail("it cannot be written to the disk", errno);
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        fail("the finished file cannot take its name", errno);
    committed_ = true;
}

void TemporaryFile::fail(const std::string& what, int error) const
{
    throw Error("Cannot save " + target_.string() + ": " + (error != 0 ? describeWriteError(error) : what) + ".");
}

void RemoveUnfinishedSaves()
{
    Registry& r = registry();
    r.lock.lock(); // kept: the program is ending, and no new temporary may appear now
    for (const auto& [file, path] : r.live)
        ::unlink(path.c_str());
}

void RemoveStaleTemporaries(const fs::path& folder)
{
    static std::mutex lock;
    static std::set<std::string> done;
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(folder, ec);
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!done.insert((ec ? folder : canonical).string()).second)
            return;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name.size() > kPrefix.size() + kSuffix.size() && name.substr(0, kPrefix.size()) == kPrefix
            && name.substr(name.size() - kSuffix.size()) == kSuffix)
            removeIfStale(folder / std::string(name), name);
    }
    ::closedir(dir);
}

} // namespace sheetapp::native
