// Writes the seed inputs of the fuzz targets:
//
//   fuzz_make_seeds OUTPUT_DIR
//
// creates OUTPUT_DIR/manifest, OUTPUT_DIR/info_plist, OUTPUT_DIR/carve and
// OUTPUT_DIR/keybag.
// The committed corpus
// under fuzz/corpus was made with it; the fuzz script also runs it into its
// own work folder so the seeds follow the fixture builder as it changes.
// Each seed is small and shows one shape the readers must handle, so the
// fuzzer starts from every branch instead of having to discover the format.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "backup_encryptor.h"
#include "fixture_builder.h"

namespace fx = tarvell::fixtures;

namespace {

void Write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

void Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    Write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

fx::MbdbRecord File(std::string domain, std::string path) {
    fx::MbdbRecord r;
    r.domain = std::move(domain);
    r.path = std::move(path);
    r.dataHash = std::string(20, '\x5a');
    r.size = 1234;
    r.inode = 77;
    return r;
}

fx::MbdbRecord Directory(std::string domain, std::string path) {
    fx::MbdbRecord r;
    r.domain = std::move(domain);
    r.path = std::move(path);
    r.mode = fx::kModeDirectory;
    return r;
}

void WriteManifestSeeds(const std::filesystem::path& dir) {
    Write(dir / "magic_only.mbdb", std::string_view("mbdb", 4));
    Write(dir / "empty.mbdb", fx::EncodeMbdb({}));
    Write(dir / "wrong_magic.mbdb", std::string_view("mbdx\x05\x00", 6));

    Write(dir / "one_file.mbdb", fx::EncodeMbdb({File("HomeDomain", "Library/SMS/sms.db")}));
    Write(dir / "directory.mbdb", fx::EncodeMbdb({Directory("CameraRollDomain", "Media/DCIM/100APPLE")}));

    // Every string written as 0xFFFF (the empty form), and a listed record
    // whose link, hash and key are 0xFFFF while domain and path are real.
    fx::MbdbRecord allEmpty;
    allEmpty.domain.clear();
    allEmpty.path.clear();
    fx::MbdbRecord bare;
    bare.domain = "MediaDomain";
    bare.path = "Library/Recordings/0001.m4a";
    Write(dir / "ffff_strings.mbdb", fx::EncodeMbdb({allEmpty, bare}));

    // The mix a real manifest holds: files, directories, a symlink, an
    // encrypted-backup key, extended attributes, a path that is not UTF-8.
    fx::MbdbRecord link = File("HomeDomain", "Library/Preferences/link.plist");
    link.mode = fx::kModeSymlink;
    link.linkTarget = "/private/var/mobile/Library/Preferences/com.apple.springboard.plist";
    link.dataHash.clear();
    fx::MbdbRecord keyed = File("KeychainDomain", "keychain-backup.plist");
    keyed.encryptionKey = std::string("\x00\x00\x00\x03", 4) + std::string(40, '\x11');
    keyed.protectionClass = 3;
    fx::MbdbRecord props = File("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG");
    props.properties = {{"com.apple.assetsd.UUID", "0B1C2D3E-4F5A-6B7C-8D9E-0A1B2C3D4E5F"},
                        {"com.apple.assetsd.customCreationDate", std::string("\x41\xd4\xd8\x4c\x00\x00\x00\x00", 8)}};
    fx::MbdbRecord latin1 = File("AppDomain-com.example.notes", std::string("Documents/caf\xe9.txt"));
    std::vector<fx::MbdbRecord> mixed{
        Directory("HomeDomain", "Library"),
        File("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb"),
        link,
        keyed,
        props,
        latin1,
        Directory("AppDomain-com.example.notes", "Documents"),
        File("AppDomain-com.example.notes", "Documents/notes.sqlite"),
        File("HomeDomain", "Library/SMS/sms.db"),  // a duplicate is kept
    };
    auto whole = fx::EncodeMbdb(mixed);
    Write(dir / "mixed.mbdb", whole);

    // Cut inside the last record: the reader keeps the whole ones before it.
    std::vector<std::uint8_t> truncated(whole.begin(), whole.end() - 17);
    Write(dir / "truncated.mbdb", truncated);
    // Cut inside a string length, and inside the property list.
    std::vector<std::uint8_t> firstOnly = fx::EncodeMbdb({File("HomeDomain", "Library/Notes/notes.sqlite")});
    firstOnly.push_back(0x00);
    Write(dir / "truncated_length.mbdb", firstOnly);
    auto withProps = fx::EncodeMbdb({props});
    withProps.resize(withProps.size() - 5);
    Write(dir / "truncated_property.mbdb", withProps);
}

void WriteInfoPlistSeeds(const std::filesystem::path& dir) {
    fx::DeviceInfo info;
    info.uniqueIdentifier = "0123456789abcdef0123456789abcdef01234567";
    Write(dir / "info.xml.plist", fx::InfoPlistXml(info));
    Write(dir / "info.binary.plist", fx::InfoPlistBinary(info));

    fx::DeviceInfo noSerial = info;
    noSerial.withSerialNumber = false;
    Write(dir / "no_serial.plist", fx::InfoPlistXml(noSerial));

    // Markup in the name arrives escaped; numeric references too.
    fx::DeviceInfo named = info;
    named.displayName = "Tom & Jerry <3";
    std::string xml = fx::InfoPlistXml(named);
    Write(dir / "entities.plist", xml);
    std::string refs = xml;
    auto at = refs.find("Tom &amp; Jerry");
    if (at != std::string::npos) refs.replace(at, 15, "Caf&#xE9; &#128241; &#55296; &bogus;");
    Write(dir / "numeric_refs.plist", refs);

    // Windows line ends, as a file copied through a Windows tool has them.
    std::string crlf;
    for (char c : fx::InfoPlistXml(info)) {
        if (c == '\n') crlf.push_back('\r');
        crlf.push_back(c);
    }
    Write(dir / "crlf.plist", crlf);

    // A key line longer than the line reader's piece, and an hour that is
    // not an hour, and a value line without its closing tag.
    fx::DeviceInfo odd = info;
    odd.lastBackupDate = "2014-05-01T99:45:10Z";
    odd.deviceName = std::string(3000, 'x');
    std::string damaged = fx::InfoPlistXml(odd);
    at = damaged.find("</string>", damaged.find("<key>Phone Number</key>"));
    if (at != std::string::npos) damaged.erase(at, 9);
    Write(dir / "damaged.plist", damaged);

    Write(dir / "keys_only.plist",
          "<key>Display Name</key>\n<key>Last Backup Date</key>\n<date>T</date>\n"
          "<key>Phone Number</key>\n\n<key>Serial Number</key>\n<string>\xff\xfe</string>\n");
}


// ---- carve: small SQLite databases ------------------------------------------
//
// Made by the real SQLite library from the real schemas, with secure_delete
// off as on a phone: a single deleted row leaves its bytes in a freeblock, a
// deleted run of rows frees whole pages onto the free list, and a long value
// spills into overflow pages. Pages of 512 or 1024 bytes keep every seed a
// few kilobytes while still giving interior pages and free-list trunks.

constexpr std::int64_t kBase = 1398951910;  // 2014-05-01 13:45:10 UTC

std::string Guid(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "A1B2C3D4-E5F6-4711-8899-%012d", n);
    return buf;  // 36 characters, as a message identifier is
}

