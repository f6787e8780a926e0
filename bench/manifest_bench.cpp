// How fast the Manifest.mbdb reader goes, against the floor it cannot beat:
// every listed file must be named by the SHA-1 of its domain-path, so hashing
// those texts alone is the least a read can cost. The reader should stay
// within a small factor of that floor; a large gap means time goes to
// copying or allocating rather than to the work the format demands.
//
// The manifest is synthetic but shaped like a phone's: a camera roll with
// its folders and thumbnails, many apps' sandboxes, message attachments,
// about one record in twelve a directory, data hashes on files, extended
// attributes on some photos.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "backup/manifest.h"
#include "backup/sha1_name.h"
#include "fixture_builder.h"

namespace fx = tarvell::fixtures;

namespace {

constexpr std::size_t kRecordCount = 100'000;

struct SyntheticManifest {
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> listedDomainPaths;  // what the reader hashes, in order
    std::size_t recordCount = 0;
};

class Generator {
public:
    SyntheticManifest Build() {
        while (manifest_.recordCount < kRecordCount) {
            std::uint32_t pick = Next() % 100;
            if (pick < 45) {
                CameraRoll();
            } else if (pick < 80) {
                App();
            } else {
                Attachment();
            }
        }
        return std::move(manifest_);
    }

private:
    void Add(const fx::MbdbRecord& r) {
        if (manifest_.recordCount >= kRecordCount) return;
        fx::AppendMbdbRecord(manifest_.bytes, r);
        ++manifest_.recordCount;
        if (r.mode != fx::kModeDirectory && !r.domain.empty() && !r.path.empty())
            manifest_.listedDomainPaths.push_back(r.domain + "-" + r.path);
    }

    fx::MbdbRecord File(std::string domain, std::string path) {
        fx::MbdbRecord r;
        r.domain = std::move(domain);
        r.path = std::move(path);
        r.dataHash.resize(20);
        for (auto& c : r.dataHash) c = static_cast<char>(Next());
        r.size = Next() % 4'000'000;
        r.inode = ++inode_;
        return r;
    }

    void Directory(std::string domain, std::string path) {
        fx::MbdbRecord r;
        r.domain = std::move(domain);
        r.path = std::move(path);
        r.mode = fx::kModeDirectory;
        r.inode = ++inode_;
        Add(r);
    }

    // A photo, its thumbnail, and a new DCIM folder every 1000 pictures.
    void CameraRoll() {
        if (photo_ % 1000 == 0) {
            folder_ = "Media/DCIM/" + std::to_string(100 + photo_ / 1000) + "APPLE";
            Directory("CameraRollDomain", folder_);
        }
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04u.%s", photo_ % 10000, Next() % 8 == 0 ? "MOV" : "JPG");
        ++photo_;
        fx::MbdbRecord photo = File("CameraRollDomain", folder_ + "/" + name);
        if (Next() % 4 == 0)
            photo.properties = {{"com.apple.assetsd.UUID", "0B1C2D3E-4F5A-6B7C-8D9E-0A1B2C3D4E5F"}};
        Add(photo);
        Add(File("CameraRollDomain", "Media/PhotoData/Thumbnails/V2/" + folder_ + "/" + name + "/5005.JPG"));
    }

    // A file somewhere in one of 200 apps' sandboxes, each app's folders
    // listed once when the app first appears.
    void App() {
        std::uint32_t app = Next() % 200;
        std::string domain = "AppDomain-com.example.app" + std::to_string(app);
        if (app >= appsSeen_.size()) appsSeen_.resize(app + 1, false);
        if (!appsSeen_[app]) {
            appsSeen_[app] = true;
            for (const char* dir : {"Documents", "Library", "Library/Caches", "Library/Preferences"})
                Directory(domain, dir);
            Add(File(domain, "Library/Preferences/com.example.app" + std::to_string(app) + ".plist"));
        }
        std::uint32_t n = Next();
        switch (n % 3) {
        case 0: Add(File(domain, "Documents/Inbox/document-" + std::to_string(n % 100000) + ".pdf")); break;
        case 1: Add(File(domain, "Library/Caches/com.example.cache/fsCachedData/" + std::to_string(n) + "-A1B2")); break;
        default: Add(File(domain, "Documents/data/store-" + std::to_string(n % 5000) + ".sqlite")); break;
        }
    }

