#include "engine/backup_scan.h"

#include <algorithm>
#include <string_view>

#include "backup/decrypt_driver.h"
#include "backup/sha1_name.h"
#include "engine/media_detect.h"
#include "engine/media_naming.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/status_codes.h"
#include "sqlite/reader_util.h"
#include "sqlite/readers.h"
#include "sqlite/row_writer.h"

namespace tarvell {
namespace {

// Prepare's share of the bar; every later step's share derives from it.
constexpr std::int32_t kPrepareSpan = 11;
// The unpacking of an encrypted backup takes the place of the first 1% of
// that share (the base it starts from is 0, not 1).
constexpr std::int32_t kUnpackSpan = 10;

std::int32_t Report(const CBackupStore& store, std::int64_t percent) {
    if (!store.progressCallback) return kOk;
    return store.progressCallback(store.userData, static_cast<std::int32_t>(percent));
}

// Moves the base past a finished step and shows it. The answer is not the
// step's result: a stop asked for here is seen at the next step's first
// report.
void Advance(CBackupStore& store, std::int32_t share) {
    store.progressBase += share;
    (void)Report(store, store.progressBase);
}

// Per-entry report inside a step's share: entry `index` of `count` manifest
// entries. Integer division, so the bar moves in whole steps.
std::int32_t ReportEntry(const CBackupStore& store, std::int32_t share, std::size_t index, std::size_t count) {
    std::int64_t done = static_cast<std::int64_t>(share) * static_cast<std::int64_t>(index + 1) /
                        static_cast<std::int64_t>(count);
    return Report(store, store.progressBase + done);
}

// Only the callback stops a step. A reader that cannot open its database
// answers with the system's code, and "no such file" has the number of a
// stop; a missing database must leave its category empty and let the scan
// go on, so it is told as the program's own code for a missing file.
std::int32_t NotAStop(std::int32_t readerResult) {
    return readerResult == kStopped ? kInvalidParameter : readerResult;
}

// A recognised backup file: its detected name ("<n>.<ext>") and its size.
struct Recognised {
    std::string detectedName;
    std::uint64_t sizeBytes = 0;
};

bool Recognise(const std::string& path, std::int64_t& counter, Recognised& out) {
    // Short, missing and unreadable files all come back without a name.
    if (DetectFile(path, counter, out.detectedName) != kOk || out.detectedName.empty()) return false;
    auto size = platform::FileSize(path);
    out.sizeBytes = size ? *size : 0;
    return true;
}

// Records keep the low 32 bits of a size, so a file of exactly 4 GiB shows
// as 0; the listing rules test that value, as the lists show it.
std::uint32_t Low32(std::uint64_t sizeBytes) { return static_cast<std::uint32_t>(sizeBytes); }

template <typename Item>
void SortByName(std::vector<Item>& items) {
    if (items.size() < 2) return;
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return reader_util::LessIgnoringCase(a.name, b.name); });
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The account a QQ database belongs to: the folder just above "/QQ.db".
std::string QQAccountOf(std::string_view domainPath) {
    std::size_t at = domainPath.find("/QQ.db");
    std::size_t slash = at == 0 ? std::string_view::npos : domainPath.rfind('/', at - 1);
    std::size_t from = slash == std::string_view::npos ? 0 : slash + 1;
    return std::string(domainPath.substr(from, at - from));
}

// Reads every account database of one chat app into `chats`, one account
// per database; `accountOf` names the account of the k-th database.
template <typename AccountOf>
std::int32_t ScanChatApp(CBackupStore& store, ChatMap& chats, ChatMap& kept, std::string_view marker,
                         std::int32_t (*read)(const std::string&, std::map<std::string, std::vector<ChatMessage>>&),
                         AccountOf accountOf) {
    kept.clear();
    std::int32_t result = kOk;
    std::int32_t databases = 0;
    for (const auto& entry : store.manifest) {
        if (!Contains(entry.domainPath, marker)) continue;
        ++databases;
        std::map<std::string, std::vector<ChatMessage>> account;
        result = NotAStop(read(StoreFilePath(store, entry.hashedName.str()), account));
        chats[accountOf(entry.domainPath, databases)] = std::move(account);
        if (std::int32_t answer = Report(store, store.progressBase + databases); answer != kOk) {
            result = answer;
            break;
        }
    }
    kept = chats;
    Advance(store, store.progressSpan);
    return result;
}

}  // namespace

std::string StoreFilePath(const CBackupStore& store, const std::string& hashedName) {
    return platform::JoinPath(store.backupFolder, hashedName);
}