void StartDatabase(fx::FixtureDatabase& db, int pageSize) {
    db.Exec("PRAGMA page_size=" + std::to_string(pageSize));
    db.Exec("PRAGMA secure_delete=OFF");
}

// A text long enough to overflow a page of `pageSize` bytes.
std::string LongText(const std::string& word, std::size_t length) {
    std::string text;
    while (text.size() < length) text += word + " ";
    text.resize(length);
    return text;
}

void WriteSmsSeed(const std::filesystem::path& path, int pageSize, int count, const std::string& deletions) {
    fx::FixtureDatabase db(path.string());
    StartDatabase(db, pageSize);
    db.ApplySchema("sms_ios6.sql");
    db.Insert("handle", {{"id", std::string("+15550100101")}, {"service", std::string("SMS")}});
    db.Insert("handle", {{"id", std::string("grace@example.com")}, {"service", std::string("iMessage")}});
    db.Insert("handle", {{"id", std::string("+15550100177")}, {"service", std::string("SMS")}});
    db.Insert("attachment", {{"guid", Guid(900)}, {"filename", std::string("~/Library/SMS/Attachments/ab/IMG_0001.JPG")},
                             {"mime_type", std::string("image/jpeg")}});
    db.Insert("attachment", {{"guid", Guid(901)}, {"filename", std::string("~/Library/SMS/Attachments/cd/Audio.amr")}});
    for (int n = 1; n <= count; ++n) {
        std::string text = "Message number " + std::to_string(n) + " about the weekend plans.";
        if (n == 3) text = LongText("overflowing", static_cast<std::size_t>(pageSize) * 2 + 100);
        if (n == 7) text = "Caf\xc3\xa9 \"quoted\" it's \xf0\x9f\x93\xb1";
        db.Insert("message", {{"guid", Guid(n)},
                              {"text", text},
                              {"handle_id", std::int64_t{1 + n % 3}},
                              {"service", std::string(n % 2 ? "SMS" : "iMessage")},
                              {"account_guid", std::string("0E6C2A8B-1D3F-4A5C-8E7D-9F0B1C2D3E4F")},
                              {"date", fx::AppleSeconds(kBase + n * 60)},
                              {"is_from_me", std::int64_t{n % 3 == 0}}});
    }
    db.Exec("INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (2, 1), (5, 2)");
    db.Exec(deletions);
}

