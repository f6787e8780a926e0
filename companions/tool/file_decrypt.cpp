#include "file_decrypt.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace tarvell::unpack {
namespace {

constexpr std::size_t kBlock = 16;

struct ChunkRead {
    std::size_t bytes = 0;
    bool failed = false;  // a read error after `bytes` bytes
};

// Fills `buffer` unless the file ends first, so a short chunk means the end.
ChunkRead ReadChunk(int fd, std::uint8_t* buffer, std::size_t capacity) {
    ChunkRead chunk;
    while (chunk.bytes < capacity) {
        ssize_t n = ::read(fd, buffer + chunk.bytes, capacity - chunk.bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            chunk.failed = true;
            break;
        }
        if (n == 0) break;
        chunk.bytes += static_cast<std::size_t>(n);
    }
    return chunk;
}

Error WriteError(int err) { return Error{err, std::string("cannot write: ") + std::strerror(err)}; }

// Valid PKCS#7 padding of the last block: the pad length p (1..16) of the
// final byte, repeated p times.
std::size_t PaddingLength(const std::uint8_t* lastBlock) {
    const std::uint8_t p = lastBlock[kBlock - 1];
    if (p == 0 || p > kBlock) return 0;
    for (std::size_t i = kBlock - p; i < kBlock; ++i)
        if (lastBlock[i] != p) return 0;
    return p;
}

}  // namespace

StreamBuffers::StreamBuffers() : in(kChunkBytes), out(kChunkBytes + 2 * kBlock) {}

Result<bool> WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return WriteError(errno);
        }
        if (n == 0) return WriteError(ENOSPC);
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

Result<FileOutcome> DecryptStream(int inFd, int outFd, std::uint64_t plainSize, const Key256& fileKey,
                                  AesContexts& aes, StreamBuffers& buffers) {
    if (!aes.StartCbc(fileKey)) return Error{0, "AES-256-CBC could not be started"};
    FileOutcome outcome;
    // out[0, 16) holds back the last decrypted block until the file ends,
    // since only the last block carries the padding; new plaintext lands
    // right behind it, so the held block and the new bytes are contiguous.
    std::uint8_t* const out = buffers.out.data();
    std::uint8_t* const fresh = out + kBlock;
    std::size_t held = 0;  // 0, or kBlock once a block is held
    std::uint64_t cipherBytes = 0;
    std::uint64_t plainBytes = 0;

    // Writes at most up to the manifest size; the rest is padding or bytes
    // the manifest does not claim.
    auto emit = [&](const std::uint8_t* bytes, std::size_t count) -> Result<bool> {
        std::uint64_t room = plainSize - outcome.bytesWritten;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, room));
        if (n == 0) return true;
        auto written = WriteAll(outFd, bytes, n);
        if (written) outcome.bytesWritten += n;
        return written;
    };

    bool readFailed = false;
    for (;;) {
        ChunkRead chunk = ReadChunk(inFd, buffers.in.data(), kChunkBytes);
        readFailed = chunk.failed;
        if (chunk.bytes > 0) {
            cipherBytes += chunk.bytes;
            auto produced = aes.DecryptCbc({buffers.in.data(), chunk.bytes}, fresh);
            if (!produced) return Error{0, "AES-256-CBC decryption failed"};
            plainBytes += *produced;
            // Whole blocks come out, so the region is a multiple of a block.
            std::uint8_t* region = fresh - held;
            std::size_t regionBytes = held + *produced;
            if (regionBytes >= kBlock) {
                if (auto w = emit(region, regionBytes - kBlock); !w) return w.error();
                std::memmove(out, region + regionBytes - kBlock, kBlock);
                held = kBlock;
            }
        }
        if (chunk.failed || chunk.bytes < kChunkBytes) break;
    }

    // What the whole file should give: the manifest size when the padding is
    // valid and the content reaches it; otherwise whatever decrypted, raw.
    std::size_t padding = 0;
    if (held == kBlock && cipherBytes % kBlock == 0 && !readFailed) padding = PaddingLength(out);
    std::uint64_t target = 0;
    if (padding > 0 && plainBytes - padding >= plainSize) {
        target = plainSize;
    } else {
        target = std::min(plainBytes, plainSize);
        outcome.damaged = true;
    }
    // Everything but the held block is out already (up to the manifest
    // size), so what is missing comes from the held block.
    if (target > outcome.bytesWritten) {
        std::size_t tail = static_cast<std::size_t>(target - outcome.bytesWritten);
        if (auto w = emit(out, std::min(tail, held)); !w) return w.error();
    }
    return outcome;
}

Result<FileOutcome> CopyStream(int inFd, int outFd, StreamBuffers& buffers) {
    FileOutcome outcome;
    for (;;) {
        ChunkRead chunk = ReadChunk(inFd, buffers.in.data(), kChunkBytes);
        if (chunk.bytes > 0) {
            if (auto w = WriteAll(outFd, buffers.in.data(), chunk.bytes); !w) return w.error();
            outcome.bytesWritten += chunk.bytes;
        }
        if (chunk.failed) outcome.damaged = true;
        if (chunk.failed || chunk.bytes < kChunkBytes) break;
    }
    return outcome;
}

}  // namespace tarvell::unpack