std::int32_t StorePrepare(CBackupStore& store, const std::string& password) {
    store.progressBase = 0;
    store.progressSpan = kPrepareSpan;
    (void)Report(store, 0);
    store.messages.clear();
    store.qqChats.clear();
    store.weChatChats.clear();
    store.whatsAppChats.clear();
    store.backupFolders.clear();
    store.backupFiles.clear();
    store.manifest.clear();

    if (store.selectedSummary.encrypted == 1) {
        // The companion writes a plain copy into the work folder, and the
        // scan reads that copy. The unpacked-file list names only what it
        // wrote: the encrypted originals are the user's and are never in it.
        store.progressSpan = kUnpackSpan;
        std::string unpacked;
        if (std::int32_t result = DecryptBackup(password, unpacked, store, store.backupFolder); result != kOk)
            return result;
        ListUnpackedFiles(unpacked, store);
        store.listedSize = 0;
        for (const auto& file : store.unpackedFiles) {
            if (auto size = platform::FileSize(file)) store.listedSize += *size;
        }
        store.backupFolder = unpacked;
        store.selectedSummary.folder = unpacked;
    } else {
        store.progressBase = 1;
        (void)Report(store, store.progressBase);
    }
    std::string manifestPath = platform::JoinPath(store.backupFolder, "Manifest.mbdb");
    std::int32_t result =
        platform::FileExists(manifestPath) ? ReadManifest(manifestPath, store.manifest) : kInvalidParameter;
    Advance(store, store.progressSpan);
    return result;
}

std::int32_t StoreScanPhotos(CBackupStore& store, MediaList& cameraRoll, MediaList& photoStream) {
    const std::int32_t share = 2 * store.progressSpan;
    std::int64_t counter = 0;
    std::int32_t result = kOk;
    for (std::size_t i = 0; i < store.manifest.size(); ++i) {
        const auto& entry = store.manifest[i];
        MediaCategory category = CategoryOfBackupEntry(entry.domainPath);
        if (category != MediaCategory::kCameraRoll && category != MediaCategory::kPhotoStream) continue;
        std::string path = StoreFilePath(store, entry.hashedName.str());
        Recognised file;
        // Photos and videos are listed whatever their listed size: a video
        // of a whole multiple of 4 GiB shows as 0 and is still there to copy.
        if (Recognise(path, counter, file)) {
            auto& list = category == MediaCategory::kPhotoStream ? photoStream : cameraRoll;
            list.push_back(MediaItem{Low32(file.sizeBytes), DisplayName(entry.domainPath, category, file.detectedName),
                                     std::move(path)});
        }
        if (std::int32_t answer = ReportEntry(store, share, i, store.manifest.size()); answer != kOk) {
            result = answer;
            break;
        }
    }
    SortByName(cameraRoll);
    SortByName(photoStream);
    Advance(store, share);
    return result;
}

std::int32_t StoreScanMessages(CBackupStore& store, MessageMap& messages) {
    const std::int32_t share = store.progressSpan / 2;
    ProgressSlice slice{store.progressCallback, store.userData, store.progressBase, share};
    std::uint64_t mark = 0;
    std::int32_t result = ReadMessages(StoreFilePath(store, backup_names::kSms), StoreFilePath(store, backup_names::kAddressBook),
                                       slice, messages, mark);
    // With a callback the reader's result is the callback's last answer.
    if (!store.progressCallback) result = NotAStop(result);
    store.messageRowIdMark = mark;
    store.messages = messages;
    Advance(store, share);
    return result;
}

std::int32_t StoreScanAttachments(CBackupStore& store, AttachmentList& attachments) {
    const std::int32_t share = store.progressSpan;
    std::int64_t counter = 0;
    std::int32_t result = kOk;
    for (std::size_t i = 0; i < store.manifest.size(); ++i) {
        const auto& entry = store.manifest[i];
        if (CategoryOfBackupEntry(entry.domainPath) != MediaCategory::kMessageAttachment) continue;
        std::string path = StoreFilePath(store, entry.hashedName.str());
        if (!platform::FileExists(path)) continue;
        Recognised file;
        if (Recognise(path, counter, file) && Low32(file.sizeBytes) != 0) {
            attachments.push_back(AttachmentItem{
                0, Low32(file.sizeBytes),
                DisplayName(entry.domainPath, MediaCategory::kMessageAttachment, file.detectedName), std::move(path)});
        }
        if (std::int32_t answer = ReportEntry(store, share, i, store.manifest.size()); answer != kOk) {
            result = answer;
            break;
        }
    }
    SortByName(attachments);
    Advance(store, share);
    return result;
}

std::int32_t StoreScanContacts(CBackupStore& store, ContactList& contacts) {
    std::uint64_t mark = 0;
    std::int32_t result = NotAStop(ReadContacts(StoreFilePath(store, backup_names::kAddressBook), contacts, mark));
    store.contactRowIdMark = mark;
    Advance(store, store.progressSpan / 2);
    return result;
}

