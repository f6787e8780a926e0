// Writes the seed inputs of the fuzz targets:
//
//   fuzz_make_seeds OUTPUT_DIR
//
// creates OUTPUT_DIR/manifest and OUTPUT_DIR/info_plist. The committed corpus
// under fuzz/corpus was made with it; the fuzz script also runs it into its
// own work folder so the seeds follow the fixture builder as it changes.
// Each seed is small and shows one shape the readers must handle, so the
// fuzzer starts from every branch instead of having to discover the format.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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
        WriteManifestSeeds(out / "manifest");
        WriteInfoPlistSeeds(out / "info_plist");
    } catch (const std::exception& e) {
        std::cerr << "fuzz_make_seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
