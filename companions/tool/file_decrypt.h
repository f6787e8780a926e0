// Streaming one stored file into the unpack folder: decrypted (AES-256-CBC,
// zero IV, PKCS#7 padding) or copied as it is. Files are read and written in
// chunks of kChunkBytes, never held whole: a backup's videos run to
// gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "aes.h"
#include "keybag.h"
#include "platform/result.h"

namespace tarvell::unpack {

// Large enough that the system calls vanish against the cipher's work, small
// enough to stay in the caches.
inline constexpr std::size_t kChunkBytes = 1u << 20;

// Two chunk buffers reused for every file of a run.
struct StreamBuffers {
    StreamBuffers();
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;  // a chunk and two blocks: held-back block and cipher slack
};

struct FileOutcome {
    std::uint64_t bytesWritten = 0;
    // The stored file did not decrypt to its manifest size with valid
    // padding (short, cut inside a block, bad padding) or could not be read
    // to its end; what could be recovered was written all the same.
    bool damaged = false;
};

// Decrypts `inFd` into `outFd`. The plaintext is cut to `plainSize` (the
// manifest's size) when the padding is valid and leaves at least that much;
// otherwise the raw decrypted bytes, cut to `plainSize`, are written and the
// file counts as damaged. An error only when writing fails (it names the
// system's reason; the caller adds the path).
Result<FileOutcome> DecryptStream(int inFd, int outFd, std::uint64_t plainSize, const Key256& fileKey,
                                  AesContexts& aes, StreamBuffers& buffers);

// Copies `inFd` into `outFd` unchanged.
Result<FileOutcome> CopyStream(int inFd, int outFd, StreamBuffers& buffers);

// Writes all of `bytes`, retrying short writes and interruptions.
Result<bool> WriteAll(int fd, const std::uint8_t* bytes, std::size_t count);

}  // namespace tarvell::unpack
