/*
 * Builds a seeded synthetic message database and keeps its answer key in memory. PlanSms draws
 * every message (guid, unique text, handle, service, timestamps) and every deletion event from one
 * Rng seeded with params.seed, so equal params give an equal plan, then packs the events into
 * transactions. EnsureSmsDatabase writes the handles and messages into a ".partial" file, replays
 * each planned transaction as DELETE statements, renames the file into place and writes a stamp
 * from SmsPlan::Describe, which IsCachedCurrent compares on the next run to skip the rebuild.
 * SyntheticMessage::Columns gives, in schema order, the same column values the insert writes, and
 * HandleAddress turns a handle row id into its phone number.
 */
#include "bench_util.h"
#include "synthetic_sms.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "fixture_builder.h"

namespace fx = tarvell::fixtures;

namespace tarvell::bench {
namespace {

// Bumped whenever the generator changes what it writes, so a cached file made
// by an older generator is rebuilt rather than measured against a new key.
constexpr const char* kGeneratorVersion = "sms-v3";

// Words of everyday texting, a few with accents or emoji so that not every
// byte is ASCII, as on a real phone.
constexpr const char* kWords[] = {
    "ok", "yes", "no", "sure", "thanks", "thank", "you", "see", "later", "tonight", "tomorrow", "today",
    "I'm", "on", "my", "way", "running", "late", "sorry", "be", "there", "in", "5", "10", "minutes",
    "can", "we", "meet", "at", "the", "station", "café", "office", "home", "gym", "park", "after",
    "work", "school", "dinner", "lunch", "breakfast", "coffee", "pizza", "movie", "game", "match",
    "did", "get", "message", "call", "me", "when", "free", "what", "time", "is", "it", "where", "are",
    "how", "was", "your", "day", "weekend", "trip", "flight", "train", "bus", "car", "parking", "keys",
    "forgot", "left", "found", "bring", "take", "pick", "up", "kids", "mom", "dad", "grandma", "party",
    "birthday", "present", "cake", "wine", "beer", "water", "milk", "bread", "eggs", "shopping", "list",
    "need", "want", "love", "miss", "great", "good", "bad", "awesome", "funny", "crazy", "weird", "nice",
    "photo", "picture", "video", "link", "address", "number", "password", "wifi", "phone", "battery",
    "dead", "charging", "almost", "done", "just", "finished", "started", "leaving", "arrived", "waiting",
    "outside", "inside", "downstairs", "upstairs", "door", "open", "closed", "rain", "snow", "sunny",
    "cold", "hot", "weather", "doctor", "appointment", "dentist", "meeting", "call", "back", "asap",
    "please", "let", "know", "if", "that", "works", "for", "works", "fine", "perfect", "sounds", "like",
    "plan", "maybe", "probably", "definitely", "not", "sure", "yet", "haha", "lol", "omg", "btw",
    "also", "and", "but", "so", "because", "then", "again", "still", "already", "soon", "never",
    "always", "sometimes", "every", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
    "Sunday", "morning", "evening", "night", "noon", "o'clock", "ticket", "tickets", "concert", "show",
    "Müller", "Zoë", "naïve", "jalapeño", "São", "Paulo", "Kraków", "Ålesund", "👍", "😂", "❤️", "🎉",
    "🙏", "😅", "👀", "🍕", "happy", "sad", "tired", "hungry", "bored", "excited", "ready", "busy",
    "Anna", "Ben", "Chris", "Dana", "Eli", "Fran", "George", "Hannah", "Ivan", "Julia", "Kai", "Lena",
};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

class Rng {
public:
    explicit Rng(std::uint32_t seed) : engine_(seed) {}
    // Below(0) returns 0 instead of taking a modulus by zero; Range(lo, hi) includes both ends, so
    // Range(2, 12) yields one of 11 values.
    std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : engine_() % n; }
    std::int64_t Range(std::int64_t lo, std::int64_t hi) {  // inclusive
        return lo + static_cast<std::int64_t>(Below(static_cast<std::uint64_t>(hi - lo + 1)));
    }
    // Keeps the top 53 bits of a 64-bit draw and scales them by 2^-53, giving a double in [0, 1)
    // that never reaches 1.
    double Unit() { return static_cast<double>(engine_() >> 11) * (1.0 / 9007199254740992.0); }

private:
    std::mt19937_64 engine_;
};

// Builds an uppercase 8-4-4-4-12 string: positions 8, 13, 18 and 23 stay '-', the rest are random
// hex digits, and position 14 is then set to '4', the version digit of a random UUID.
std::string Uuid(Rng& rng) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s(36, '-');
    for (std::size_t i = 0; i < 36; ++i)
        if (i != 8 && i != 13 && i != 18 && i != 23) s[i] = kHex[rng.Below(16)];
    s[14] = '4';
    return s;
}

