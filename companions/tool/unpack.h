// Unpacking an encrypted iTunes backup of iOS 4 to 9 (Manifest.mbdb and
// Manifest.plist) into a plain one that the rest of the program reads like
// any unencrypted backup: the same flat folder of files under their hashed
// names, decrypted, with Info.plist, Status.plist and Manifest.mbdb copied
// and Manifest.plist rewritten as not encrypted.
//
// The source backup is only read. Every output name is the SHA-1 of a
// record's domain-path, computed here, so nothing in the manifest can steer
// a write out of the unpack folder; outputs are created without following
// links and readable by the user alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvell::unpack {

enum class UnpackStatus { kOk, kWrongPassword, kError };

struct UnpackStats {
    std::uint64_t filesDone = 0;       // stored files dealt with (the progress count)
    std::uint64_t filesDecrypted = 0;  // decrypted to their manifest size
    std::uint64_t filesCopied = 0;     // no key or an empty size: copied as they are
    std::uint64_t filesDamaged = 0;    // written, but short, cut or badly padded
    std::uint64_t filesUndecryptable = 0;  // no class key for them or their key did not unwrap: not written
    std::uint64_t filesMissing = 0;    // listed, but no stored file (links, skipped files)
    std::uint64_t filesRepeated = 0;   // listed again under a name already done (the first listing counts)
    std::uint64_t bytesWritten = 0;    // of the files, not the property lists
    bool manifestTruncated = false;    // Manifest.mbdb ended inside a record; the whole ones were unpacked
};

struct UnpackResult {
    UnpackStatus status = UnpackStatus::kError;
    std::string message;  // for kError: what stopped the run, naming the file
    UnpackStats stats;
};

// Called after each stored file with the number done so far.
using UnpackProgress = std::function<void(std::uint64_t filesDone)>;

// Unpacks `encryptedFolder` into `unpackFolder` (created when missing). The
// password is checked against the keybag before anything is written; a
// wrong one leaves the unpack folder untouched. Manifest.mbdb and
// Manifest.plist are written last, so a run that is stopped part-way never
// leaves a folder that looks complete.
UnpackResult UnpackBackup(const std::string& encryptedFolder, const std::string& unpackFolder,
                          std::string_view password, const UnpackProgress& progress = {});

}  // namespace tarvell::unpack
