#include "backup/decrypt_driver.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "backup/backup_store.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/status_codes.h"

namespace tarvell {
namespace {

// The companion's messages.
constexpr std::string_view kWrongPasswordText = "Wrong password";
constexpr std::string_view kCountText = "Count:";
constexpr std::string_view kErrorText = "Error:";

// The companion file is a program of ours, a few megabytes; anything far
// larger is not it.
constexpr std::uint64_t kMaxCompanionBytes = 512ull << 20;

// The executable signature every program of this platform starts with.
constexpr std::array<std::uint8_t, 4> kElfMagic{0x7f, 'E', 'L', 'F'};

// File systems that hold no disk data (kernel views, memory) or none this
// program should fill with an unpacked backup.
constexpr std::string_view kNotADisk[] = {
    "proc",       "sysfs",   "devtmpfs",  "devpts",      "tmpfs",    "ramfs",      "cgroup",
    "cgroup2",    "securityfs", "debugfs", "tracefs",    "pstore",   "bpf",        "mqueue",
    "hugetlbfs",  "configfs", "fusectl",  "autofs",      "binfmt_misc", "efivarfs", "nsfs",
    "rpc_pipefs", "selinuxfs", "squashfs", "iso9660",    "fuse.gvfsd-fuse", "fuse.portal"};

std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::optional<std::uint64_t> SystemFreeBytes(const std::string& path) {
    // A folder not made yet lives on the disk of its nearest existing parent.
    std::string probe = StripTrailingSlashes(path);
    struct statvfs fs {};
    while (::statvfs(probe.c_str(), &fs) != 0) {
        if (errno != ENOENT || probe.empty() || probe == "/") return std::nullopt;
        auto slash = probe.rfind('/');
        probe = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : probe.substr(0, slash);
    }
    // The blocks an ordinary user may still fill, not those kept for root.
    const std::uint64_t blocks = fs.f_bavail;
    const std::uint64_t blockSize = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    if (blockSize != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / blockSize)
        return std::numeric_limits<std::uint64_t>::max();
    return blocks * blockSize;
}

// "\040" and its kind in /proc/self/mounts stand for a blank and the like.
std::string DecodeMountField(std::string_view field) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

bool HasOption(std::string_view options, std::string_view wanted) {
    std::size_t pos = 0;
    while (pos <= options.size()) {
        std::size_t comma = options.find(',', pos);
        if (comma == std::string_view::npos) comma = options.size();
        if (options.substr(pos, comma - pos) == wanted) return true;
        pos = comma + 1;
    }
    return false;
}

// Makes `folder` (with its parents) and checks that it is ours alone: a real
// folder, not a link, owned by this user, mode 0700. A folder another user
// made in a shared place, or a link planted there, could expose or redirect
// an unpacked backup.
bool MakePrivateFolder(const std::string& folder) {
    if (!platform::CreateFolders(folder, 0700)) return false;
    const std::string path = StripTrailingSlashes(folder);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    return (st.st_mode & 07777) == 0700 || ::chmod(path.c_str(), 0700) == 0;
}

std::string PreviewFolderPath() {
    auto appData = platform::AppDataFolder();
    return appData ? platform::JoinPath(*appData, "TarviOSRecovery/") : std::string();
}

// Opens the unpack folder itself, never a link in its place, and only when
// it is this user's: every deletion goes through this descriptor.
int OpenOwnFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The unpack folder is shared by every store of this user, in every process;
// a lock file beside it says which store's copy is in it, so one run cannot
// unpack over, or clean away, another's copy while it is read.
bool HoldUnpackLock(CBackupStore& store, const std::string& workFolder) {
    if (store.unpackLockFd >= 0) return true;
    const std::string path = workFolder + kUnpackFolderName + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    store.unpackLockFd = fd;
    return true;
}

void ReleaseUnpackLock(CBackupStore& store) {
    if (store.unpackLockFd >= 0) ::close(store.unpackLockFd);
    store.unpackLockFd = -1;
}

// Writes the runnable copy of the companion into the preview folder: the
// bytes of `source` with the executable signature restored, mode 0700. It is
// written beside and then renamed over the old copy, so a copy that is still
// running elsewhere is never rewritten in place.
Result<std::string> MakeRunnableCopy(const std::string& source, const std::string& previewFolder) {
    auto bytes = platform::ReadWholeFile(source, kMaxCompanionBytes);
    if (!bytes) return bytes.error();
    if (bytes->size() < kElfMagic.size()) return Error{ENOEXEC, "not a program: " + source};
    std::copy(kElfMagic.begin(), kElfMagic.end(), bytes->begin());

    std::string temp = previewFolder + ".tool-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        return Error{err, "cannot write in " + previewFolder + ": " + std::strerror(err)};
    }
    std::size_t done = 0;
    int err = 0;
    while (done < bytes->size()) {
        ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fchmod(fd, 0700) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    const std::string copy = previewFolder + "tool";
    if (err == 0 && ::rename(temp.c_str(), copy.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return Error{err, "cannot write " + copy + ": " + std::strerror(err)};
    }
    return copy;
}

// Files of the encrypted backup: the denominator of the progress. Counted,
// not kept, so no list of the user's files exists that a clean-up could
// mistake for its own.
std::int64_t CountBackupFiles(const std::string& folder) {
    auto entries = platform::ListFolder(folder);
    if (!entries) return 0;
    std::int64_t files = 0;
    for (const auto& entry : *entries) {
        if (!entry.name.empty() && entry.name[0] != '.' && !entry.isDirectory) ++files;
    }
    return files;
}

// The decimal number after "Count:": blanks and a sign allowed, saturating
// instead of overflowing; 0 when there is none.
std::int64_t ParseCount(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return negative ? -value : value;
}

// The reason after "Error:", to the end of its line.
std::string ErrorReason(std::string_view chunk, std::size_t at) {
    std::string_view rest = chunk.substr(at + kErrorText.size());
    rest = rest.substr(0, rest.find('\n'));
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r' || rest.back() == '\t')) rest.remove_suffix(1);
    return std::string(rest);
}

std::string StatusText(const platform::ExitStatus& status) {
    if (status.exited) return "the unpacking companion failed with exit status " + std::to_string(status.code);
    if (status.signal != 0)
        return "the unpacking companion was ended by signal " + std::to_string(status.signal) + " (" +
               ::strsignal(status.signal) + ")";
    return "the unpacking companion ended in an unknown way";
}

std::int32_t Report(const CBackupStore& store, std::int64_t percent) {
    if (!store.progressCallback) return kOk;
    return store.progressCallback(store.userData, static_cast<std::int32_t>(percent));
}

bool IsDirectlyIn(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
        path[folder.size()] != '/')
        return false;
    std::string_view name = std::string_view(path).substr(folder.size() + 1);
    return name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// Deletes the files directly in the unpack folder (dot-names and folders
// stay), then those of `listed` that lie there, through one descriptor of
// the folder itself, so a link put in its place leads nowhere.
void EmptyUnpackFolder(const std::string& unpackFolder, const std::vector<std::string>& listed) {
    const int dirFd = OpenOwnFolder(unpackFolder);
    if (dirFd < 0) return;
    std::vector<std::string> names;
    if (int listFd = ::dup(dirFd); listFd >= 0) {
        if (DIR* dir = ::fdopendir(listFd)) {
            while (struct dirent* entry = ::readdir(dir)) {
                if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
            }
            ::closedir(dir);
        } else {
            ::close(listFd);
        }
    }
    // unlinkat without AT_REMOVEDIR refuses a folder, which is kept.
    for (const auto& name : names) (void)::unlinkat(dirFd, name.c_str(), 0);
    for (const auto& path : listed) {
        // The list is only ever filled from the unpack folder; any other
        // path is a bug, and deleting it could cost the user their backup.
        assert(IsDirectlyIn(path, unpackFolder));
        if (!IsDirectlyIn(path, unpackFolder)) continue;
        (void)::unlinkat(dirFd, path.c_str() + unpackFolder.size() + 1, 0);
    }
    ::close(dirFd);
}

}  // namespace

std::vector<std::string> WorkFolderMountPoints(std::string_view mountsText,
                                               const std::function<bool(const std::string&)>& writable) {
    std::vector<std::string> points;
    std::size_t pos = 0;
    while (pos < mountsText.size()) {
        std::size_t end = mountsText.find('\n', pos);
        if (end == std::string_view::npos) end = mountsText.size();
        std::string_view line = mountsText.substr(pos, end - pos);
        pos = end + 1;
        // device, mount point, type, options, and two numbers
        std::array<std::string_view, 4> fields;
        std::size_t at = 0;
        bool complete = true;
        for (auto& field : fields) {
            while (at < line.size() && line[at] == ' ') ++at;
            std::size_t stop = line.find(' ', at);
            if (stop == std::string_view::npos) stop = line.size();
            field = line.substr(at, stop - at);
            if (field.empty()) complete = false;
            at = stop;
        }
        if (!complete) continue;
        const std::string type = DecodeMountField(fields[2]);
        bool disk = true;
        for (std::string_view skip : kNotADisk) disk = disk && type != skip;
        if (!disk || HasOption(fields[3], "ro")) continue;
        std::string point = DecodeMountField(fields[1]);
        if (point.empty() || point[0] != '/' || !writable(point)) continue;
        points.push_back(std::move(point));
    }
    return points;
}

WorkFolderSources SystemWorkFolderSources() {
    WorkFolderSources sources;
    if (auto appData = platform::AppDataFolder()) sources.appDataFolder = *appData;
    constexpr std::uint64_t kMaxMountsBytes = 16u << 20;
    // /proc files report a size of 0; read them as a stream instead.
    std::string text;
    if (FILE* f = std::fopen("/proc/self/mounts", "re")) {
        char buffer[4096];
        std::size_t n;
        while (text.size() < kMaxMountsBytes && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    sources.mountPoints =
        WorkFolderMountPoints(text, [](const std::string& point) { return ::access(point.c_str(), W_OK) == 0; });
    sources.freeBytes = &SystemFreeBytes;
    return sources;
}

std::string ChooseWorkFolder(const WorkFolderSources& sources) {
    if (!sources.freeBytes) return {};
    if (!sources.appDataFolder.empty()) {
        auto free = sources.freeBytes(sources.appDataFolder);
        if (free && *free > kWorkFolderMinFreeBytes)
            return platform::JoinPath(sources.appDataFolder, "TarviOSRecovery/TarvTempFile/");
    }
    const std::string* best = nullptr;
    std::uint64_t bestFree = 0;
    for (const auto& point : sources.mountPoints) {
        auto free = sources.freeBytes(point);
        if (!free) continue;
        if (!best || *free > bestFree) {
            best = &point;
            bestFree = *free;
        }
    }
    return best ? platform::JoinPath(*best, "TarvTempFile/") : std::string();
}

std::string GetWorkFolder() {
    static const std::string folder = [] {
        std::string chosen = ChooseWorkFolder(SystemWorkFolderSources());
        return !chosen.empty() && MakePrivateFolder(chosen) ? chosen : std::string();
    }();
    return folder;
}

std::string UnpackFolderOf(const std::string& workFolder) {
    return workFolder.empty() ? std::string() : platform::JoinPath(workFolder, kUnpackFolderName);
}

std::string StoreWorkFolder(const CBackupStore& store) {
    return store.workFolder.empty() ? GetWorkFolder() : platform::WithTrailingSlash(store.workFolder);
}

namespace {

// Closes the unpacking's share of the bar. This last report comes whatever
// happened; its answer cannot change a result that is already decided.
std::int32_t Finish(CBackupStore& store, std::int32_t result) {
    (void)Report(store, static_cast<std::int64_t>(store.progressBase) + store.progressSpan);
    return result;
}

std::int32_t Fail(CBackupStore& store, std::string why) {
    store.unpackerError = std::move(why);
    return Finish(store, kInvalidParameter);
}

// Checks the password and makes the runnable copy; empty after a failure,
// which `store.unpackerError` then explains.
std::string PrepareCompanion(const std::string& password, CBackupStore& store) {
    store.unpackerError.clear();
    // The password travels as one line; a line break would cut it.
    if (password.find_first_of("\r\n") != std::string::npos) {
        store.unpackerError = "the password holds a line break, which the unpacking companion cannot be given";
        return {};
    }
    std::string source = store.unpackerPath;
    if (source.empty()) {
        auto programFolder = platform::ProgramFolder();
        if (!programFolder) {
            store.unpackerError = programFolder.error().message;
            return {};
        }
        source = *programFolder + "tool";
    }
    if (!platform::FileExists(source)) {
        store.unpackerError = "the unpacking companion " + source + " is missing";
        return {};
    }
    const std::string previewFolder = PreviewFolderPath();
    if (previewFolder.empty() || !platform::CreateFolders(previewFolder, 0700)) {
        store.unpackerError = "cannot make the folder " + previewFolder + " for the unpacking companion";
        return {};
    }
    auto copy = MakeRunnableCopy(source, previewFolder);
    if (!copy) {
        store.unpackerError = copy.error().message;
        return {};
    }
    return *copy;
}

// Runs the copy on one backup and reads its answers (see DecryptBackup).
std::int32_t RunCompanion(const std::string& copy, const std::string& password, const std::string& encryptedFolder,
                          const std::string& unpackFolder, CBackupStore& store) {
    const std::int64_t files = CountBackupFiles(encryptedFolder);
    auto started = platform::ChildProcess::Start({copy, encryptedFolder, unpackFolder});
    // Another thread's fork may still hold the fresh copy open for writing
    // for a moment; the system then refuses to run it.
    for (int i = 0; !started && started.error().sysErrno == ETXTBSY && i < 20; ++i) {
        (void)::poll(nullptr, 0, 5);
        started = platform::ChildProcess::Start({copy, encryptedFolder, unpackFolder});
    }
    if (!started) return Fail(store, started.error().message);
    platform::ChildProcess& child = *started;
    // A companion that ends before reading says why in its output and exit
    // status; the failed write itself tells nothing more.
    (void)child.WriteInput(password + "\n");
    child.CloseInput();

    std::int32_t result = kOk;
    std::string reason;
    const platform::ReadEnd end = child.ReadOutput([&](std::string_view chunk) {
        if (chunk.find(kWrongPasswordText) != std::string_view::npos) {
            result = kWrongBackupPassword;
            return false;
        }
        if (std::size_t at = chunk.find(kErrorText); at != std::string_view::npos && reason.empty())
            reason = ErrorReason(chunk, at);
        std::int64_t count = 0;
        if (std::size_t at = chunk.find(kCountText); at != std::string_view::npos) {
            if (store.progressBase == 0) {
                store.progressBase = 1;
                if (std::int32_t answer = Report(store, 1); answer != kOk) {
                    result = answer;
                    return false;
                }
            }
            count = ParseCount(chunk.substr(at + kCountText.size()));
        }
        // A count outside 0..files would move the bar out of this share.
        count = std::clamp<std::int64_t>(count, 0, files);
        const std::int64_t done = files == 0 ? 0 : static_cast<std::int64_t>(store.progressSpan) * count / files;
        if (std::int32_t answer = Report(store, store.progressBase + done); answer != kOk) {
            result = answer;
            return false;
        }
        return true;
    });
    if (end != platform::ReadEnd::kChildEnded) {
        // Stopped, refused or unreadable: end the companion now, so nothing
        // goes on writing into a folder that is about to be cleaned.
        child.Terminate();
        if (result == kOk) {
            store.unpackerError = "cannot read the unpacking companion's output";
            result = kInvalidParameter;
        }
        return Finish(store, result);
    }
    if (auto status = child.exitStatus(); !status || !status->Succeeded()) {
        // Its files are incomplete whatever it printed before.
        store.unpackerError = !reason.empty() ? reason : status ? StatusText(*status) : StatusText({});
        result = kInvalidParameter;
    }
    return Finish(store, result);
}

}  // namespace

std::int32_t RunUnpacker(const std::string& password, const std::string& encryptedFolder,
                         const std::string& unpackFolder, CBackupStore& store) {
    const std::string copy = PrepareCompanion(password, store);
    if (copy.empty()) return Finish(store, kInvalidParameter);
    return RunCompanion(copy, password, encryptedFolder, unpackFolder, store);
}

std::int32_t DecryptBackup(const std::string& password, std::string& unpackFolder, CBackupStore& store,
                           const std::string& encryptedFolder) {
    // The companion first, so that a missing one leaves no work folder behind.
    const std::string copy = PrepareCompanion(password, store);
    if (copy.empty()) return Finish(store, kInvalidParameter);
    const std::string workFolder = StoreWorkFolder(store);
    if (workFolder.empty()) return Fail(store, "no folder with room for the unpacked backup could be made");
    if (!HoldUnpackLock(store, workFolder))
        return Fail(store, "another run of the program is using " + workFolder + " for an unpacked backup");
    const std::string folder = UnpackFolderOf(workFolder);
    if (!MakePrivateFolder(folder)) return Fail(store, "cannot make the private folder " + folder);
    // What an earlier unpacking left would mix into this backup's copy: a
    // database this backup lacks would be read from another phone's.
    EmptyUnpackFolder(folder, store.unpackedFiles);
    store.unpackedFiles.clear();
    unpackFolder = folder;
    return RunCompanion(copy, password, encryptedFolder, folder, store);
}

void ListUnpackedFiles(const std::string& unpackFolder, CBackupStore& store) {
    store.unpackedFiles.clear();
    auto entries = platform::ListFolder(unpackFolder);
    if (!entries) return;
    for (const auto& entry : *entries) {
        if (entry.name.empty() || entry.name[0] == '.' || entry.isDirectory) continue;
        store.unpackedFiles.push_back(platform::JoinPath(unpackFolder, entry.name));
    }
}

std::int32_t CleanTempFiles(CBackupStore& store) {
    const std::string workFolder = StoreWorkFolder(store);
    const std::string unpackFolder = UnpackFolderOf(workFolder);
    // Without the lock another run is using these files; they are its to
    // remove. A store that never held the lock never filled its list.
    if (unpackFolder.empty() || !HoldUnpackLock(store, workFolder)) {
        store.unpackedFiles.clear();
        return kOk;
    }
    EmptyUnpackFolder(unpackFolder, store.unpackedFiles);
    store.unpackedFiles.clear();
    ReleaseUnpackLock(store);
    if (const std::string preview = PreviewFolderPath(); !preview.empty()) {
        for (const char* name : {"tmp.jpg", "tmp.avi", "tmp.wav"}) (void)::unlink((preview + name).c_str());
    }
    return kOk;
}

}  // namespace tarvell
