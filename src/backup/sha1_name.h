// The names under which an iTunes backup stores its files: the lowercase hex
// SHA-1 of the file's "domain-path" text.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tarvell {

// A backup file name: 40 lowercase hexadecimal characters, held in place. A
// manifest lists hundreds of thousands of them; keeping each inline spares an
// allocation per entry.
class HashedName {
public:
    HashedName() { chars_.fill('0'); }
    std::string_view view() const { return {chars_.data(), chars_.size()}; }
    operator std::string_view() const { return view(); }  // NOLINT: a name reads as text
    std::string str() const { return std::string(view()); }
    char* data() { return chars_.data(); }
    friend bool operator==(const HashedName& a, std::string_view b) { return a.view() == b; }

private:
    std::array<char, 40> chars_;
};

// SHA-1 of the bytes of `domainPath` as a backup file name.
HashedName Sha1HashedName(std::string_view domainPath);

// The same name as a string.
std::string Sha1Name(std::string_view domainPath);

// Backup file names of the databases the scan opens directly.
namespace backup_names {
inline constexpr const char* kAddressBook = "31bb7ba8914766d4ba40d6dfb6113c8b614be442";
inline constexpr const char* kSms = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
inline constexpr const char* kNotes = "ca3bc056d4da0bbf88b5fb3be254f3b7147e639c";
inline constexpr const char* kCallHistoryStoreData = "5a4935c78a5255723f707230a451d79c540d2741";
inline constexpr const char* kCallHistoryOld = "2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca";
inline constexpr const char* kWhatsAppShared = "7c7fba66680ef796b916b067077cc246adacf01d";
inline constexpr const char* kWhatsAppDocuments = "1b6b187a1b60b9ae8b720c79e2c67f472bab09c0";
}  // namespace backup_names

}  // namespace tarvell
