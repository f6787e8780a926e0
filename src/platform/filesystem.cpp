/*
 * Implements the file and folder queries on top of POSIX calls. Each failing call becomes an Error
 * carrying errno and the path, built by SysError. Reading goes through ReadUpTo, which retries
 * interrupted reads and stops at end of file, so ReadWholeFile and ReadFilePrefix return fewer
 * bytes when a file is shorter than expected. Descriptors are held in Fd so that early returns
 * close them, while WriteWholeFile closes its own to report a failed close. CreateFolders builds a
 * path one component at a time from its first component down.
 */
#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tarvell::platform {
namespace {

// The message reads as `what`, the path, then the system text for `err`, e.g. "cannot open /x: No
// such file or directory".
Error SysError(int err, const std::string& what, const std::string& path) {
    return Error{err, what + " " + path + ": " + std::strerror(err)};
}

// Closes a descriptor on every return path.
struct Fd {
    // -1 means no descriptor is owned; setting it to -1 keeps the destructor from closing it.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads until `count` bytes are in or the file ends; the bytes read.
Result<std::size_t> ReadUpTo(int fd, std::uint8_t* buffer, std::size_t count, const std::string& path) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, buffer + done, count - done);
        if (n < 0) {
            // A signal that interrupts the read before any data arrives is retried, not reported.
            if (errno == EINTR) continue;
            return SysError(errno, "cannot read", path);
        }
        if (n == 0) break;  // the end, or the file shrank while we read it
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

Result<std::vector<FolderEntry>> ListFolder(const std::string& folder) {
    // closedir as the deleter closes the stream on every return path.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return SysError(errno, "cannot list folder", folder);
    std::vector<FolderEntry> entries;
    // readdir returns null both at the end and on failure; errno, reset before each call, tells
    // the two apart.
    errno = 0;
    while (struct dirent* de = ::readdir(dir.get())) {
        std::string name = de->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry entry;
        entry.name = name;
        struct stat st{};
        // An entry that vanished or cannot be examined is still listed; the
        // caller decides what an unreadable entry means.
        if (::fstatat(::dirfd(dir.get()), de->d_name, &st, 0) == 0) {
            // fstatat with flags 0 follows symbolic links, so a link to a folder is listed as a
            // folder.
            entry.isDirectory = S_ISDIR(st.st_mode);
            if (S_ISREG(st.st_mode)) entry.sizeBytes = static_cast<std::uint64_t>(st.st_size);
        }
        entries.push_back(std::move(entry));
        // Reset again because fstatat may leave errno set, which would make a clean end look like
        // a failure.
        errno = 0;
    }
    if (errno != 0) return SysError(errno, "cannot read folder", folder);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
}

bool FileExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::uint64_t> FileSize(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return SysError(errno, "cannot examine", path);
    if (!S_ISREG(st.st_mode)) return SysError(EINVAL, "not a regular file:", path);
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::uint64_t maxBytes) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return SysError(errno, "cannot open", path);
    struct stat st{};
    // The size comes from the open descriptor rather than the path, so the check and the read
    // concern the same file.
    if (::fstat(f.fd, &st) != 0) return SysError(errno, "cannot examine", path);
    if (!S_ISREG(st.st_mode)) return SysError(EINVAL, "not a regular file:", path);
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > maxBytes) return SysError(EFBIG, "file too large:", path);
    std::vector<std::uint8_t> data;
    // A size within the limit can still be too large to allocate; bad_alloc becomes ENOMEM instead
    // of escaping.
    try {
        data.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return SysError(ENOMEM, "not enough memory to read", path);
    }
    auto done = ReadUpTo(f.fd, data.data(), data.size(), path);
    if (!done) return done.error();
    // A file that shrank after fstat yields fewer bytes, and the vector is cut to what was read;
    // one that grew is read only up to the fstat size.
    data.resize(*done);
    return data;
}

Result<std::vector<std::uint8_t>> ReadFilePrefix(const std::string& path, std::size_t count) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return SysError(errno, "cannot open", path);
    // The buffer is zero-filled to `count` and then cut to the bytes read, e.g. count 16 on a
    // 10-byte file gives 10 bytes.
    std::vector<std::uint8_t> data(count);
    auto done = ReadUpTo(f.fd, data.data(), count, path);
    if (!done) return done.error();
    data.resize(*done);
    return data;
}

Result<bool> WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    // O_TRUNC replaces any existing content; a new file gets mode 0644 minus the umask.
    Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (f.fd < 0) return SysError(errno, "cannot create", path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return SysError(errno, "cannot write", path);
        }
        // write may take fewer bytes than given; the loop continues from where it stopped.
        done += static_cast<std::size_t>(n);
    }
    // Closing here reports errors that only show at close; fd is set to -1 either way so Fd's
    // destructor does not close it a second time.
    if (::close(f.fd) != 0) {
        f.fd = -1;
        return SysError(errno, "cannot finish writing", path);
    }
    f.fd = -1;
    return true;
}

Result<bool> CreateFolders(const std::string& path, unsigned mode) {
    if (path.empty()) return Error{EINVAL, "cannot create a folder with an empty name"};
    // Exports ask for the same few folders once per file: one stat answers.
    if (DirectoryExists(path)) return true;
    std::string partial;
    std::size_t pos = 0;
    // Walks each prefix ending before a '/', then the whole path: for "a/b/c" it makes "a", "a/b",
    // "a/b/c". A trailing or doubled slash repeats a prefix, which EEXIST absorbs.
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        partial = path.substr(0, next);
        pos = next + 1;
        if (partial.empty()) continue;  // the root "/"
        // EEXIST is accepted for prefixes that already exist; when the full path exists as a
        // non-folder, only the check below catches it.
        if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return SysError(errno, "cannot create folder", partial);
    }
    if (!DirectoryExists(path)) return SysError(ENOTDIR, "not a folder:", path);
    return true;
}

}  // namespace tarvell::platform