void WriteContactsSeed(const std::filesystem::path& path) {
    fx::FixtureDatabase db(path.string());
    StartDatabase(db, 512);
    db.ApplySchema("addressbook_ios7_inferred.sql");
    const char* names[][2] = {{"Ada", "Lovelace"}, {"Grace", "Hopper"}, {"Alan", ""},
                              {"", "Turing"},      {"Edsger", "Dijkstra"}, {"Barbara", "Liskov"}};
    int n = 0;
    for (const auto& name : names) {
        ++n;
        fx::SqlRow row{{"c0First", std::string(name[0])}, {"c1Last", std::string(name[1])},
                       {"c15Phone", "+1555010" + std::to_string(1000 + n)}};
        if (n % 2) row.push_back({"c16Email", std::string(name[0]) + std::to_string(n) + "@example.com"});
        if (n == 2) row.push_back({"c6Organization", std::string("Navy \"Research\" Lab")});
        if (n == 5) row.push_back({"c17Address", std::string("1 Main St\nSpringfield")});
        if (n == 6) row.push_back({"c19URL", std::string("https://example.com/")});
        db.Insert("ABPersonFullTextSearch_content", row);
    }
    db.Exec("DELETE FROM ABPersonFullTextSearch_content WHERE docid = 4");
}

void WriteCallsSeed(const std::filesystem::path& path) {
    fx::FixtureDatabase db(path.string());
    StartDatabase(db, 512);
    db.ApplySchema("callhistory_old.sql");
    for (int n = 1; n <= 12; ++n) {
        db.Insert("call", {{"address", "+1555010" + std::to_string(2000 + n)},
                           {"date", kBase + n * 3600},
                           {"duration", std::int64_t{n % 4 == 0 ? 0 : n * 17}},
                           {"flags", std::int64_t{n % 2 ? 0 : 5}},
                           {"name", n % 3 ? std::string("") : std::string("Caller ") + std::to_string(n)},
                           {"read", std::int64_t{1}}});
    }
    db.Exec("DELETE FROM call WHERE ROWID IN (3, 8)");
}

void WriteNotesSeed(const std::filesystem::path& path) {
    fx::FixtureDatabase db(path.string());
    StartDatabase(db, 1024);
    db.ApplySchema("notes_ios6.sql");
    for (int n = 1; n <= 5; ++n) {
        db.Insert("ZNOTE", {{"Z_ENT", std::int64_t{2}}, {"Z_OPT", std::int64_t{1}}, {"ZBODY", std::int64_t{n}},
                            {"ZSTORE", std::int64_t{1}}, {"ZCREATIONDATE", fx::AppleSeconds(kBase) + n},
                            {"ZMODIFICATIONDATE", fx::AppleSeconds(kBase) + n * 60},
                            {"ZAUTHOR", std::string("Sample Author")}, {"ZGUID", Guid(100 + n)},
                            {"ZSUMMARY", "Summary " + std::to_string(n)}, {"ZTITLE", "Note " + std::to_string(n)}});
        std::string content = "<div>Body of note " + std::to_string(n) + "</div>";
        if (n == 2) content = "<div>" + LongText("paragraph", 2600) + "</div>";
        db.Insert("ZNOTEBODY", {{"Z_ENT", std::int64_t{3}}, {"Z_OPT", std::int64_t{1}}, {"ZOWNER", std::int64_t{n}},
                                {"ZCONTENT", content}});
    }
    db.Exec("DELETE FROM ZNOTE WHERE Z_PK = 4; DELETE FROM ZNOTEBODY WHERE ZOWNER IN (2, 4)");
}

