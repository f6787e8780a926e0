#include "unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include "aes.h"
#include "backup/sha1_name.h"
#include "file_decrypt.h"
#include "keybag.h"
#include "manifest_plist.h"
#include "mbdb_records.h"
#include "platform/filesystem.h"
#include "platform/paths.h"

namespace tarvell::unpack {
namespace {

// A manifest of half a million files is about 100 MB; a file larger than
// this is not one, and would only be read whole into memory.
constexpr std::uint64_t kMaxManifestBytes = 1ull << 30;
// 4 bytes of class, then the 40-byte wrapped key.
constexpr std::size_t kFileKeyRecordBytes = 44;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the error a deferred write may surface here.
    int Close() {
        int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

std::string SysText(int err, const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(err);
}

UnpackResult Failure(std::string message, const UnpackStats& stats = {}) {
    UnpackResult result;
    result.status = UnpackStatus::kError;
    result.message = std::move(message);
    result.stats = stats;
    return result;
}

// The whole of a small file of the backup (the manifests), opened beside
// the folder's descriptor. Only a regular file is read: a link or a device
// planted under a manifest's name is refused.
Result<std::vector<std::uint8_t>> ReadSmallFile(int dirFd, const std::string& folder, const char* name,
                                                std::uint64_t maxBytes) {
    const std::string path = platform::JoinPath(folder, name);
    Fd fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return Error{errno, SysText(errno, "cannot open", path)};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error{errno, SysText(errno, "cannot read", path)};
    if (!S_ISREG(st.st_mode)) return Error{EINVAL, path + " is not a regular file"};
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
        return Error{EFBIG, path + " is too large (" + std::to_string(st.st_size) + " bytes)"};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error{errno, SysText(errno, "cannot read", path)};
        if (n == 0) break;  // it shrank while we read: take what is there
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// Creates (or empties) an output file of the unpack folder. O_NOFOLLOW: a
// link left in the folder under an output's name must not carry the write
// elsewhere.
int CreateOutput(int dirFd, const char* name) {
    return ::openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

Result<bool> WriteOutputFile(int dirFd, const std::string& folder, const char* name,
                             const std::uint8_t* bytes, std::size_t count) {
    const std::string path = platform::JoinPath(folder, name);
    Fd fd(CreateOutput(dirFd, name));
    if (fd.get() < 0) return Error{errno, SysText(errno, "cannot create", path)};
    if (auto w = WriteAll(fd.get(), bytes, count); !w) return Error{w.error().sysErrno, SysText(w.error().sysErrno, "cannot write", path)};
    if (fd.Close() != 0) return Error{errno, SysText(errno, "cannot write", path)};
    return true;
}

// Copies an optional property list (Info.plist, Status.plist) unchanged.
// Missing is fine: the rest of the program copes without them.
Result<bool> CopyOptionalFile(int srcDir, int outDir, const std::string& outFolder, const char* name,
                              StreamBuffers& buffers) {
    Fd in(::openat(srcDir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::string path = platform::JoinPath(outFolder, name);
    Fd out(CreateOutput(outDir, name));
    if (out.get() < 0) return Error{errno, SysText(errno, "cannot create", path)};
    auto copied = CopyStream(in.get(), out.get(), buffers);
    if (!copied) return Error{copied.error().sysErrno, SysText(copied.error().sysErrno, "cannot write", path)};
    if (out.Close() != 0) return Error{errno, SysText(errno, "cannot write", path)};
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `folder` is the backup or lies inside it (links resolved): writing
// there would change the backup, which is only ever read. A folder that does
// not exist yet is judged by its nearest existing ancestor, before anything
// is created.
bool InsideBackup(const std::string& folder, const struct stat& backup) {
    std::string path = folder;
    char* resolved = nullptr;
    while (!(resolved = ::realpath(path.c_str(), nullptr))) {
        std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) path = ".";
        else path = slash == 0 ? "/" : path.substr(0, slash);
        if (path == "/" || path == ".") {
            resolved = ::realpath(path.c_str(), nullptr);
            break;
        }
    }
    if (!resolved) return false;
    path = resolved;
    std::free(resolved);
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && SameFile(st, backup)) return true;
        if (path == "/" || path.empty()) return false;
        std::size_t slash = path.find_last_of('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

std::uint32_t LittleEndian32(std::span<const std::uint8_t> b) {
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}

// The file's key, unwrapped with the key of the class it names. The class
// stored in front of the key is the one it was wrapped with; the record's
// own protection class is the fall-back when that class is not available.
std::optional<Key256> UnwrapFileKey(const MbdbFileRecord& record, const ClassKeys& classKeys, AesContexts& aes) {
    auto wrapped = record.encryptionKey.subspan(4);
    const std::uint32_t keyClass = LittleEndian32(record.encryptionKey);
    for (std::uint32_t c : {keyClass, std::uint32_t{record.protectionClass}}) {
        auto it = classKeys.keys.find(c);
        if (it == classKeys.keys.end()) continue;
        if (auto key = aes.UnwrapKey(it->second, wrapped)) return key;
    }
    return std::nullopt;
}

// Zeroes a key when it goes out of scope.
struct KeyWipe {
    Key256& key;
    ~KeyWipe() { OPENSSL_cleanse(key.data(), key.size()); }
};

}  // namespace

UnpackResult UnpackBackup(const std::string& encryptedFolder, const std::string& unpackFolder,
                          std::string_view password, const UnpackProgress& progress) {
    if (encryptedFolder.empty()) return Failure("no backup folder given");
    if (unpackFolder.empty()) return Failure("no unpack folder given");

    Fd srcDir(::open(encryptedFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (srcDir.get() < 0) return Failure(SysText(errno, "cannot open backup folder", encryptedFolder));
    struct stat srcStat {};
    if (::fstat(srcDir.get(), &srcStat) != 0) return Failure(SysText(errno, "cannot open backup folder", encryptedFolder));

    // Everything that can be checked cheaply is checked before the key
    // derivation, which takes seconds on newer keybags.
    auto plistBytes = ReadSmallFile(srcDir.get(), encryptedFolder, "Manifest.plist", kMaxManifestPlistBytes);
    if (!plistBytes) return Failure(plistBytes.error().message);
    auto plist = ParseManifestPlist(*plistBytes);
    if (!plist) return Failure(platform::JoinPath(encryptedFolder, "Manifest.plist") + ": " + plist.error().message);
    if (plist->isEncrypted == false) return Failure(encryptedFolder + " is not an encrypted backup (IsEncrypted is false)");
    if (!plist->keybag) return Failure(platform::JoinPath(encryptedFolder, "Manifest.plist") + " has no BackupKeyBag");
    auto keybag = ParseKeybag(*plist->keybag);
    if (!keybag) return Failure(platform::JoinPath(encryptedFolder, "Manifest.plist") + ": " + keybag.error().message);

    auto mbdb = ReadSmallFile(srcDir.get(), encryptedFolder, "Manifest.mbdb", kMaxManifestBytes);
    if (!mbdb) return Failure(mbdb.error().message);
    MbdbRecordReader records(*mbdb);
    if (!records.hasMagic())
        return Failure(platform::JoinPath(encryptedFolder, "Manifest.mbdb") + " is not a manifest (no \"mbdb\" magic)");

    if (InsideBackup(unpackFolder, srcStat))
        return Failure("the unpack folder " + unpackFolder + " lies inside the backup " + encryptedFolder);
    if (auto made = platform::CreateFolders(unpackFolder, 0700); !made) return Failure(made.error().message);
    Fd outDir(::open(unpackFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (outDir.get() < 0) return Failure(SysText(errno, "cannot open unpack folder", unpackFolder));
    // A folder we cannot write fails here, not after the key derivation.
    if (::faccessat(outDir.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        return Failure(SysText(errno, "cannot write into unpack folder", unpackFolder));

    auto kek = DeriveKeyEncryptionKey(*keybag, password);
    if (!kek) return Failure(kek.error().message);
    KeyWipe wipeKek{*kek};
    ClassKeys classKeys = UnwrapClassKeys(*keybag, *kek);
    struct ClassKeysWipe {
        ClassKeys& keys;
        ~ClassKeysWipe() {
            for (auto& [c, key] : keys.keys) OPENSSL_cleanse(key.data(), key.size());
        }
    } wipeClassKeys{classKeys};
    if (classKeys.candidates == 0)
        return Failure(platform::JoinPath(encryptedFolder, "Manifest.plist") +
                       ": the keybag holds no class key sealed with a password");
    if (classKeys.wrongPassword()) {
        UnpackResult wrong;
        wrong.status = UnpackStatus::kWrongPassword;
        wrong.message = "wrong password";
        return wrong;
    }

    AesContexts aes;
    if (!aes.ok()) return Failure("OpenSSL provides no AES-256-CBC or AES key wrap");
    StreamBuffers buffers;
    UnpackStats stats;

    // Manifests of an earlier run would make a stopped run look complete.
    ::unlinkat(outDir.get(), "Manifest.mbdb", 0);
    ::unlinkat(outDir.get(), "Manifest.plist", 0);
    for (const char* name : {"Info.plist", "Status.plist"}) {
        if (auto copied = CopyOptionalFile(srcDir.get(), outDir.get(), unpackFolder, name, buffers); !copied)
            return Failure(copied.error().message, stats);
    }

    std::string domainPath;
    // A name already written is not written again: a manifest that lists one
    // large file a million times must not cost a million decryptions.
    std::unordered_set<std::string> namesDone;
    while (auto record = records.Next()) {
        if (!record->isListed()) continue;
        domainPath.assign(record->domain).append(1, '-').append(record->path);
        // The stored name is computed, never taken from the manifest: 40 hex
        // digits cannot leave the folder.
        const HashedName hashed = Sha1HashedName(domainPath);
        const std::string name = hashed.str();
        if (!namesDone.insert(name).second) {
            ++stats.filesRepeated;
            continue;
        }

        Fd in(::openat(srcDir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            // Links and directories have no stored file; iTunes also leaves
            // out files it could not copy off the device.
            ++stats.filesMissing;
            continue;
        }
        ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

        const bool hasKey = !record->encryptionKey.empty();
        const bool decrypt = record->encryptionKey.size() == kFileKeyRecordBytes && record->sizeBytes > 0;
        Key256 fileKey{};
        KeyWipe wipeFileKey{fileKey};
        if (decrypt) {
            auto key = UnwrapFileKey(*record, classKeys, aes);
            if (!key) {
                ++stats.filesUndecryptable;
                ++stats.filesDone;
                if (progress) progress(stats.filesDone);
                continue;
            }
            fileKey = *key;
            OPENSSL_cleanse(key->data(), key->size());
        }

        const std::string outPath = platform::JoinPath(unpackFolder, name);
        Fd out(CreateOutput(outDir.get(), name.c_str()));
        if (out.get() < 0) return Failure(SysText(errno, "cannot create", outPath), stats);
        auto written = decrypt ? DecryptStream(in.get(), out.get(), record->sizeBytes, fileKey, aes, buffers)
                               : CopyStream(in.get(), out.get(), buffers);
        if (!written) {
            int err = written.error().sysErrno;
            return Failure(err ? SysText(err, "cannot write", outPath) : written.error().message + ": " + outPath, stats);
        }
        if (out.Close() != 0) return Failure(SysText(errno, "cannot write", outPath), stats);

        stats.bytesWritten += written->bytesWritten;
        // A key of the wrong length cannot be used: the bytes are kept as
        // they are, but they are not what the file held.
        const bool unusableKey = hasKey && !decrypt && record->sizeBytes > 0;
        if (written->damaged || unusableKey) ++stats.filesDamaged;
        else if (decrypt) ++stats.filesDecrypted;
        else ++stats.filesCopied;
        ++stats.filesDone;
        if (progress) progress(stats.filesDone);
    }
    stats.manifestTruncated = records.truncated();

    // Manifest.mbdb is not encrypted in these backups: a byte copy.
    if (auto w = WriteOutputFile(outDir.get(), unpackFolder, "Manifest.mbdb", mbdb->data(), mbdb->size()); !w)
        return Failure(w.error().message, stats);
    const auto* xml = reinterpret_cast<const std::uint8_t*>(plist->plainXml.data());
    if (auto w = WriteOutputFile(outDir.get(), unpackFolder, "Manifest.plist", xml, plist->plainXml.size()); !w)
        return Failure(w.error().message, stats);

    UnpackResult result;
    result.status = UnpackStatus::kOk;
    result.stats = stats;
    return result;
}

}  // namespace tarvell::unpack