// Message length in bytes: most texts are a line or two; some are long
// pastes, and one in two hundred is long enough to spill onto overflow pages.
std::size_t TextLength(Rng& rng) {
    // Chosen by one uniform draw: 82% of texts fall in 20-200 bytes, 14% in 200-800, 3.5% in
    // 800-3000 and the last 0.5% in 3000-7000.
    const double u = rng.Unit();
    if (u < 0.82) return static_cast<std::size_t>(rng.Range(20, 200));
    if (u < 0.96) return static_cast<std::size_t>(rng.Range(200, 800));
    if (u < 0.995) return static_cast<std::size_t>(rng.Range(800, 3000));
    return static_cast<std::size_t>(rng.Range(3000, 7000));
}

// Appends words until the byte count reaches target, so the text may overrun it by one word and a
// mark. Multi-byte words count by their bytes, and only an ASCII lowercase first letter is
// capitalized.
std::string Sentence(Rng& rng, std::size_t target) {
    std::string text;
    bool capital = true;
    while (text.size() < target) {
        std::string word = kWords[rng.Below(kWordCount)];
        if (capital && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
        capital = false;
        if (!text.empty()) text.push_back(' ');
        text += word;
        const std::uint64_t p = rng.Below(100);
        // Per word: 3% end with '.', 2% with '?', 1% with '!' (each starts a new capitalized
        // sentence), and a further 3% get a comma.
        if (p < 6) {
            text.push_back(p < 3 ? '.' : p < 5 ? '?' : '!');
            capital = true;
        } else if (p < 9) {
            text.push_back(',');
        }
    }
    return text;
}

}  // namespace

// The order must match the message table's columns; the values mirror the insert in
// EnsureSmsDatabase, so a change to one needs the same change to the other.
std::vector<Value> SyntheticMessage::Columns() const {
    auto null = [] { return Value{}; };
    auto integer = [](std::int64_t v) {
        Value x;
        x.kind = Value::Kind::kInteger;
        x.integer = v;
        return x;
    };
    auto str = [](const std::string& s) {
        Value x;
        x.kind = Value::Kind::kText;
        x.bytes = s;
        return x;
    };
    return {
        null(),                          // ROWID
        str(guid),                      // guid
        str(this->text),                // text
        integer(0),                      // replace
        null(),                          // service_center
        integer(handleId),               // handle_id
        null(),                          // subject
        null(),                          // country
        null(),                          // attributedBody
        integer(10),                     // version
        integer(0),                      // type
        str(service),                   // service
        str(account),                   // account
        str(accountGuid),               // account_guid
        integer(0),                      // error
        integer(date),                   // date
        integer(dateRead),               // date_read
        integer(dateDelivered),          // date_delivered
        integer(1),                      // is_delivered
        integer(1),                      // is_finished
        integer(0),                      // is_emote
        integer(fromMe ? 1 : 0),         // is_from_me
        integer(0),                      // is_empty
        integer(0),                      // is_delayed
        integer(0),                      // is_auto_reply
        integer(fromMe ? 1 : 0),         // is_prepared
        integer(fromMe ? 0 : 1),         // is_read
        integer(0),                      // is_system_message
        integer(fromMe ? 1 : 0),         // is_sent
        integer(0),                      // has_dd_results
        integer(0),                      // is_service_message
        integer(0),                      // is_forward
        integer(0),                      // was_downgraded
        integer(0),                      // is_archive
        integer(hasAttachments ? 1 : 0), // cache_has_attachments
        roomName.empty() ? null() : str(roomName),  // cache_roomnames
        integer(1),                      // was_data_detected
        integer(0),                      // was_deduplicated
    };
}

// Because the stamp holds the generator version, the seed, the counts and the linked SQLite
// version, changing any of them makes EnsureSmsDatabase rebuild instead of reusing the cached
// file.
std::string SmsPlan::Describe() const {
    std::ostringstream s;
    s << kGeneratorVersion << " seed=" << params.seed << " messages=" << params.messages
      << " deletions=" << params.deletions << " handles=" << params.handles << " sqlite=" << sqlite3_libversion();
    return s.str();
}