void WriteWeChatSeed(const std::filesystem::path& path) {
    const std::string chat = "Chat_1aa88f1d7aab95ef6f25f46053432add";
    fx::FixtureDatabase db(path.string());
    StartDatabase(db, 1024);
    db.ApplySchema("wechat.sql");
    for (int n = 1; n <= 4; ++n) {
        db.Insert("Friend", {{"userName", "wxid_friend" + std::to_string(n)},
                             {"type", std::int64_t{n == 4 ? 4 : 3}},
                             {"encodeUserName", "v1_" + std::to_string(n * 7919)},
                             {"dbContactRemark", fx::Blob{0x0a, 0x05, 'N', 'i', 'c', 'k', static_cast<std::uint8_t>('0' + n)}}});
    }
    for (int n = 1; n <= 24; ++n) {
        std::string text = "wechat message " + std::to_string(n);
        if (n == 5) text = LongText("changchang", 1500);
        db.Insert(chat, {{"MesSvrID", std::int64_t{700000 + n}}, {"CreateTime", kBase + n * 30},
                         {"Message", text}, {"Type", std::int64_t{1}}, {"Des", std::int64_t{n % 2}}});
    }
    db.Exec("DELETE FROM Friend WHERE userName = 'wxid_friend2';"
            "DELETE FROM " + chat + " WHERE MesLocalID IN (2, 9) OR MesLocalID BETWEEN 12 AND 20");
}

// WhatsApp's tables by the positions the reader takes (no public schema):
// `columns` wide messages, and sessions and members of the matching era.
void WriteWhatsAppSeed(const std::filesystem::path& path, int columns) {
    const bool wide = columns >= 28;
    const int chatKey = wide ? 14 : 12, senderKey = wide ? (columns == 29 ? 16 : 15) : 13;
    const int date = wide ? (columns == 29 ? 21 : 20) : 17, fromMe = wide ? 10 : 7;
    const int text = wide ? (columns == 29 ? 27 : 26) : 21;
    fx::FixtureDatabase db(path.string());
    StartDatabase(db, 512);
    db.CreatePositionalTable("ZWAMESSAGE", columns);
    db.CreatePositionalTable("ZWACHATSESSION", wide ? 20 : 18);
    db.CreatePositionalTable("ZWAGROUPMEMBER", wide ? 11 : 10);
    const int identifier = wide ? 16 : 14, partner = wide ? 18 : 16;
    db.InsertAt("ZWACHATSESSION", {{identifier, std::string("15550100101@s.whatsapp.net")}, {partner, std::string("Ada")}});
    db.InsertAt("ZWACHATSESSION", {{identifier, std::string("120363000000@g.us")}, {partner, std::string("Book club")}});
    db.InsertAt("ZWACHATSESSION", {{identifier, std::string("no-at-sign")}, {partner, std::string("Old chat")}});
    const int shift = wide ? 0 : 1;
    for (int n = 1; n <= 3; ++n) {
        db.InsertAt("ZWAGROUPMEMBER", {{6 - shift, std::int64_t{2}}, {8 - shift, "Member " + std::to_string(n)},
                                       {10 - shift, "1555010020" + std::to_string(n) + "@s.whatsapp.net"}});
    }
    for (int n = 1; n <= 16; ++n) {
        std::vector<std::pair<int, fx::SqlValue>> row{
            {chatKey, std::int64_t{1 + n % 2}},
            {fromMe, std::int64_t{n % 3 == 0}},
            {text, n == 6 ? LongText("whatsapp", 700) : "whatsapp message " + std::to_string(n)}};
        // Newer app versions store the date as a real.
        if (n % 2) row.push_back({date, 4.5e8 + n * 60});
        else row.push_back({date, std::int64_t{450000000 + n * 60}});
        if (n % 2 == 0) row.push_back({senderKey, std::int64_t{n % 3 + 1}});
        db.InsertAt("ZWAMESSAGE", row);
    }
    db.Exec("DELETE FROM ZWAMESSAGE WHERE c0 IN (3, 6) OR c0 BETWEEN 9 AND 13;"
            "DELETE FROM ZWACHATSESSION WHERE c0 = 3; DELETE FROM ZWAGROUPMEMBER WHERE c0 = 2");
}

