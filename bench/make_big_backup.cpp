// Writes a phone-sized synthetic backup to measure the whole-backup scan and
// export on (scripts/bench-scan-export.sh): carve_bench's 200,000-message
// sms.db (a quarter of it deleted) and reader_bench's 20,000-contact address
// book naming its handles, a call history, notes and a WhatsApp chat store of
// a few thousand rows each with a tenth deleted, and 5,000 small media files
// of 1-8 KiB spread over the camera roll, the photo stream, message
// attachments, app photos and videos and WhatsApp media. --quarter writes the
// same mix at a quarter of every count, to compare the scan's peak memory.
//
//   make_big_backup OUT_DIR [--quarter] [--sms-dir DIR] [--contacts-dir DIR]
//
// The sms.db and the address book are made once into SMS-DIR and
// CONTACTS-DIR (by default OUT_DIR's parent folder) and reused while their
// generators are unchanged: give carve_bench's and reader_bench's folders to
// share their files. OUT_DIR itself is rebuilt only when its stamp
// (OUT_DIR.stamp) no longer describes what would be written. Beside it,
// OUT_DIR.media lists the media files, one "stored name<TAB>bytes<TAB>category"
// a line, so a plain copy of the same files can serve as the export's floor.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture_builder.h"
#include "synthetic_contacts.h"
#include "synthetic_sms.h"

namespace tb = tarvell::bench;
namespace fx = tarvell::fixtures;
using Clock = std::chrono::steady_clock;