SmsPlan PlanSms(const SmsParams& params) {
    SmsPlan plan;
    plan.params = params;
    Rng rng(params.seed);

    // Two accounts, as on a phone with iMessage on: the SIM's and the Apple ID's.
    const std::string smsAccountGuid = Uuid(rng);
    const std::string iMessageAccountGuid = Uuid(rng);
    std::unordered_set<std::string> texts;
    std::int64_t date = fx::AppleSeconds(1325376000);  // 2012-01-01
    plan.messages.reserve(params.messages);
    for (std::size_t i = 0; i < params.messages; ++i) {
        SyntheticMessage m;
        m.rowId = static_cast<std::int64_t>(i + 1);
        m.guid = Uuid(rng);
        // Texts are unique so that a carved text names one message; a clash
        // (short texts do clash) gets another word.
        std::string text = Sentence(rng, TextLength(rng));
        while (!texts.insert(text).second) text += std::string(" ") + kWords[rng.Below(kWordCount)];
        m.text = std::move(text);
        // A few correspondents get most of the messages.
        const double u = rng.Unit();
        // Cubing a uniform draw skews handles toward low ids: with 100 handles, u = 0.5 gives 12.5
        // and handle 13, so half of all messages go to the lowest eighth of handles. Since u < 1,
        // the id never exceeds params.handles.
        m.handleId = 1 + static_cast<std::int64_t>(static_cast<double>(params.handles) * u * u * u);
        const bool iMessage = rng.Below(100) < 65;
        m.service = iMessage ? "iMessage" : "SMS";
        m.account = iMessage ? "e:owner@example.com" : "p:+15550100199";
        m.accountGuid = iMessage ? iMessageAccountGuid : smsAccountGuid;
        // Every step adds 5 to 800 seconds, so dates rise strictly and date order equals ROWID
        // order.
        date += rng.Range(5, 800);
        m.date = date;
        m.fromMe = rng.Below(100) < 45;
        // Received messages get a read time up to an hour later and no delivery time; sent ones
        // get a delivery time within 30 seconds and no read time.
        m.dateRead = m.fromMe ? 0 : date + rng.Range(1, 3600);
        m.dateDelivered = m.fromMe ? date + rng.Range(1, 30) : 0;
        m.hasAttachments = rng.Below(100) < 3;
        // The room name depends only on the handle, so every group message of a handle shares one
        // name.
        if (rng.Below(100) < 6) m.roomName = "chat" + std::to_string(100000000 + m.handleId * 7919);
        plan.messages.push_back(std::move(m));
    }

    // Deletions: two fifths of the deleted rows go one at a time (a single
    // message swiped away), a third in short runs of 2-12 neighbouring rows
    // (a few messages of one exchange), the rest in long runs of 30-300 rows
    // (an old conversation stretch cleared), which empties whole leaf pages
    // onto the free list. Events are shuffled and committed in groups the
    // way the Messages app batches them: mostly one event per transaction,
    // sometimes a handful, rarely dozens.
    const std::size_t n = params.messages;
    plan.deleted.assign(n, false);
    // With 1000 deletions: 400 singles, 330 short-run rows and 270 long-run rows; the long budget
    // takes whatever the integer division leaves over.
    const std::size_t singleBudget = params.deletions * 40 / 100;
    const std::size_t shortBudget = params.deletions * 33 / 100;
    const std::size_t longBudget = params.deletions - singleBudget - shortBudget;
    std::vector<DeletionEvent::Kind> kinds;
    {
        // Event counts by average size; the exact totals are met below.
        for (std::size_t i = 0; i < singleBudget; ++i) kinds.push_back(DeletionEvent::Kind::kSingle);
        // Divides by the mean run size (7 for 2-12, 165 for 30-300) and adds one, so each kind
        // gets at least one event even on a small budget; 330 gives 48 short runs, 270 gives 2
        // long ones.
        for (std::size_t i = 0; i < shortBudget / 7 + 1; ++i) kinds.push_back(DeletionEvent::Kind::kShortRun);
        for (std::size_t i = 0; i < longBudget / 165 + 1; ++i) kinds.push_back(DeletionEvent::Kind::kLongRun);
        // Fisher-Yates shuffle, so the kinds come in a seed-determined random order.
        for (std::size_t i = kinds.size(); i > 1; --i) std::swap(kinds[i - 1], kinds[rng.Below(i)]);
    }
    std::size_t total = 0;
    std::size_t singleLeft = singleBudget, shortLeft = shortBudget, longLeft = longBudget;
    std::vector<DeletionEvent> events;
    // Starts at a random row and takes the following undeleted rows, skipping ones already gone,
    // so a run can straddle earlier deletions. It stops at the table's end, so it may return fewer
    // rows than asked or none.
    auto takeRun = [&](std::size_t length, std::vector<std::int64_t>& rows) {
        const std::size_t start = static_cast<std::size_t>(rng.Below(n));
        for (std::size_t i = start; i < n && rows.size() < length; ++i) {
            if (plan.deleted[i]) continue;
            plan.deleted[i] = true;
            rows.push_back(static_cast<std::int64_t>(i + 1));
        }
    };
    std::size_t k = 0;
    // The left budgets always sum to deletions minus total, so while total is short some budget is
    // nonzero and the loop keeps making progress.
    while (total < params.deletions) {
        DeletionEvent::Kind kind;
        if (k < kinds.size()) kind = kinds[k++];
        else kind = singleLeft ? DeletionEvent::Kind::kSingle : shortLeft ? DeletionEvent::Kind::kShortRun
                                                                          : DeletionEvent::Kind::kLongRun;
        std::size_t& left = kind == DeletionEvent::Kind::kSingle     ? singleLeft
                            : kind == DeletionEvent::Kind::kShortRun ? shortLeft
                                                                     : longLeft;
        // A kind whose budget is spent is skipped; its slot in kinds is used up without making an
        // event.
        if (left == 0) continue;
        std::size_t want = kind == DeletionEvent::Kind::kSingle     ? 1
                           : kind == DeletionEvent::Kind::kShortRun ? static_cast<std::size_t>(rng.Range(2, 12))
                                                                    : static_cast<std::size_t>(rng.Range(30, 300));
        // Clamps the run so it never exceeds its kind's budget or the overall total.
        want = std::min({want, left, params.deletions - total});
        DeletionEvent e;
        e.kind = kind;
        while (e.rowIds.empty()) takeRun(want, e.rowIds);
        // Uses the rows actually taken, which may fall short of want near the table's end, so the
        // budgets track rows really deleted.
        left -= e.rowIds.size();
        total += e.rowIds.size();
        if (kind == DeletionEvent::Kind::kSingle) plan.singles += e.rowIds.size();
        else if (kind == DeletionEvent::Kind::kShortRun) plan.shortRunRows += e.rowIds.size(), ++plan.shortRuns;
        else plan.longRunRows += e.rowIds.size(), ++plan.longRuns;
        events.push_back(std::move(e));
    }
    plan.events = events.size();
    for (std::size_t i = 0; i < events.size();) {
        const std::uint64_t p = rng.Below(100);
        // 70% of transactions carry one event, 22% carry 2-5 and 8% carry 6-40; the last one is
        // cut to the events left.
        std::size_t size = p < 70 ? 1 : p < 92 ? static_cast<std::size_t>(rng.Range(2, 5)) : static_cast<std::size_t>(rng.Range(6, 40));
        size = std::min(size, events.size() - i);
        // Moves each group of events out of events into its own transaction; events is not read
        // afterwards.
        plan.transactions.emplace_back(std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(i)),
                                       std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(i + size)));
        i += size;
    }
    return plan;
}