// The call table of newer phones and QQ's tables, by the reader's positions.
void WriteCallRecordAndQQSeed(const std::filesystem::path& path) {
    fx::FixtureDatabase db(path.string());
    StartDatabase(db, 1024);
    db.CreatePositionalTable("ZCALLRECORD", 17);
    for (int n = 1; n <= 8; ++n) {
        std::vector<std::pair<int, fx::SqlValue>> row{{8, std::int64_t{n % 2}},
                                                      {11, std::int64_t{n * 11}},
                                                      {12, "+1555010030" + std::to_string(n)}};
        if (n % 2) row.push_back({10, 4.5e8 + n * 3600});
        else row.push_back({10, std::int64_t{450000000 + n * 3600}});
        db.InsertAt("ZCALLRECORD", row);
    }
    db.Exec("CREATE TABLE tb_c2cTables (name TEXT)");
    db.Insert("tb_c2cTables", {{"name", std::string("tb_c2cMsg_10001")}});
    db.Insert("tb_c2cTables", {{"name", std::string("tb_c2cMsg_20002")}});
    db.CreatePositionalTable("tb_c2cMsg_10001", 50);
    for (int n = 1; n <= 12; ++n) {
        db.InsertAt("tb_c2cMsg_10001", {{1, std::string(n == 4 ? "20002" : "10001")},
                                        {2, kBase + n * 45},
                                        {4, std::int64_t{n % 2}},
                                        {6, n == 8 ? LongText("qq", 1200) : "qq message " + std::to_string(n)}});
    }
    db.Exec("DELETE FROM ZCALLRECORD WHERE c0 = 5; DELETE FROM tb_c2cTables WHERE name = 'tb_c2cMsg_20002';"
            "DELETE FROM tb_c2cMsg_10001 WHERE c0 IN (2, 8, 9, 10)");
}

void WriteCarveSeeds(const std::filesystem::path& dir) {
    // Singly deleted rows in freeblocks and a short run, on the smallest pages.
    WriteSmsSeed(dir / "sms_512.db", 512, 24,
                 "DELETE FROM message WHERE ROWID IN (3, 5, 11) OR ROWID BETWEEN 15 AND 20;"
                 "DELETE FROM handle WHERE ROWID = 3; DELETE FROM attachment WHERE ROWID = 2;"
                 "DELETE FROM message_attachment_join WHERE message_id = 5");
    // A long run freeing several pages (free-list trunk and leaves).
    WriteSmsSeed(dir / "sms_1024.db", 1024, 30, "DELETE FROM message WHERE ROWID BETWEEN 6 AND 25");
    WriteContactsSeed(dir / "addressbook_512.db");
    WriteCallsSeed(dir / "calls_512.db");
    WriteNotesSeed(dir / "notes_1024.db");
    WriteWeChatSeed(dir / "wechat_1024.db");
    WriteWhatsAppSeed(dir / "whatsapp28_512.db", 28);
    WriteWhatsAppSeed(dir / "whatsapp23_512.db", 23);
    WriteCallRecordAndQQSeed(dir / "callrecord_qq_1024.db");
    {
        // The smallest database there is: one empty table.
        fx::FixtureDatabase db((dir / "tiny_512.db").string());
        StartDatabase(db, 512);
        db.Exec("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)");
    }
}

// ---- keybag: what the unpacker reads before it trusts a backup --------------

