// Result codes shared by every subsystem. Operations return these as plain
// 32-bit values; the numbers are part of the program's behaviour (callers and
// companion protocols compare against them), so they never change.
#pragma once

#include <cstdint>

namespace tarvell {

inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kStopped = 2;            // the user stopped the job
inline constexpr std::int32_t kShortRead = 30;
inline constexpr std::int32_t kWrongPasswordCheck = 86;
inline constexpr std::int32_t kInvalidParameter = 87;  // also: missing file
inline constexpr std::int32_t kBufferTooSmall = 111;
inline constexpr std::int32_t kNoWhatsAppMessages = 1006;
inline constexpr std::int32_t kCannotOpenFile = 6009;
inline constexpr std::int32_t kDeviceDisconnected = -1;
inline constexpr std::int32_t kPasscodeLocked = -102;
inline constexpr std::int32_t kWrongBackupPassword = -110;

}  // namespace tarvell