namespace {

// Bumped whenever what the generator writes changes.
constexpr const char* kGeneratorVersion = "big-backup-v1";
constexpr std::int64_t kBase = 1398951910;  // 2014-05-01 13:45:10 UTC
constexpr std::uint32_t kSeed = 20140501;

struct Scale {
    std::size_t calls = 4'000;
    std::size_t notes = 2'000;
    std::size_t chats = 40;
    std::size_t chatMessages = 4'000;
    // Media, by where it lies.
    std::size_t cameraRoll = 2'000;
    std::size_t photoStream = 500;
    std::size_t attachments = 1'000;
    std::size_t appPhotos = 800;
    std::size_t appVideos = 200;
    std::size_t whatsAppMedia = 500;
};

Scale QuarterOf(const Scale& s) {
    return Scale{s.calls / 4,     s.notes / 4,       s.chats / 4,     s.chatMessages / 4, s.cameraRoll / 4,
                 s.photoStream / 4, s.attachments / 4, s.appPhotos / 4, s.appVideos / 4,    s.whatsAppMedia / 4};
}

struct Options {
    std::string out;
    std::string smsDir;
    std::string contactsDir;
    bool quarter = false;
};

// The stamp beside OUT_DIR says what it was made from; it is written last,
// so an interrupted run is made again.
bool IsBackupCurrent(const std::string& out, const std::string& stamp) {
    std::ifstream in(out + ".stamp");
    std::string line;
    return in && std::getline(in, line) && line == stamp && std::filesystem::exists(out + "/Manifest.mbdb") &&
           std::filesystem::exists(out + ".media");
}

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Every tenth of the rows 1..n, spread over the table so the deletions
// leave freeblocks on many pages, not one gap at the end.
std::string EveryTenthRow(std::size_t n) {
    std::string ids;
    for (std::size_t i = 7; i <= n; i += 10) ids += (ids.empty() ? "" : ",") + std::to_string(i);
    return ids;
}

void MakeCalls(const std::string& path, const Scale& scale, std::size_t handles, std::mt19937& rng) {
    fx::FixtureDatabase db(path);
    db.Exec("PRAGMA secure_delete=OFF");
    db.ApplySchema("callhistory_old.sql");
    db.Exec("BEGIN");
    std::uniform_int_distribution<std::size_t> handle(1, handles);
    std::uniform_int_distribution<std::int64_t> duration(0, 1800);
    for (std::size_t i = 0; i < scale.calls; ++i) {
        db.Insert("call", {{"address", tb::HandleAddress(handle(rng))},
                           {"date", kBase + static_cast<std::int64_t>(i) * 1800},
                           {"duration", duration(rng)},
                           {"flags", static_cast<std::int64_t>(rng() % 2)},
                           {"read", std::int64_t{1}}});
    }
    db.Exec("COMMIT");
    db.Exec("DELETE FROM call WHERE ROWID IN (" + EveryTenthRow(scale.calls) + ")");
}

// Notes in the 19-column note layout the reader takes (id 11, date 13,
// title 14) with iOS 6 bodies, as in the bundled sample.
void MakeNotes(const std::string& path, const Scale& scale, std::mt19937& rng) {
    fx::FixtureDatabase db(path);
    db.Exec("PRAGMA secure_delete=OFF");
    db.Exec("CREATE TABLE ZNOTEBODY (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZOWNER INTEGER, "
            "ZCONTENT VARCHAR, ZEXTERNALCONTENTREF VARCHAR, ZEXTERNALREPRESENTATION BLOB)");
    db.CreatePositionalTable("ZNOTE", 19);
    static const char* const kWords[] = {"flour", "eggs", "meeting", "call back", "recipe", "garden",
                                         "<b>list</b>", "tickets", "&amp;", "plans", "books", "keys"};
    db.Exec("BEGIN");
    for (std::size_t i = 1; i <= scale.notes; ++i) {
        std::string body = "<div>";
        const std::size_t words = 10 + rng() % 80;
        for (std::size_t w = 0; w < words; ++w) body += std::string(kWords[rng() % std::size(kWords)]) + " ";
        body += "</div>";
        const auto pk = static_cast<std::int64_t>(i);
        db.InsertAt("ZNOTE", {{11, pk}, {13, kBase + pk * 3600}, {14, "Note " + std::to_string(i)}});
        db.Insert("ZNOTEBODY", {{"Z_PK", pk}, {"Z_ENT", std::int64_t{2}}, {"Z_OPT", std::int64_t{1}},
                                {"ZOWNER", pk}, {"ZCONTENT", body}});
    }
    db.Exec("COMMIT");
    const std::string ids = EveryTenthRow(scale.notes);
    db.Exec("DELETE FROM ZNOTE WHERE c11 IN (" + ids + "); DELETE FROM ZNOTEBODY WHERE Z_PK IN (" + ids + ")");
}

// The 29-column chat store generation the WhatsApp reader lays out (see the
// sample backup's generator for the positions); every fifth chat a group.
void MakeWhatsApp(const std::string& path, const Scale& scale, std::size_t handles, std::mt19937& rng) {
    fx::FixtureDatabase db(path);
    db.Exec("PRAGMA secure_delete=OFF");
    db.CreatePositionalTable("ZWACHATSESSION", 20);
    db.CreatePositionalTable("ZWAGROUPMEMBER", 11);
    db.CreatePositionalTable("ZWAMESSAGE", 29);
    db.Exec("BEGIN");
    std::uniform_int_distribution<std::size_t> handle(1, handles);
    std::vector<std::vector<std::int64_t>> membersOf(scale.chats + 1);
    for (std::size_t c = 1; c <= scale.chats; ++c) {
        const bool group = c % 5 == 0;
        const std::string number = tb::HandleAddress(handle(rng)).substr(1);
        db.InsertAt("ZWACHATSESSION",
                    {{16, group ? "1203630000" + std::to_string(c) + "@g.us" : number + "@s.whatsapp.net"},
                     {18, group ? "Group " + std::to_string(c) : "Friend " + std::to_string(c)}});
        if (!group) continue;
        for (int m = 0; m < 4; ++m) {
            const std::string member = tb::HandleAddress(handle(rng)).substr(1);
            membersOf[c].push_back(db.InsertAt("ZWAGROUPMEMBER", {{6, static_cast<std::int64_t>(c)},
                                                                  {8, "Member " + std::to_string(m + 1)},
                                                                  {10, member + "@s.whatsapp.net"}}));
        }
    }
    for (std::size_t i = 0; i < scale.chatMessages; ++i) {
        const std::size_t chat = 1 + rng() % scale.chats;
        const bool mine = rng() % 3 == 0;
        std::int64_t member = 0;
        if (!mine && !membersOf[chat].empty()) member = membersOf[chat][rng() % membersOf[chat].size()];
        std::string text = "Message " + std::to_string(i) + ":";
        const std::size_t words = 2 + rng() % 30;
        for (std::size_t w = 0; w < words; ++w) text += " word" + std::to_string(rng() % 1000);
        db.InsertAt("ZWAMESSAGE", {{14, static_cast<std::int64_t>(chat)},
                                   {16, member},
                                   {21, static_cast<double>(fx::AppleSeconds(kBase + static_cast<std::int64_t>(i) * 60))},
                                   {10, std::int64_t{mine}},
                                   {27, text}});
    }
    db.Exec("COMMIT");
    db.Exec("DELETE FROM ZWAMESSAGE WHERE c0 IN (" + EveryTenthRow(scale.chatMessages) + ")");
}

class MediaWriter {
public:
    MediaWriter(fx::BackupBuilder& backup, std::ofstream& list, std::mt19937& rng)
        : backup_(backup), list_(list), rng_(rng) {}