std::string Base64(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (i + 1 < bytes.size()) v |= std::uint32_t{bytes[i + 1]} << 8;
        if (i + 2 < bytes.size()) v |= bytes[i + 2];
        out.push_back(digits[(v >> 18) & 63]);
        out.push_back(digits[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? digits[v & 63] : '=');
    }
    return out;
}

std::vector<std::uint8_t> ReadSeed(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteKeybagSeeds(const std::filesystem::path& dir) {
    // Keybags alone: the older layout and the one with the second PBKDF2
    // pass (DPWT, DPIC, DPSL), and one cut inside a class.
    const std::vector<std::string> classKeys = {std::string(32, 'a'), std::string(32, 'b'), std::string(32, 'c')};
    fx::EncryptOptions plain;
    plain.iterations = 10;
    fx::EncryptOptions strengthened = plain;
    strengthened.useDataProtectionPassword = true;
    strengthened.dataProtectionIterations = 10;
    auto keybag = fx::MakeKeybag("1234", classKeys, plain);
    Write(dir / "keybag_v3.bin", keybag);
    Write(dir / "keybag_dpic.bin", fx::MakeKeybag("1234", classKeys, strengthened));
    Write(dir / "keybag_cut.bin", std::vector<std::uint8_t>(keybag.begin(), keybag.end() - 30));

    // A whole encrypted backup's Manifest.plist (binary, as iTunes writes
    // it) and Manifest.mbdb with its 44-byte file keys.
    const auto work = std::filesystem::temp_directory_path() / ("tarvell-keybag-seeds-" + std::to_string(::getpid()));
    std::filesystem::remove_all(work);
    {
        fx::BackupBuilder builder((work / "plain").string());
        builder.AddDirectory("HomeDomain", "Library");
        builder.AddFile("HomeDomain", "Library/SMS/sms.db", std::string(40, 's'));
        builder.AddFile("MediaDomain", "Media/empty.txt", "");
        builder.AddFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", std::string(100, 'j'));
        builder.Write();
    }
    fx::EncryptBackup((work / "plain").string(), (work / "encrypted").string(), "1234", strengthened);
    Write(dir / "manifest_binary.plist", ReadSeed(work / "encrypted/Manifest.plist"));
    auto mbdb = ReadSeed(work / "encrypted/Manifest.mbdb");
    Write(dir / "encrypted.mbdb", mbdb);
    Write(dir / "encrypted_cut.mbdb", std::vector<std::uint8_t>(mbdb.begin(), mbdb.end() - 50));
    std::filesystem::remove_all(work);

    // The same list in XML, with the keybag as base64 data.
    Write(dir / "manifest_xml.plist",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
          "\t<key>BackupKeyBag</key>\n\t<data>\n\t" + Base64(keybag) + "\n\t</data>\n"
          "\t<key>IsEncrypted</key>\n\t<true/>\n"
          "\t<key>Lockdown</key>\n\t<dict>\n\t\t<key>ProductVersion</key>\n\t\t<string>9.0.1</string>\n\t</dict>\n"
          "</dict>\n</plist>\n");

    // Nesting for the shape check: arrays in dictionaries twenty deep, empty
    // containers, a comment and a CDATA section holding tags.
    std::string nested = "<plist version=\"1.0\"><dict><key>IsEncrypted</key><true/><key>L</key>";
    for (int i = 0; i < 10; ++i) nested += "<array><dict/><array/><dict><key>k</key>";
    nested += "<string><![CDATA[</dict>]]></string><!-- </array> <array> -->";
    for (int i = 0; i < 10; ++i) nested += "</dict></array>";
    nested += "</dict></plist>";
    Write(dir / "nested.plist", nested);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_make_seeds OUTPUT_DIR\n";
        return 2;
    }
    try {
        std::filesystem::path out(argv[1]);
        std::filesystem::create_directories(out / "manifest");
        std::filesystem::create_directories(out / "info_plist");
        std::filesystem::create_directories(out / "carve");
        std::filesystem::create_directories(out / "keybag");
        WriteManifestSeeds(out / "manifest");
        WriteInfoPlistSeeds(out / "info_plist");
        WriteCarveSeeds(out / "carve");
        WriteKeybagSeeds(out / "keybag");
    } catch (const std::exception& e) {
        std::cerr << "fuzz_make_seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