std::int32_t StoreScanCallHistory(CBackupStore& store, CallList& calls) {
    // Newer systems keep calls in a Core Data store; older ones in
    // call_history.db. A backup has one or the other.
    std::string history = StoreFilePath(store, backup_names::kCallHistoryStoreData);
    if (!platform::FileExists(history)) history = StoreFilePath(store, backup_names::kCallHistoryOld);
    std::int32_t result = NotAStop(ReadCalls(history, StoreFilePath(store, backup_names::kAddressBook), calls));
    Advance(store, store.progressSpan / 2);
    return result;
}

std::int32_t StoreScanNotes(CBackupStore& store, NoteList& notes) {
    std::int32_t result = NotAStop(ReadNotes(StoreFilePath(store, backup_names::kNotes), notes));
    Advance(store, store.progressSpan / 2);
    return result;
}

std::int32_t StoreScanAppMedia(CBackupStore& store, AppMediaList& media) {
    const std::int32_t share = store.progressSpan;
    store.whatsAppAttachments.clear();
    std::int64_t counter = 0;
    std::int32_t result = kOk;
    for (std::size_t i = 0; i < store.manifest.size(); ++i) {
        const auto& entry = store.manifest[i];
        MediaCategory category = CategoryOfBackupEntry(entry.domainPath);
        if (category != MediaCategory::kAppMedia && category != MediaCategory::kWhatsAppAttachment) continue;
        std::string path = StoreFilePath(store, entry.hashedName.str());
        Recognised file;
        if (Recognise(path, counter, file)) {
            std::string name = DisplayName(entry.domainPath, category, file.detectedName);
            if (category == MediaCategory::kWhatsAppAttachment) {
                if (Low32(file.sizeBytes) != 0)
                    store.whatsAppAttachments.push_back(
                        MediaItem{Low32(file.sizeBytes), std::move(name), std::move(path)});
            } else {
                media.push_back(
                    AppMediaItem{Low32(file.sizeBytes), AppNameOf(entry.domainPath), std::move(name), std::move(path)});
            }
        }
        // Reports stay inside this step's share so the bar never runs ahead
        // of the base it drops back to when the step ends.
        if (std::int32_t answer = ReportEntry(store, share, i, store.manifest.size()); answer != kOk) {
            result = answer;
            break;
        }
    }
    SortByName(media);
    SortByName(store.whatsAppAttachments);
    Advance(store, share);
    return result;
}

std::int32_t StoreScanWhatsApp(CBackupStore& store, WhatsAppMap& chats) {
    // The chat database is found by name in the manifest. The walk ends
    // once two of WhatsApp's databases have been met (the contacts database
    // counts), so the chat database taken is the last one before that.
    std::string chatStorage;
    int matches = 0;
    for (const auto& entry : store.manifest) {
        if (Contains(entry.domainPath, "ChatStorage.sqlite")) {
            chatStorage = StoreFilePath(store, entry.hashedName.str());
            ++matches;
        }
        if (Contains(entry.domainPath, "Contacts.sqlite")) ++matches;
        if (matches >= 2) break;
    }
    // A backup without WhatsApp has nothing to read: a missing file.
    std::int32_t result = chatStorage.empty() ? kInvalidParameter : NotAStop(ReadWhatsApp(chatStorage, chats));
    store.whatsAppChats = chats;
    Advance(store, store.progressSpan);
    return result;
}

std::int32_t StoreScanWhatsAppAttachments(CBackupStore& store, MediaList& attachments) {
    attachments = store.whatsAppAttachments;
    Advance(store, store.progressSpan);
    return kOk;
}

std::int32_t StoreScanQQ(CBackupStore& store, ChatMap& chats) {
    return ScanChatApp(store, chats, store.qqChats, "/QQ.db", &ReadQQ,
                       [](std::string_view domainPath, std::int32_t) { return QQAccountOf(domainPath); });
}

std::int32_t StoreScanWeChat(CBackupStore& store, ChatMap& chats) {
    // WeChat account folders are named by a digest; a counter reads better.
    return ScanChatApp(store, chats, store.weChatChats, "/MM.sqlite", &ReadWeChat,
                       [](std::string_view, std::int32_t k) { return "User" + std::to_string(k); });
}

std::int32_t StoreExportMessagesCsv(CBackupStore& store, const std::string& path) {
    return WriteMessageRows(StoreFilePath(store, backup_names::kSms), path, store.messageRowIdMark);
}

std::int32_t StoreExportContactsCsv(CBackupStore& store, const std::string& path) {
    return WriteContactRows(StoreFilePath(store, backup_names::kAddressBook), path, store.contactRowIdMark);
}

}  // namespace tarvell