    // A picture of 1-8 KiB: the side lengths decide the size of a PNG
    // stored without compression.
    std::string Picture() {
        std::uniform_int_distribution<std::uint32_t> side(16, 48);
        const auto colour = static_cast<std::uint8_t>(rng_() & 0xFF);
        return fx::SolidPng(side(rng_), side(rng_), colour, static_cast<std::uint8_t>(255 - colour), 128);
    }
    std::string Video() {
        std::uniform_int_distribution<std::size_t> bytes(1'024, 8'192);
        return fx::HeaderOnlyMp4(static_cast<std::uint32_t>(1'000 + rng_() % 60'000), bytes(rng_));
    }

    void Add(const std::string& domain, const std::string& path, const std::string& bytes, const char* category) {
        list_ << backup_.AddFile(domain, path, bytes) << '\t' << bytes.size() << '\t' << category << '\n';
        ++files_;
        bytes_ += bytes.size();
    }

    std::size_t files() const { return files_; }
    std::uint64_t bytes() const { return bytes_; }

private:
    fx::BackupBuilder& backup_;
    std::ofstream& list_;
    std::mt19937& rng_;
    std::size_t files_ = 0;
    std::uint64_t bytes_ = 0;
};

std::string Numbered(const char* prefix, std::size_t n, const char* suffix) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%04zu%s", prefix, n, suffix);
    return name;
}

