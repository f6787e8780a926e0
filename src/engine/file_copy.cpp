#include "engine/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "engine/media_detect.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/status_codes.h"

namespace tarvell {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

// Closes a descriptor on every return path.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes now; a late write error (a full disk on a network share) shows
    // up here, and the copy must not be called good when it does.
    int Close() {
        int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

int OpenSource(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

// The destination is replaced, so a longer earlier file leaves no tail. It
// may never be the source itself: truncating would destroy what is copied.
int OpenDestination(const std::string& path, int sourceFd, mode_t mode, int& error) {
    struct stat src{};
    struct stat dst{};
    if (::fstat(sourceFd, &src) == 0 && ::stat(path.c_str(), &dst) == 0 && src.st_dev == dst.st_dev &&
        src.st_ino == dst.st_ino) {
        error = EINVAL;
        return -1;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    error = fd < 0 ? errno : 0;
    return fd;
}

int WriteAll(int fd, const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;  // no progress and no error: nothing more fits
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Copies `from` to `to` in 64 KiB chunks, calling `afterChunk(percent)`
// after each; its non-zero answer stops the copy and is the result. A read
// or write failure gives the system error. The copy ends at the size the
// source had when it started, or earlier when it shrinks meanwhile.
template <typename AfterChunk>
std::int32_t CopyChunks(int from, int to, AfterChunk afterChunk) {
    struct stat st{};
    if (::fstat(from, &st) != 0) return errno;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::vector<std::uint8_t> buffer(kChunkBytes);
    std::uint64_t copied = 0;
    while (copied < size) {
        std::size_t want = size - copied < kChunkBytes ? static_cast<std::size_t>(size - copied) : kChunkBytes;
        ssize_t n = ::read(from, buffer.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        if (int err = WriteAll(to, buffer.data(), static_cast<std::size_t>(n)); err != 0) return err;
        copied += static_cast<std::uint64_t>(n);
        if (std::int32_t answer = afterChunk(static_cast<std::int32_t>(copied * 100 / size)); answer != kOk)
            return answer;
    }
    return kOk;
}

}  // namespace

Result<std::string> PreviewFolder() {
    auto appData = platform::AppDataFolder();
    if (!appData) return appData.error();
    std::string folder = platform::JoinPath(*appData, "TarviOSRecovery/");
    // Preview copies are the user's private data.
    auto made = platform::CreateFolders(folder.substr(0, folder.size() - 1), 0700);
    if (!made) return made.error();
    return folder;
}

std::int32_t CopyForPreview(const std::string& source, const std::string& previewFolder, std::string& previewPath,
                            ProgressCallback callback, void* userData) {
    previewPath.clear();
    auto finish = [&](std::int32_t result) {
        if (callback) (void)callback(userData, 100);
        // A failed or stopped copy leaves a partial preview file: name none.
        if (result != kOk) previewPath.clear();
        return result;
    };

    std::int64_t counter = 0;
    std::string detected;
    (void)DetectFile(source, counter, detected);
    std::size_t dot = detected.rfind('.');
    if (dot == std::string::npos) return finish(kInvalidParameter);
    std::string extension = detected.substr(dot + 1);
    const char* previewName = ExtensionInList(extension, kImageExtensionList)   ? "tmp.jpg"
                              : ExtensionInList(extension, kAudioExtensionList) ? "tmp.wav"
                              : ExtensionInList(extension, kVideoExtensionList) ? "tmp.avi"
                                                                                : nullptr;
    if (!previewName) return finish(kOk);  // nothing the preview page can show

    previewPath = platform::JoinPath(previewFolder, previewName);
    Fd from(OpenSource(source));
    if (!from.ok()) return finish(kInvalidParameter);
    int openError = 0;
    Fd to(OpenDestination(previewPath, from.get(), 0600, openError));
    if (!to.ok()) return finish(openError);
    std::int32_t result = CopyChunks(from.get(), to.get(), [&](std::int32_t percent) {
        return callback ? callback(userData, percent) : kOk;
    });
    if (int err = to.Close(); err != 0 && result == kOk) result = err;
    return finish(result);
}

std::int32_t CopyForExport(const std::string& source, const std::string& destination, CopyProgressCallback callback,
                           void* userData) {
    auto report = [&](std::int32_t percent, std::int32_t code) {
        return callback ? callback(userData, percent, code, destination) : kOk;
    };
    // The export job counts a file as done on its 100 report, and a failure
    // must reach the user with its reason: both get one closing report.
    bool reportedFull = false;
    auto finish = [&](std::int32_t result) {
        if (result > 0 || (result == kOk && !reportedFull)) (void)report(100, result);
        return result;
    };

    std::size_t slash = destination.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        auto made = platform::CreateFolders(destination.substr(0, slash));
        if (!made) return finish(made.error().sysErrno != 0 ? made.error().sysErrno : kInvalidParameter);
    }
    Fd from(OpenSource(source));
    if (!from.ok()) return finish(kInvalidParameter);
    int openError = 0;
    Fd to(OpenDestination(destination, from.get(), 0666, openError));
    if (!to.ok()) return finish(openError);
    std::int32_t result = CopyChunks(from.get(), to.get(), [&](std::int32_t percent) {
        if (percent == 100) reportedFull = true;
        return report(percent, kOk);
    });
    if (int err = to.Close(); err != 0 && result == kOk) result = err;
    return finish(result);
}

}  // namespace tarvell
