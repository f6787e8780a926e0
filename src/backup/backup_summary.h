// The short summary of an iTunes backup read from its "Info.plist", and the
// test whether the backup is encrypted.
//
// The summary is read by plain text search of the XML property list, not by a
// property-list parser: a key line "<key>Display Name</key>" makes the next
// line the value line, and the value is the text between "<string>" and
// "</string>" ("<date>" and "</date>" for the backup date). This keeps the
// reader tolerant of damaged files and cheap on folders with many backups.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvell {

struct BackupSummary {
    std::uint8_t encrypted = 0;  // 1 when the backup is encrypted
    std::string lastBackupDate;  // "YYYY-MM-DD hh:mm:ss", hour shifted to the local zone
    std::string phoneNumber;     // "Phone Number"
    std::string serialNumber;    // "Serial Number"
    std::string folder;          // full path of the backup folder
    std::string displayName;     // "Display Name"
};

// Fills the text fields of `summary` from the content of an "Info.plist".
// `zoneBiasMinutes` is the local zone's standard bias (UTC minus local time).
// The folder and encrypted fields are left alone.
void ParseBackupSummaryText(std::string_view content, int zoneBiasMinutes, BackupSummary& summary);

// "2014-05-01T13:45:10Z" -> "2014-05-01 hh:45:10", the hour moved by the
// zone's standard offset in whole hours (the bias divided by -60, fraction
// dropped) and wrapped into 0..23. Date, minutes and seconds stay as stored;
// daylight saving is not applied.
std::string LocalBackupDate(std::string_view stored, int zoneBiasMinutes);

// Reads `folder`/Info.plist into `summary`. Returns 0, or 87 when the folder
// has no readable "Info.plist" (then `summary` is left as it was).
std::int32_t ReadBackupSummary(const std::string& folder, BackupSummary& summary);

// Same, with an explicit zone bias (for callers that must not depend on TZ).
std::int32_t ReadBackupSummary(const std::string& folder, int zoneBiasMinutes,
                               BackupSummary& summary);

// 1 when the backup's address book file (or its ".mddata" twin) exists and
// does not start with the SQLite header (letter case ignored), else 0. An
// unreadable file counts as not encrypted; the scan then reads it as it is.
std::int32_t IsBackupEncrypted(const std::string& folder);

// 1 when the backup's "Manifest.plist" (binary or XML) holds IsEncrypted
// true, else 0; a missing, damaged or odd file counts as not encrypted. A
// backup made without an address book is recognised by this test alone.
std::int32_t IsManifestEncrypted(const std::string& folder);

// The same test over the bytes of a Manifest.plist; hostile shapes (absurd
// nesting, exploding shared objects) are refused before parsing and count
// as not encrypted.
std::int32_t ManifestPlistSaysEncrypted(std::span<const std::uint8_t> bytes);

}  // namespace tarvell