void AddMedia(MediaWriter& media, const Scale& scale, std::size_t handles, std::mt19937& rng) {
    for (std::size_t i = 0; i < scale.cameraRoll; ++i) {
        // A folder per thousand pictures, as the camera names them.
        const std::string folder = "Media/DCIM/" + std::to_string(100 + i / 1000) + "APPLE/";
        media.Add("CameraRollDomain", folder + Numbered("IMG_", i % 1000 + 1, ".PNG"), media.Picture(), "camera-roll");
    }
    for (std::size_t i = 0; i < scale.photoStream; ++i) {
        const std::string folder = "Media/PhotoStreamsData/" + std::to_string(1000000 + i % 7) + "/100APPLE/";
        media.Add("MediaDomain", folder + Numbered("IMG_", i + 1, ".PNG"), media.Picture(), "photo-stream");
    }
    for (std::size_t i = 0; i < scale.attachments; ++i) {
        char folder[64];
        std::snprintf(folder, sizeof folder, "Library/SMS/Attachments/%02zx/%02zu/", i % 256, i % 16);
        media.Add("MediaDomain", folder + Numbered("IMG_", i + 1, ".PNG"), media.Picture(), "message-attachments");
    }
    // Twenty apps share the app media.
    for (std::size_t i = 0; i < scale.appPhotos; ++i)
        media.Add("AppDomain-com.example.app" + std::to_string(i % 20), Numbered("Documents/photo", i + 1, ".png"),
                  media.Picture(), "app-photos");
    for (std::size_t i = 0; i < scale.appVideos; ++i)
        media.Add("AppDomain-com.example.app" + std::to_string(i % 20), Numbered("Documents/clip", i + 1, ".mp4"),
                  media.Video(), "app-videos");
    std::uniform_int_distribution<std::size_t> handle(1, handles);
    for (std::size_t i = 0; i < scale.whatsAppMedia; ++i) {
        const std::string jid = tb::HandleAddress(handle(rng)).substr(1) + "@s.whatsapp.net";
        media.Add("AppDomain-net.whatsapp.WhatsApp", "Library/Media/" + jid + Numbered("/0/a/media-", i + 1, ".png"),
                  media.Picture(), "whatsapp-attachments");
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    bool usage = false;
    for (int i = 1; i < argc && !usage; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--quarter") {
            opt.quarter = true;
        } else if (a == "--sms-dir" && hasValue) {
            opt.smsDir = argv[++i];
        } else if (a == "--contacts-dir" && hasValue) {
            opt.contactsDir = argv[++i];
        } else if (!a.empty() && a[0] != '-' && opt.out.empty()) {
            opt.out = a;
        } else {
            usage = true;
        }
    }
    if (usage || opt.out.empty()) {
        std::fprintf(stderr, "usage: make_big_backup OUT_DIR [--quarter] [--sms-dir DIR] [--contacts-dir DIR]\n");
        return 2;
    }
    while (opt.out.size() > 1 && opt.out.back() == '/') opt.out.pop_back();
    const std::string parent = std::filesystem::absolute(opt.out).parent_path().string();
    if (opt.smsDir.empty()) opt.smsDir = parent;
    if (opt.contactsDir.empty()) opt.contactsDir = parent;

    try {
        tb::SmsParams smsParams;
        tb::ContactParams contactParams;
        Scale scale;
        if (opt.quarter) {
            // carve_bench's small sms.db, so the two can share it.
            smsParams.messages = 50'000;
            smsParams.deletions = 12'500;
            smsParams.handles = 500;
            contactParams.contacts /= 4;
            contactParams.deletions /= 4;
            scale = QuarterOf(scale);
        }
        const tb::SmsPlan sms = tb::PlanSms(smsParams);
        const tb::ContactPlan book = tb::PlanContacts(contactParams, sms);
        const std::string smsPath =
            opt.smsDir + "/sms_" + std::to_string(smsParams.messages / 1000) + "k.db";
        const std::string bookPath =
            opt.contactsDir + "/AddressBook_" + std::to_string(contactParams.contacts / 1000) + "k.sqlitedb";

        std::ostringstream describe;
        describe << kGeneratorVersion << (opt.quarter ? " quarter" : " full") << " | " << sms.Describe() << " | "
                 << book.Describe();
        const std::string stamp = describe.str();
        if (IsBackupCurrent(opt.out, stamp)) {
            std::printf("using cached %s\n", opt.out.c_str());
            return 0;
        }
        std::filesystem::remove(opt.out + ".stamp");

        auto t0 = Clock::now();
        if (tb::EnsureSmsDatabase(sms, smsPath))
            std::printf("generated %s in %.1f s\n", smsPath.c_str(), Seconds(t0));
        t0 = Clock::now();
        if (tb::EnsureAddressBook(book, bookPath))
            std::printf("generated %s in %.1f s\n", bookPath.c_str(), Seconds(t0));

        t0 = Clock::now();
        std::filesystem::remove_all(opt.out);
        fx::BackupBuilder backup(opt.out);
        backup.info().displayName = opt.quarter ? "Benchmark iPhone (quarter)" : "Benchmark iPhone";
        backup.info().deviceName = backup.info().displayName;
        std::mt19937 rng(kSeed);

        backup.AddFile("HomeDomain", "Library/SMS/sms.db", Slurp(smsPath));
        backup.AddFile("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", Slurp(bookPath));
        const std::string scratch = parent + "/.make_big_backup.scratch.db";
        auto addDb = [&](const std::string& domain, const std::string& path, auto make) {
            make(scratch);
            backup.AddFile(domain, path, Slurp(scratch));
            std::filesystem::remove(scratch);
        };
        const std::size_t handles = smsParams.handles;
        addDb("WirelessDomain", "Library/CallHistory/call_history.db",
              [&](const std::string& p) { MakeCalls(p, scale, handles, rng); });
        addDb("HomeDomain", "Library/Notes/notes.sqlite", [&](const std::string& p) { MakeNotes(p, scale, rng); });
        addDb("AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite",
              [&](const std::string& p) { MakeWhatsApp(p, scale, handles, rng); });

        std::ofstream list(opt.out + ".media", std::ios::trunc);
        MediaWriter media(backup, list, rng);
        AddMedia(media, scale, handles, rng);
        list.close();
        if (!list) throw std::runtime_error("cannot write " + opt.out + ".media");
        backup.Write();
        std::ofstream(opt.out + ".stamp") << stamp << '\n';
        std::printf("wrote %s in %.1f s: %zu messages (%zu deleted), %zu contacts, %zu calls, %zu notes, "
                    "%zu WhatsApp messages, %zu media files of %.1f MiB\n",
                    opt.out.c_str(), Seconds(t0), sms.messages.size(), sms.params.deletions, book.contacts.size(),
                    scale.calls, scale.notes, scale.chatMessages, media.files(),
                    static_cast<double>(media.bytes()) / 1048576.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_big_backup: %s\n", e.what());
        return 1;
    }
    return 0;
}
