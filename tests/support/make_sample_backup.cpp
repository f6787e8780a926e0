// Writes the sample backup that ships with the program, under
// OUT_ROOT/<device id>/. Everyone in it is made up: names from the example
// ranges, phone numbers from the 555-01xx fiction range, example.com mail.
// Run it again (see scripts/make-sample.sh) after changing what it holds.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>

#include "backup/sha1_name.h"
#include "fixture_builder.h"

namespace fx = tarvell::fixtures;

namespace {

constexpr std::int64_t kBase = 1398951910;  // 2014-05-01 13:45:10 UTC

std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The database is built in a scratch file, then stored in the backup.
void MakeMessages(const std::string& path) {
    fx::FixtureDatabase db(path);
    db.Exec("PRAGMA secure_delete=OFF");  // deleted rows stay in the file, as on a phone
    db.ApplySchema("sms_ios6.sql");
    auto ada = db.Insert("handle", {{"id", std::string("+15550100101")}, {"country", std::string("us")},
                                    {"service", std::string("SMS")}});
    auto grace = db.Insert("handle", {{"id", std::string("grace@example.com")},
                                      {"service", std::string("iMessage")}});
    struct Msg {
        std::int64_t handle;
        std::int64_t fromMe;
        std::int64_t minutes;
        const char* text;
    };
    const Msg messages[] = {
        {ada, 0, 0, "Are we still on for the bakery at noon?"},
        {ada, 1, 2, "Yes! See you there."},
        {grace, 0, 50, "This one was deleted on the phone and comes back."},
        {ada, 0, 5, "Bring the recipe book, please."},
        {grace, 0, 60, "The slides for Monday are in the shared folder."},
        {grace, 1, 64, "Thanks, I'll read them tonight."},
    };
    int n = 0;
    for (const auto& m : messages) {
        // Message identifiers are 36-character UUID texts.
        char guid[40];
        std::snprintf(guid, sizeof guid, "5A3F0C1E-8B2D-4E6F-9A7B-0000000000%02d", ++n);
        db.Insert("message", {{"guid", std::string(guid)},
                              {"text", std::string(m.text)},
                              {"handle_id", m.handle},
                              {"service", std::string(m.handle == ada ? "SMS" : "iMessage")},
                              {"account_guid", std::string("0E6C2A8B-1D3F-4A5C-8E7D-9F0B1C2D3E4F")},
                              {"date", fx::AppleSeconds(kBase + m.minutes * 60)},
                              {"is_from_me", m.fromMe},
                              {"is_sent", m.fromMe},
                              {"is_read", std::int64_t{1}}});
    }
    auto att = db.Insert("attachment", {{"guid", std::string("SAMPLE-ATT-1")},
                                        {"created_date", fx::AppleSeconds(kBase + 120)},
                                        {"filename", std::string("~/Library/SMS/Attachments/1a/10/IMG_0100.PNG")},
                                        {"uti", std::string("public.png")},
                                        {"mime_type", std::string("image/png")},
                                        {"transfer_state", std::int64_t{5}}});
    db.Insert("message_attachment_join", {{"message_id", std::int64_t{2}}, {"attachment_id", att}});
    db.Exec("DELETE FROM message WHERE guid LIKE '%-000000000003'");
}

void MakeAddressBook(const std::string& path) {
    fx::FixtureDatabase db(path);
    db.Exec("PRAGMA secure_delete=OFF");
    db.ApplySchema("addressbook_ios7_inferred.sql");
    db.Insert("ABPersonFullTextSearch_content",
              {{"c0First", std::string("Ada")}, {"c1Last", std::string("Example")},
               {"c15Phone", std::string("+15550100101 15550100101 5550100101 0100101 ")},
               {"c16Email", std::string("ada@example.com ")}});
    db.Insert("ABPersonFullTextSearch_content",
              {{"c0First", std::string("Grace")}, {"c1Last", std::string("Sample")},
               {"c6Organization", std::string("Example Labs")},
               {"c15Phone", std::string("+15550100102 5550100102 ")},
               {"c16Email", std::string("grace@example.com ")},
               {"c17Address", std::string("1 Example Street Springfield ")}});
    db.Insert("ABPersonFullTextSearch_content",
              {{"c0First", std::string("Dora")}, {"c1Last", std::string("Deleted")},
               {"c15Phone", std::string("+15550100177 5550100177 ")}});
    db.Insert("ABPersonFullTextSearch_content",
              {{"c6Organization", std::string("Example Bakery")},
               {"c15Phone", std::string("+15550100150 5550100150 ")},
               {"c19URL", std::string("https://bakery.example.com ")}});
    db.Exec("DELETE FROM ABPersonFullTextSearch_content WHERE c0First = 'Dora'");
}

void MakeCalls(const std::string& path) {
    fx::FixtureDatabase db(path);
    db.Exec("PRAGMA secure_delete=OFF");
    db.ApplySchema("callhistory_old.sql");
    struct Call {
        const char* address;
        std::int64_t minutes, duration, flags;
    };
    // flags 0 = incoming, 1 = outgoing.
    const Call calls[] = {
        {"+15550100101", 30, 125, 0},
        {"+15550100177", 60, 61, 1},
        {"+15550100102", 90, 0, 0},
        {"+15550100150", 150, 42, 1},
    };
    for (const auto& c : calls) {
        db.Insert("call", {{"address", std::string(c.address)},
                           {"date", kBase + c.minutes * 60},
                           {"duration", c.duration},
                           {"flags", c.flags},
                           {"read", std::int64_t{1}}});
    }
    db.Exec("DELETE FROM call WHERE address = '+15550100177'");
}

void MakeNotes(const std::string& path) {
    fx::FixtureDatabase db(path);
    db.Exec("PRAGMA secure_delete=OFF");
    // Note bodies in the iOS 6 layout. The note rows follow the 19-column
    // layout the reader reads (note id at 11, date at 13, title at 14), for
    // which no public schema exists.
    db.Exec("CREATE TABLE ZNOTEBODY (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZOWNER INTEGER, "
            "ZCONTENT VARCHAR, ZEXTERNALCONTENTREF VARCHAR, ZEXTERNALREPRESENTATION BLOB)");
    db.CreatePositionalTable("ZNOTE", 19);
    struct Note {
        std::int64_t pk;
        const char* title;
        const char* body;
    };
    const Note notes[] = {
        {1, "Shopping", "Flour<br>Eggs<br>Butter &amp; sugar"},
        {3, "Old note", "This note was deleted on the phone, and its title with it."},
        {2, "Ideas", "<div>A recipe card printer for the bakery.</div>"},
    };
    for (const auto& n : notes) {
        db.InsertAt("ZNOTE", {{11, n.pk}, {13, kBase + n.pk * 3600}, {14, std::string(n.title)}});
        db.Insert("ZNOTEBODY", {{"Z_PK", n.pk}, {"Z_ENT", std::int64_t{2}}, {"Z_OPT", std::int64_t{1}},
                                {"ZOWNER", n.pk}, {"ZCONTENT", std::string(n.body)}});
    }
    db.Exec("DELETE FROM ZNOTE WHERE c11 = 3; DELETE FROM ZNOTEBODY WHERE Z_PK = 3");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_sample_backup OUT_ROOT\n";
        return 2;
    }
    try {
        std::string root = argv[1];
        std::string device = tarvell::Sha1Name("tarvell sample device");
        std::filesystem::remove_all(root + "/" + device);
        fx::BackupBuilder backup(root + "/" + device);
        backup.info().lastBackupDate = "2014-05-01T18:05:33Z";

        std::string scratch = root + "/.scratch.db";
        auto addDb = [&](const std::string& domain, const std::string& path, void (*make)(const std::string&)) {
            make(scratch);
            backup.AddFile(domain, path, Slurp(scratch));
            std::filesystem::remove(scratch);
        };
        backup.AddDirectory("HomeDomain", "Library");
        backup.AddDirectory("HomeDomain", "Library/SMS");
        addDb("HomeDomain", "Library/SMS/sms.db", MakeMessages);
        addDb("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", MakeAddressBook);
        addDb("WirelessDomain", "Library/CallHistory/call_history.db", MakeCalls);
        addDb("HomeDomain", "Library/Notes/notes.sqlite", MakeNotes);
        backup.AddDirectory("CameraRollDomain", "Media/DCIM/100APPLE");
        backup.AddFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.PNG", fx::SolidPng(32, 24, 200, 120, 40));
        backup.AddFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.PNG", fx::SolidPng(24, 32, 40, 120, 200));
        backup.AddFile("MediaDomain", "Library/SMS/Attachments/1a/10/IMG_0100.PNG", fx::SolidPng(16, 16, 30, 160, 90));
        backup.Write();
        std::cout << backup.folder() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "make_sample_backup: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