std::string HandleAddress(std::size_t h) {
    char phone[32];
    // The number is 1000000 + 37h printed with at least seven digits after "+1555": h = 1 gives
    // "+15551000037". Distinct h give distinct numbers, and up to h = 243243 the digit count stays
    // seven.
    std::snprintf(phone, sizeof phone, "+1555%07zu", 1000000 + h * 37);
    return phone;
}

bool EnsureSmsDatabase(const SmsPlan& plan, const std::string& path) {
    const std::string stampPath = path + ".stamp";
    const std::string stamp = plan.Describe();
    // Returns false without touching the file when the cached database already carries this plan's
    // stamp.
    if (tarvell::bench::IsCachedCurrent(path, stamp)) return false;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The database is built under a separate name and renamed only after Close, so path never
    // holds a half-written file.
    const std::string partial = path + ".partial";
    {
        fx::FixtureDatabase db(partial);
        // iOS's page size; deleted bytes are left in place, as on a phone
        // (Debian's SQLite may default to secure deletion, so say it). The
        // rollback journal rather than WAL keeps every change in the one file.
        db.Exec("PRAGMA page_size=4096");
        db.Exec("PRAGMA secure_delete=OFF");
        db.Exec("PRAGMA auto_vacuum=NONE");
        // Applies the table layout from the named schema file before any row goes in.
        db.ApplySchema("sms_ios6.sql");
        db.Exec("BEGIN");
        // Handles are inserted first, in order 1 to handles, so each message's handle_id refers to
        // the handle row built from the same h.
        for (std::size_t h = 1; h <= plan.params.handles; ++h) {
            // Every third handle (h divisible by 3) is marked SMS, the rest iMessage.
            db.Insert("handle", {{"id", HandleAddress(h)}, {"country", std::string("us")},
                                 {"service", std::string(h % 3 ? "iMessage" : "SMS")},
                                 {"uncanonicalized_id", nullptr}});
        }
        // All messages go in one transaction in plan order, so their ROWIDs follow m.rowId, which
        // the deletion events name.
        for (const SyntheticMessage& m : plan.messages) {
            // An empty room name is stored as NULL instead of an empty text.
            auto opt = [](const std::string& s) -> fx::SqlValue {
                if (s.empty()) return nullptr;
                return s;
            };
            db.Insert("message", {{"guid", m.guid}, {"text", m.text}, {"replace", std::int64_t{0}},
                                  {"service_center", nullptr}, {"handle_id", m.handleId}, {"subject", nullptr},
                                  {"country", nullptr}, {"attributedBody", nullptr}, {"version", std::int64_t{10}},
                                  {"type", std::int64_t{0}}, {"service", m.service}, {"account", m.account},
                                  {"account_guid", m.accountGuid}, {"error", std::int64_t{0}}, {"date", m.date},
                                  {"date_read", m.dateRead}, {"date_delivered", m.dateDelivered},
                                  {"is_delivered", std::int64_t{1}}, {"is_finished", std::int64_t{1}},
                                  {"is_emote", std::int64_t{0}}, {"is_from_me", std::int64_t{m.fromMe ? 1 : 0}},
                                  {"is_empty", std::int64_t{0}}, {"is_delayed", std::int64_t{0}},
                                  {"is_auto_reply", std::int64_t{0}}, {"is_prepared", std::int64_t{m.fromMe ? 1 : 0}},
                                  {"is_read", std::int64_t{m.fromMe ? 0 : 1}}, {"is_system_message", std::int64_t{0}},
                                  {"is_sent", std::int64_t{m.fromMe ? 1 : 0}}, {"has_dd_results", std::int64_t{0}},
                                  {"is_service_message", std::int64_t{0}}, {"is_forward", std::int64_t{0}},
                                  {"was_downgraded", std::int64_t{0}}, {"is_archive", std::int64_t{0}},
                                  {"cache_has_attachments", std::int64_t{m.hasAttachments ? 1 : 0}},
                                  {"cache_roomnames", opt(m.roomName)}, {"was_data_detected", std::int64_t{1}},
                                  {"was_deduplicated", std::int64_t{0}}});
        }
        db.Exec("COMMIT");
        // Each planned transaction becomes one multi-statement Exec, so its events commit
        // together; events {5} and {9,10} give "BEGIN;DELETE FROM message WHERE ROWID IN
        // (5);DELETE FROM message WHERE ROWID IN (9,10);COMMIT;".
        for (const auto& transaction : plan.transactions) {
            std::string sql = "BEGIN;";
            for (const DeletionEvent& e : transaction) {
                sql += "DELETE FROM message WHERE ROWID IN (";
                for (std::size_t i = 0; i < e.rowIds.size(); ++i) {
                    if (i) sql.push_back(',');
                    sql += std::to_string(e.rowIds[i]);
                }
                sql += ");";
            }
            sql += "COMMIT;";
            db.Exec(sql);
        }
        db.Close();
    }
    // The stamp is written only after the rename, so a stamp never exists beside a file that
    // failed to land at path.
    std::filesystem::rename(partial, path);
    std::ofstream(stampPath) << stamp << '\n';
    return true;
}

}  // namespace tarvell::bench
