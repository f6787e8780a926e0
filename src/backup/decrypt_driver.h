// Encrypted backups: the work folder that receives unpacked copies, the run
// of the unpacking companion `tool`, and the removal of what the program
// left behind.
//
// Companion protocol. The program copies "tool" from its own folder into the
// preview folder and runs that copy with the arguments
//     copy-path  encrypted-backup-folder  unpack-folder
// and writes the password as the first line of the copy's standard input,
// then closes it. The password never goes on the command line, where every
// local user could read it. The companion answers on its standard output,
// each message in one write:
//     "Count: N"            files done so far
//     "Wrong password"      then it exits with status 1
//     "Error: <reason>"     then it exits with status 2
// and exits with status 0 when the plain backup is complete.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvell {

class CBackupStore;

// Free bytes this user may still write on the file system that holds `path`,
// or nothing when they cannot be had.
using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(const std::string& path)>;

// What the choice of the work folder looks at.
struct WorkFolderSources {
    std::string appDataFolder;             // the user's application-data folder; may be empty
    std::vector<std::string> mountPoints;  // writable disk file systems, in mount order
    FreeSpaceQuery freeBytes;
};

// The application-data disk must have more than this free (exactly 1 GiB is
// not enough) to hold the work folder.
inline constexpr std::uint64_t kWorkFolderMinFreeBytes = 1ull << 30;

// The unpack folder's name inside the work folder.
inline constexpr const char* kUnpackFolderName = "TarvBackupPath";

// The work folder by the rule, without creating it: application-data folder
// + "/TarviOSRecovery/TarvTempFile/" when its disk has more than 1 GiB free;
// otherwise the mount point with the most free bytes (the first of equal
// ones) + "/TarvTempFile/"; empty when no free-space query succeeds.
std::string ChooseWorkFolder(const WorkFolderSources& sources);

// This system's sources: $XDG_DATA_HOME (or ~/.local/share), the mount
// points of /proc/self/mounts that hold real data and that this user may
// write to, and statvfs.
WorkFolderSources SystemWorkFolderSources();

// The mount points of a /proc/self/mounts text that could hold the work
// folder: read-write, not a pseudo or memory file system, and writable for
// this user by `writable`. Escaped characters ("\040") are decoded.
std::vector<std::string> WorkFolderMountPoints(std::string_view mountsText,
                                               const std::function<bool(const std::string&)>& writable);

// The work folder with a trailing "/", chosen on the first call and kept for
// the life of the process; created with its parents, private to the user
// (mode 0700). Empty when none qualifies or it cannot be made safely (it
// exists as a link, or another user owns it).
std::string GetWorkFolder();

// `workFolder` + "TarvBackupPath", no trailing "/"; empty for an empty work
// folder.
std::string UnpackFolderOf(const std::string& workFolder);

// The store's work folder: its own when set, else GetWorkFolder().
std::string StoreWorkFolder(const CBackupStore& store);

// Unpacks `encryptedFolder` into the work folder's unpack folder, made
// (and emptied of an earlier copy's files) before the run and given back in
// `unpackFolder`. Progress goes through the
// store's callback: at the first "Count:" a base of 0 becomes 1 (reported),
// then each output piece reports base + span x count / N, N being the
// number of files in `encryptedFolder`; a final base + span is reported on
// every path, its answer ignored. The base is not advanced past the span.
// Returns 0, -110 for a wrong password, 87 when the companion could not be
// copied or started or when it failed (the store's `unpackerError` then says
// why), or the callback's non-zero answer that stopped it. A stopped or
// refused run ends the companion and waits for it, so nothing writes into
// the work folder afterwards. Only one store at a time, in any process of
// this user, may unpack into the work folder; another gets 87.
std::int32_t DecryptBackup(const std::string& password, std::string& unpackFolder, CBackupStore& store,
                           const std::string& encryptedFolder);

// The same run into a folder of the caller's choosing (which must exist and
// which nothing here ever deletes from).
std::int32_t RunUnpacker(const std::string& password, const std::string& encryptedFolder,
                         const std::string& unpackFolder, CBackupStore& store);

// Lists the files directly in `unpackFolder` (not dot-names, not folders) as
// the store's unpacked files, replacing the list.
void ListUnpackedFiles(const std::string& unpackFolder, CBackupStore& store);

// Deletes what the program made and nothing else: the files directly in the
// unpack folder (dot-names and folders kept), the store's unpacked files
// (each checked to lie directly in the unpack folder; the list is then
// emptied), and the preview folder's "tmp.jpg", "tmp.avi" and "tmp.wav".
// Folders stay. A file that cannot be deleted is skipped. While another
// store (in this or another process) uses the unpack folder, nothing is
// deleted. Returns 0.
std::int32_t CleanTempFiles(CBackupStore& store);

}  // namespace tarvell
