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
    auto ben = db.Insert("handle", {{"id", std::string("+15550100103")}, {"country", std::string("us")},
                                    {"service", std::string("SMS")}});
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
        // Markup and quotes in a message are text: exports must show them,
        // never run them.
        {ben, 0, 90, "Did you see \"this\", <b>bold</b> & <script>alert(1)</script>?"},
        {ben, 1, 92, "Here is the floor plan."},
    };
    int n = 0;
    for (const auto& m : messages) {
        // Message identifiers are 36-character UUID texts.
        char guid[40];
        std::snprintf(guid, sizeof guid, "5A3F0C1E-8B2D-4E6F-9A7B-0000000000%02d", ++n);
        db.Insert("message", {{"guid", std::string(guid)},
                              {"text", std::string(m.text)},
                              {"handle_id", m.handle},
                              {"service", std::string(m.handle == grace ? "iMessage" : "SMS")},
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
    auto plan = db.Insert("attachment", {{"guid", std::string("SAMPLE-ATT-2")},
                                         {"created_date", fx::AppleSeconds(kBase + 92 * 60)},
                                         {"filename", std::string("~/Library/SMS/Attachments/2b/11/IMG_0101.PNG")},
                                         {"uti", std::string("public.png")},
                                         {"mime_type", std::string("image/png")},
                                         {"transfer_state", std::int64_t{5}}});
    db.Insert("message_attachment_join", {{"message_id", std::int64_t{8}}, {"attachment_id", plan}});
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
    // Exports name folders and files after people; this name must not climb
    // out of the output folder or make subfolders.
    db.Insert("ABPersonFullTextSearch_content",
              {{"c0First", std::string("Ben")}, {"c1Last", std::string("../Night/Shift")},
               {"c15Phone", std::string("+15550100103 5550100103 ")}});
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
        {"+15550100103", 200, 305, 0},
    };
    // The phone keeps its latest calls while their row ids keep counting;
    // ids past 127 take two bytes, so the four bytes a deletion writes over a
    // short row end before its column types and the row can come back.
    std::int64_t rowId = 1200;
    for (const auto& c : calls) {
        db.Insert("call", {{"ROWID", ++rowId},
                           {"address", std::string(c.address)},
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

// The 29-column generation of the chat store (sessions 20 columns, group
// members 11), in the positions the WhatsApp reader takes: message chat
// session 14, group member 16, date 21, from-me 10, text 27; session JID 16
// and partner name 18; member session 6, name 8, JID 10. The public iOS 15
// schema has 34 message columns, which the reader does not lay out.
void MakeWhatsApp(const std::string& path) {
    fx::FixtureDatabase db(path);
    db.Exec("PRAGMA secure_delete=OFF");
    db.CreatePositionalTable("ZWACHATSESSION", 20);
    db.CreatePositionalTable("ZWAGROUPMEMBER", 11);
    db.CreatePositionalTable("ZWAMESSAGE", 29);
    auto ada = db.InsertAt("ZWACHATSESSION", {{16, std::string("15550100101@s.whatsapp.net")},
                                              {18, std::string("Ada Example")}});
    auto crew = db.InsertAt("ZWACHATSESSION", {{16, std::string("120363000000000001@g.us")},
                                               {18, std::string("Bakery crew / weekend")}});
    auto grace = db.InsertAt("ZWAGROUPMEMBER", {{6, crew}, {8, std::string("Grace Sample")},
                                                {10, std::string("15550100102@s.whatsapp.net")}});
    auto ben = db.InsertAt("ZWAGROUPMEMBER", {{6, crew}, {8, std::string("Ben")},
                                              {10, std::string("15550100103@s.whatsapp.net")}});
    struct Msg {
        std::int64_t chat, member;
        bool mine;
        std::int64_t minutes;
        const char* text;
    };
    const Msg messages[] = {
        {ada, 0, false, 300, "Did the sourdough rise?"},
        {ada, 0, true, 302, "Twice as high as last week."},
        {ada, 0, false, 304,
         "This message was deleted in the chat and still stands in the file, long enough that the "
         "free-space header written over its first bytes leaves its record readable."},
        {ada, 0, false, 306, "Save me a slice!"},
        {crew, grace, false, 400, "Who opens on Saturday?"},
        {crew, ben, false, 401, "I can, from 7. Bring \"the good\" coffee & <i>croissants</i>."},
        {crew, 0, true, 405, "Thanks Ben, I'll bring the keys."},
    };
    for (const auto& m : messages)
        db.InsertAt("ZWAMESSAGE", {{14, m.chat},
                                   {16, m.member},
                                   {21, static_cast<double>(fx::AppleSeconds(kBase + m.minutes * 60))},
                                   {10, std::int64_t{m.mine}},
                                   {27, std::string(m.text)}});
    db.Exec("DELETE FROM ZWAMESSAGE WHERE c27 LIKE 'This message was deleted%'");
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
        backup.AddFile("MediaDomain", "Library/SMS/Attachments/2b/11/IMG_0101.PNG", fx::SolidPng(20, 12, 90, 90, 90));
        backup.AddDirectory("MediaDomain", "Media/PhotoStreamsData/1234567890/100APPLE");
        backup.AddFile("MediaDomain", "Media/PhotoStreamsData/1234567890/100APPLE/IMG_0200.PNG",
                       fx::SolidPng(24, 24, 250, 210, 60));
        // App media: a picture and a video of one app, a picture of another,
        // and a file of no media kind, which detection leaves out.
        backup.AddFile("AppDomain-com.example.recipes", "Documents/photo.png", fx::SolidPng(18, 18, 120, 60, 30));
        backup.AddFile("AppDomain-com.example.recipes", "Documents/clip.mp4", fx::HeaderOnlyMp4(3000, 600));
        // Longer than the bytes detection reads, so it is the content, not
        // the length, that keeps the list out.
        std::string list = "Shopping list\n";
        while (list.size() < 600) list += "Flour, eggs, butter and sugar.\n";
        backup.AddFile("AppDomain-com.example.recipes", "Documents/shopping.txt", list);
        backup.AddFile("AppDomain-com.example.sketchpad", "Documents/Drawings/sketch1.png",
                       fx::SolidPng(16, 20, 20, 20, 160));
        addDb("AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite", MakeWhatsApp);
        backup.AddFile("AppDomain-net.whatsapp.WhatsApp",
                       "Library/Media/15550100101@s.whatsapp.net/4/a/4a1f0c2e-bread.png",
                       fx::SolidPng(16, 16, 210, 170, 110));
        backup.AddFile("AppDomain-net.whatsapp.WhatsApp",
                       "Library/Media/120363000000000001@g.us/7/c/7c2e9b10-rota.png",
                       fx::SolidPng(12, 20, 60, 200, 60));
        backup.Write();
        std::cout << backup.folder() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "make_sample_backup: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