    // Message attachments: two levels of hashed folders, one directory per
    // attachment, as the Messages app lays them out.
    void Attachment() {
        char dir[96];
        std::uint32_t n = Next();
        std::snprintf(dir, sizeof dir, "Library/SMS/Attachments/%02x/%02u/%08X-1C2D-4E5F-8A9B-%012X",
                      n & 0xFF, (n >> 8) % 16, n, n ^ 0x5A5A5A5Au);
        Directory("MediaDomain", dir);
        Add(File("MediaDomain", std::string(dir) + "/IMG_" + std::to_string(n % 10000) + ".jpeg"));
        Add(File("MediaDomain", std::string(dir) + "/IMG_" + std::to_string(n % 10000) + "-preview-right.jpg"));
    }

    // mt19937 yields unsigned long here; the generator wants 32-bit values.
    std::uint32_t Next() { return static_cast<std::uint32_t>(rng_()); }

    std::mt19937 rng_{20140501};
    SyntheticManifest manifest_{{'m', 'b', 'd', 'b', 5, 0}, {}, 0};
    std::uint64_t inode_ = 1000;
    std::uint32_t photo_ = 0;
    std::string folder_;
    std::vector<bool> appsSeen_;
};

const SyntheticManifest& Manifest() {
    static const SyntheticManifest manifest = Generator().Build();
    return manifest;
}

// The manifest on disk for the file-reading variant; removed at exit.
class ManifestFile {
public:
    ManifestFile()
        : path_(std::filesystem::temp_directory_path() /
                ("tarvell_manifest_bench_" + std::to_string(::getpid()) + ".mbdb")) {
        const auto& bytes = Manifest().bytes;
        std::ofstream f(path_, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!f) throw std::runtime_error("cannot write " + path_.string());
    }
    ~ManifestFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ManifestFile(const ManifestFile&) = delete;
    ManifestFile& operator=(const ManifestFile&) = delete;
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

void SetCounters(benchmark::State& state) {
    const auto& m = Manifest();
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(m.recordCount), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["records"] = static_cast<double>(m.recordCount);
    state.counters["listed"] = static_cast<double>(m.listedDomainPaths.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(m.bytes.size()));
}

void BM_ParseManifest(benchmark::State& state) {
    const auto& m = Manifest();
    for (auto _ : state) {
        tarvell::ManifestList list;
        tarvell::ManifestParseResult result = tarvell::ParseManifest(m.bytes, list);
        if (result.recordCount != m.recordCount || list.size() != m.listedDomainPaths.size()) {
            state.SkipWithError("the reader did not read the whole synthetic manifest");
            break;
        }
        benchmark::DoNotOptimize(list.data());
    }
    SetCounters(state);
}

// The floor: only the hashing of the texts ParseManifest hashes.
void BM_Sha1NameFloor(benchmark::State& state) {
    const auto& m = Manifest();
    for (auto _ : state) {
        for (const std::string& domainPath : m.listedDomainPaths) {
            std::string name = tarvell::Sha1Name(domainPath);
            benchmark::DoNotOptimize(name.data());
        }
    }
    SetCounters(state);
}

// The whole call as the scan makes it: read the file, then parse.
void BM_ReadManifest(benchmark::State& state) {
    static const ManifestFile file;
    const auto& m = Manifest();
    for (auto _ : state) {
        tarvell::ManifestList list;
        if (tarvell::ReadManifest(file.path(), list) != 0 || list.size() != m.listedDomainPaths.size()) {
            state.SkipWithError("ReadManifest failed on the synthetic manifest");
            break;
        }
        benchmark::DoNotOptimize(list.data());
    }
    SetCounters(state);
}

BENCHMARK(BM_ParseManifest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1NameFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadManifest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
