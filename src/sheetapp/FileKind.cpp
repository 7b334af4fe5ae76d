#include "FileKind.h"

#include "Error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sheetapp {

FileKind detectFileKind(const std::filesystem::path& path)
{
    const std::string shown = path.string();
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        throw Error("Cannot open " + shown + ": " + std::strerror(errno) + ".");
    if (S_ISDIR(st.st_mode))
        throw Error(shown + " is a folder, not a workbook.");
    if (!S_ISREG(st.st_mode))
        throw Error(shown + " is not a regular file (a device, pipe or socket), so it is not opened.");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Error("Cannot read " + shown + ": " + std::strerror(errno) + ".");
    unsigned char head[8] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    if (n < 0) {
        const int err = errno;
        ::close(fd);
        throw Error("Cannot read " + shown + ": " + std::strerror(err) + ".");
    }
    FileKind kind = FileKind::Other;
    static const unsigned char ole[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (n >= 4 && head[0] == 'P' && head[1] == 'K' && (head[2] == 3 || head[2] == 5 || head[2] == 7)) {
        kind = FileKind::ZipPackage;
    } else if (n == 8 && std::memcmp(head, ole, 8) == 0) {
        // An encrypted OOXML package is an OLE2 file with a stream named "EncryptedPackage"; its
        // name sits, in UTF-16, in the compound file's directory.
        kind = FileKind::LegacyWorkbook;
        static const char16_t name[] = u"EncryptedPackage";
        std::string needle;
        for (const char16_t c : std::u16string_view(name)) {
            needle.push_back(static_cast<char>(c & 0xFF));
            needle.push_back(static_cast<char>(c >> 8));
        }
        std::vector<char> buffer(1 << 16);
        std::string carry;
        ssize_t got;
        while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
            carry.append(buffer.data(), static_cast<size_t>(got));
            if (carry.find(needle) != std::string::npos) {
                kind = FileKind::EncryptedPackage;
                break;
            }
            carry.erase(0, carry.size() > needle.size() ? carry.size() - needle.size() : 0);
        }
    }
    ::close(fd);
    return kind;
}

} // namespace sheetapp
