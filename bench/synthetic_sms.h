// A synthetic sms.db (iOS 6 layout) big enough to measure the carver on:
// a phone's worth of messages, a quarter of them then deleted the way a user
// deletes them. Everything is drawn from one seeded generator, so the same
// parameters give the same messages, the same deletions and, with the same
// SQLite, the same file; the answer key is rebuilt in memory instead of
// being stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file_layout.h"

namespace tarvell::bench {

struct SmsParams {
    std::size_t messages = 200'000;
    std::size_t deletions = 50'000;
    std::size_t handles = 2'000;
    std::uint32_t seed = 20130612;
};

struct SyntheticMessage {
    std::int64_t rowId = 0;
    std::string guid;
    std::string text;
    std::int64_t handleId = 0;
    std::string service;      // "SMS" or "iMessage"
    std::string account;
    std::string accountGuid;
    std::int64_t date = 0;    // seconds since 2001-01-01
    std::int64_t dateRead = 0;
    std::int64_t dateDelivered = 0;
    bool fromMe = false;
    bool hasAttachments = false;
    std::string roomName;     // group chats only

    // The 38 column values in table order, the row-id alias as NULL.
    std::vector<Value> Columns() const;
};

// One user action: some rows deleted by one statement.
struct DeletionEvent {
    enum class Kind : std::uint8_t { kSingle, kShortRun, kLongRun };
    Kind kind = Kind::kSingle;
    std::vector<std::int64_t> rowIds;
};

struct SmsPlan {
    SmsParams params;
    std::vector<SyntheticMessage> messages;  // messages[i].rowId == i + 1
    std::vector<std::vector<DeletionEvent>> transactions;
    std::vector<bool> deleted;               // by message index
    std::size_t singles = 0, shortRunRows = 0, longRunRows = 0;
    std::size_t shortRuns = 0, longRuns = 0, events = 0;

    std::string Describe() const;  // one line, also the cache stamp
};

SmsPlan PlanSms(const SmsParams& params);

// The address of handle row `h` (1-based): "+1555" and seven digits, all
// distinct. Other generators (the address book) name the same people.
std::string HandleAddress(std::size_t h);

// Writes the database to `path` unless a file made from the same plan (and
// the same SQLite version) is already there. Returns true when it was written.
bool EnsureSmsDatabase(const SmsPlan& plan, const std::string& path);

}  // namespace tarvell::bench
