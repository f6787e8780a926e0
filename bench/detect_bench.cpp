// Media detection over a backup's worth of small files: how many files a
// second DetectFile classifies, with the files' pages in the page cache
// (warm) and dropped from it (cold-ish), and how that time splits between
// the system calls (open, read of 512 bytes, close) and the signature tests.
//
//   detect_bench [--dir DIR] [--reps N] [--json FILE]
//   detect_bench --warm-passes N [--dir DIR]
//
// DIR/files holds 10,000 generated files of 1-8 KiB under hashed names, as a
// backup stores them: JPEG (JFIF and Exif), PNG, GIF, MP4, QuickTime, MP3
// and files of no media kind (SQLite databases, property lists, text, noise).
// They are made once and reused while the generator is unchanged.
//
// "Cold-ish": before each cold pass every file's cached pages are dropped
// with posix_fadvise(DONTNEED); the directory and inode caches stay warm
// (dropping those needs root over the whole machine), and a virtual disk may
// still be served from the host's cache. The residency of the files' pages
// after the drop is checked with mincore() and printed.
//
// --warm-passes runs N warm DetectFile passes and nothing else, to put the
// warm path alone under perf.
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/media_detect.h"
#include "file_layout.h"
#include "fixture_builder.h"

namespace tb = tarvell::bench;
namespace fx = tarvell::fixtures;
using Clock = std::chrono::steady_clock;

namespace {

// Bumped whenever the generator changes what it writes.
constexpr const char* kGeneratorVersion = "detect-v1";
constexpr std::size_t kFiles = 10'000;
constexpr std::uint32_t kSeed = 20140501;

enum class Kind : std::uint8_t { kJfif, kExif, kPng, kGif, kMp4, kMov, kMp3, kSqlite, kBplist, kXmlPlist, kText, kNoise, kCount };

struct KindInfo {
    const char* label;
    const char* extension;  // what DetectFile should name it; "" for none
    unsigned percent;
};
// A camera roll and app folders: mostly pictures, some video and audio, a
// quarter of files that are no media at all (each one runs every test).
constexpr std::array<KindInfo, static_cast<std::size_t>(Kind::kCount)> kKinds{{
    {"JPEG (JFIF)", "jpg", 18},
    {"JPEG (Exif)", "jpg", 17},
    {"PNG", "png", 15},
    {"GIF", "gif", 5},
    {"MP4", "mp4", 8},
    {"QuickTime", "mov", 7},
    {"MP3", "mp3", 5},
    {"SQLite", "", 6},
    {"binary plist", "", 6},
    {"XML plist", "", 5},
    {"text", "", 4},
    {"noise", "", 4},
}};

struct Options {
    std::string dir = "detect_bench_data";
    int reps = 7;
    int warmPasses = 0;
    std::string json;
};

double CpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

class Rng {
public:
    explicit Rng(std::uint32_t seed) : engine_(seed) {}
    std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : engine_() % n; }
    std::uint8_t Byte() { return static_cast<std::uint8_t>(engine_()); }

private:
    std::mt19937_64 engine_;
};

void Put(std::string& s, std::string_view bytes) { s.append(bytes.data(), bytes.size()); }
void Be32(std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}
void Le16(std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Noise(std::string& s, std::size_t size, Rng& rng) {
    while (s.size() < size) s.push_back(static_cast<char>(rng.Byte()));
}

using namespace std::string_view_literals;

// A file of `kind` about `size` bytes: the header the format starts with,
// then filler of the format's flavour.
std::string MakeFile(Kind kind, std::size_t size, Rng& rng) {
    std::string s;
    switch (kind) {
    case Kind::kJfif:
        Put(s, "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x48\x00\x48\x00\x00"sv);
        Put(s, "\xFF\xDB\x00\x43\x00"sv);
        Noise(s, size - 2, rng);
        Put(s, "\xFF\xD9"sv);
        break;
    case Kind::kExif:
        Put(s, "\xFF\xD8\xFF\xE1"sv);
        s.push_back(static_cast<char>(0x10 + rng.Below(0x20)));
        s.push_back(static_cast<char>(rng.Byte()));
        Put(s, "Exif\x00\x00MM\x00\x2A\x00\x00\x00\x08"sv);
        Noise(s, size - 2, rng);
        Put(s, "\xFF\xD9"sv);
        break;
    case Kind::kPng:
        // A real image: 16 pixels wide, as tall as the size allows.
        s = fx::SolidPng(16, static_cast<std::uint32_t>(std::max<std::size_t>(1, size / 49)), rng.Byte(), rng.Byte(),
                         rng.Byte());
        break;
    case Kind::kGif:
        Put(s, "GIF89a"sv);
        Le16(s, static_cast<std::uint32_t>(16 + rng.Below(500)));
        Le16(s, static_cast<std::uint32_t>(16 + rng.Below(500)));
        Put(s, "\xF7\x00\x00"sv);
        Noise(s, size - 1, rng);
        s.push_back(';');
        break;
    case Kind::kMp4:
        Be32(s, 0x20);
        Put(s, rng.Below(2) ? "ftypisom\x00\x00\x02\x00isomiso2avc1mp41"sv : "ftypmp42\x00\x00\x00\x00mp42isomavc1mp41"sv);
        Be32(s, 8);
        Put(s, "free"sv);
        Be32(s, static_cast<std::uint32_t>(size - s.size()));
        Put(s, "mdat"sv);
        Noise(s, size, rng);
        break;
    case Kind::kMov:
        Be32(s, 0x14);
        Put(s, "ftypqt  \x20\x05\x03\x00qt  "sv);
        Be32(s, 8);
        Put(s, "wide"sv);
        Be32(s, static_cast<std::uint32_t>(size - s.size()));
        Put(s, "mdat"sv);
        Noise(s, size, rng);
        break;
    case Kind::kMp3:
        Put(s, "ID3\x03\x00\x00\x00\x00\x00\x17"sv);  // 23 bytes of tags
        Put(s, "TIT2\x00\x00\x00\x0D\x00\x00\x00Voice memo"sv);
        while (s.size() + 4 < size) {  // MPEG-1 layer III frames
            Put(s, "\xFF\xFB\x90\x64"sv);
            for (int i = 0; i < 413 && s.size() < size; ++i) s.push_back(static_cast<char>(rng.Byte()));
        }
        break;
    case Kind::kSqlite:
        Put(s, "SQLite format 3\x00\x10\x00\x01\x01\x00\x40\x20\x20"sv);
        s.resize(100, '\0');
        s.push_back('\x0D');
        s.resize(size - 512, '\0');
        Noise(s, size, rng);
        break;
    case Kind::kBplist:
        Put(s, "bplist00"sv);
        Noise(s, size, rng);
        break;
    case Kind::kXmlPlist:
        Put(s, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"sv);
        while (s.size() < size) s += "\t<key>Setting" + std::to_string(rng.Below(1000)) + "</key>\n\t<integer>" +
                                     std::to_string(rng.Below(100000)) + "</integer>\n";
        break;
    case Kind::kText:
        while (s.size() < size) s += "Line " + std::to_string(rng.Below(100000)) + " of a log the app kept.\n";
        break;
    case Kind::kNoise:
    case Kind::kCount:
        Noise(s, size, rng);
        break;
    }
    return s;
}

struct Plan {
    std::vector<std::string> names;
    std::vector<Kind> kinds;
    std::vector<std::size_t> sizes;
};

Plan MakePlan() {
    Plan plan;
    Rng rng(kSeed);
    for (std::size_t i = 0; i < kFiles; ++i) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string name(40, '0');
        for (char& c : name) c = kHex[rng.Below(16)];
        std::uint64_t p = rng.Below(100);
        std::size_t k = 0;
        while (p >= kKinds[k].percent) p -= kKinds[k++].percent;
        plan.names.push_back(std::move(name));
        plan.kinds.push_back(static_cast<Kind>(k));
        plan.sizes.push_back(static_cast<std::size_t>(1024 + rng.Below(8192 - 1024 + 1)));
    }
    return plan;
}

std::string Stamp() {
    return std::string(kGeneratorVersion) + " seed=" + std::to_string(kSeed) + " files=" + std::to_string(kFiles);
}

// Writes the files unless the same generator already did. Returns true when written.
bool EnsureFiles(const Plan& plan, const std::string& dir) {
    const std::string stampPath = dir + "/files.stamp";
    {
        std::ifstream in(stampPath);
        std::string line;
        if (in && std::getline(in, line) && line == Stamp()) return false;
    }
    std::filesystem::remove_all(dir + "/files");
    std::filesystem::create_directories(dir + "/files");
    Rng rng(kSeed + 1);
    for (std::size_t i = 0; i < plan.names.size(); ++i) {
        const std::string bytes = MakeFile(plan.kinds[i], plan.sizes[i], rng);
        std::ofstream(dir + "/files/" + plan.names[i], std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // On disk before any page is dropped: dirty pages cannot be.
    ::sync();
    std::ofstream(stampPath) << Stamp() << '\n';
    return true;
}

// Drops every file's pages from the page cache.
void Evict(const std::vector<std::string>& paths) {
    for (const auto& p : paths) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        (void)::fdatasync(fd);
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Of every tenth file, how many of its pages are in the page cache.
std::pair<std::size_t, std::size_t> Residency(const std::vector<std::string>& paths) {
    std::size_t resident = 0, total = 0;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    for (std::size_t i = 0; i < paths.size(); i += 10) {
        const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const auto size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
        void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
        ::close(fd);
        if (map == MAP_FAILED) continue;
        const std::size_t pages = (size + static_cast<std::size_t>(pageSize) - 1) / static_cast<std::size_t>(pageSize);
        std::vector<unsigned char> in(pages);
        if (::mincore(map, size, in.data()) == 0) {
            total += pages;
            for (unsigned char c : in) resident += c & 1;
        }
        ::munmap(map, size);
    }
    return {resident, total};
}

// The system calls DetectFile makes for one file, and nothing else.
std::size_t OpenReadClose(const std::string& path, std::array<std::uint8_t, tarvell::kDetectBytes>& head) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t n = ::read(fd, head.data(), head.size());
    ::close(fd);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The same relative to an open directory: one path component to look up
// instead of the whole path, what a caller holding the backup folder open
// could do.
std::size_t OpenAtReadClose(int dir, const std::string& name, std::array<std::uint8_t, tarvell::kDetectBytes>& head) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t n = ::read(fd, head.data(), head.size());
    ::close(fd);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

struct Pass {
    double wallMs = 0, cpuMs = 0;
};

template <typename Body>
Pass Time(Body&& body) {
    const double c0 = CpuMs();
    const auto t0 = Clock::now();
    body();
    return Pass{std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), CpuMs() - c0};
}

constexpr int kInner = 20;
Pass Scaled(Pass p) { return Pass{p.wallMs / kInner, p.cpuMs / kInner}; }

struct Series {
    std::vector<double> wall, cpu;
    void Add(const Pass& p) { wall.push_back(p.wallMs), cpu.push_back(p.cpuMs); }
    double WallMs() const { return tb::Median(wall); }
    double CpuMs() const { return tb::Median(cpu); }
    void Print(const char* name) const {
        std::printf("  %-30s wall:", name);
        for (double v : wall) std::printf(" %.1f", v);
        std::printf("\n  %-30s  cpu:", "");
        for (double v : cpu) std::printf(" %.1f", v);
        std::printf("\n");
    }
};

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--dir") opt.dir = next();
        else if (a == "--reps") opt.reps = std::max(1, std::atoi(next().c_str()));
        else if (a == "--json") opt.json = next();
        else if (a == "--warm-passes") opt.warmPasses = std::max(1, std::atoi(next().c_str()));
        else {
            std::fprintf(stderr, "usage: detect_bench [--dir DIR] [--reps N] [--json FILE] | --warm-passes N [--dir DIR]\n");
            return 2;
        }
    }
    const Plan plan = MakePlan();
    {
        const auto t0 = Clock::now();
        if (EnsureFiles(plan, opt.dir))
            std::printf("generated %zu files in %s/files in %.1f s\n", kFiles, opt.dir.c_str(),
                        std::chrono::duration<double>(Clock::now() - t0).count());
        else
            std::printf("using cached %s/files\n", opt.dir.c_str());
    }
    std::vector<std::string> paths;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < plan.names.size(); ++i) {
        paths.push_back(opt.dir + "/files/" + plan.names[i]);
        bytes += std::filesystem::file_size(paths.back());
    }

    if (opt.warmPasses > 0) {
        std::int64_t counter = 1;
        std::string name;
        std::uint64_t sink = 0;
        for (int r = 0; r < opt.warmPasses; ++r) {
            const Pass p = Time([&] {
                for (const auto& path : paths)
                    sink += static_cast<std::uint64_t>(tarvell::DetectFile(path, counter, name)) + name.size();
            });
            std::printf("warm pass %.1f ms (checksum %llu)\n", p.wallMs, static_cast<unsigned long long>(sink));
        }
        return 0;
    }

    // Every file named as its kind says (and warms the cache for the first
    // warm pass).
    std::map<std::string, std::pair<std::size_t, std::size_t>> byKind;  // label -> right, total
    std::size_t wrong = 0;
    std::vector<std::array<std::uint8_t, tarvell::kDetectBytes>> heads(paths.size());
    {
        std::int64_t counter = 1;
        std::string name;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const KindInfo& k = kKinds[static_cast<std::size_t>(plan.kinds[i])];
            const std::int32_t rc = tarvell::DetectFile(paths[i], counter, name);
            const std::string want = *k.extension ? std::string(".") + k.extension : std::string();
            const bool right = rc == 0 && (want.empty() ? name.empty() : name.ends_with(want));
            auto& entry = byKind[k.label];
            entry.second++;
            if (right) entry.first++;
            else if (++wrong <= 5) std::printf("  misdetected: %s (%s) -> rc %d \"%s\"\n", paths[i].c_str(), k.label, rc, name.c_str());
            (void)OpenReadClose(paths[i], heads[i]);
        }
    }

    Series warm, warmFloor, warmAt, cold, coldFloor, tests, buffer;
    const int filesDir = ::open((opt.dir + "/files").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t residentAfter = 0, sampledPages = 0;
    std::uint64_t sink = 0;
    for (int r = 0; r < opt.reps; ++r) {
        std::int64_t counter = 1;
        std::string name;
        // Warm: the files' pages are in the cache from the pass before.
        warm.Add(Time([&] {
            for (const auto& p : paths) sink += static_cast<std::uint64_t>(tarvell::DetectFile(p, counter, name)) + name.size();
        }));
        std::array<std::uint8_t, tarvell::kDetectBytes> head{};
        warmFloor.Add(Time([&] {
            for (const auto& p : paths) sink += OpenReadClose(p, head) + head[0];
        }));
        warmAt.Add(Time([&] {
            for (const auto& nm : plan.names) sink += OpenAtReadClose(filesDir, nm, head) + head[0];
        }));
        // The signature tests alone, over the heads already in memory; a
        // pass takes about a millisecond, so it is timed kInner times over.
        tests.Add(Scaled(Time([&] {
            for (int k = 0; k < kInner; ++k)
                for (const auto& h : heads) sink += static_cast<std::uint64_t>(tarvell::DetectBytes(h).kind);
        })));
        buffer.Add(Scaled(Time([&] {
            for (int k = 0; k < kInner; ++k)
                for (const auto& h : heads)
                    sink += static_cast<std::uint64_t>(tarvell::DetectBuffer(h, counter, name)) + name.size();
        })));
        // Cold-ish: the pages dropped first (not timed).
        Evict(paths);
        if (r == 0) std::tie(residentAfter, sampledPages) = Residency(paths);
        Evict(paths);
        cold.Add(Time([&] {
            for (const auto& p : paths) sink += static_cast<std::uint64_t>(tarvell::DetectFile(p, counter, name)) + name.size();
        }));
        Evict(paths);
        coldFloor.Add(Time([&] {
            for (const auto& p : paths) sink += OpenReadClose(p, head) + head[0];
        }));
        // Back to warm for the next repetition.
        for (const auto& p : paths) sink += OpenReadClose(p, head);
    }

    if (filesDir >= 0) ::close(filesDir);
    const double n = static_cast<double>(paths.size());
    auto perSecond = [n](double ms) { return n / (ms / 1000.0); };
    auto usEach = [n](double ms) { return ms * 1000.0 / n; };
    std::printf("\nruns (ms per pass over %zu files)\n", paths.size());
    warm.Print("DetectFile, warm");
    warmFloor.Print("open+read+close, warm");
    warmAt.Print("openat(dir)+read+close, warm");
    tests.Print("DetectBytes on heads in memory");
    buffer.Print("DetectBuffer (tests + naming)");
    cold.Print("DetectFile, cold-ish");
    coldFloor.Print("open+read+close, cold-ish");
    std::printf("  (checksum %llu)\n", static_cast<unsigned long long>(sink));
    std::printf("\nfiles by kind (named right / total):");
    for (const auto& [label, c] : byKind) std::printf("  %s %zu/%zu", label.c_str(), c.first, c.second);
    std::printf("\npages of every tenth file still cached after the drop: %zu of %zu\n", residentAfter, sampledPages);

    const double syscallShare = warm.WallMs() > 0 ? 100.0 * warmFloor.WallMs() / warm.WallMs() : 0;
    std::printf("\n== detection benchmark: DetectFile over %zu files of 1-8 KiB (%.1f MiB), medians of %d\n",
                paths.size(), static_cast<double>(bytes) / 1048576.0, opt.reps);
    std::printf("  %-44s %10.0f files/s  %7.2f us/file  (CPU %.2f us/file)\n", "DetectFile, warm cache",
                perSecond(warm.WallMs()), usEach(warm.WallMs()), usEach(warm.CpuMs()));
    std::printf("  %-44s %10.0f files/s  %7.2f us/file  (CPU %.2f us/file)\n", "DetectFile, cold-ish (pages dropped)",
                perSecond(cold.WallMs()), usEach(cold.WallMs()), usEach(cold.CpuMs()));
    std::printf("  split of the warm time:\n");
    std::printf("  %-44s %10s           %7.2f us/file  (%.0f%% of DetectFile)\n", "  open + read 512 + close", "",
                usEach(warmFloor.WallMs()), syscallShare);
    std::printf("  %-44s %10s           %7.3f us/file  (%.1f%%)\n", "  signature tests (DetectBytes)", "",
                usEach(tests.WallMs()), 100.0 * tests.WallMs() / warm.WallMs());
    std::printf("  %-44s %10s           %7.3f us/file  (%.1f%%)\n", "  tests + naming (DetectBuffer)", "",
                usEach(buffer.WallMs()), 100.0 * buffer.WallMs() / warm.WallMs());
    std::printf("  %-44s %10s           %7.2f us/file\n", "  open + read 512 + close, cold-ish", "", usEach(coldFloor.WallMs()));
    std::printf("  %-44s %10s           %7.2f us/file  (the same opened by name in an open folder)\n",
                "  openat(folder, name) + read + close, warm", "", usEach(warmAt.WallMs()));
    std::printf("  %-44s %10zu%s\n", "files misdetected", wrong, wrong ? "  DETECTION CHECK FAILED" : "");

    if (!opt.json.empty()) {
        std::ostringstream s;
        s.precision(12);
        s << "{\n  \"data\": \"" << Stamp() << "\",\n";
        const std::vector<std::pair<const char*, double>> f{
            {"files", n},
            {"bytes", static_cast<double>(bytes)},
            {"warm_ms_median", warm.WallMs()},
            {"warm_cpu_ms_median", warm.CpuMs()},
            {"warm_files_per_s", perSecond(warm.WallMs())},
            {"cold_ms_median", cold.WallMs()},
            {"cold_cpu_ms_median", cold.CpuMs()},
            {"cold_files_per_s", perSecond(cold.WallMs())},
            {"warm_syscalls_us_per_file", usEach(warmFloor.WallMs())},
            {"cold_syscalls_us_per_file", usEach(coldFloor.WallMs())},
            {"warm_openat_us_per_file", usEach(warmAt.WallMs())},
            {"tests_us_per_file", usEach(tests.WallMs())},
            {"tests_and_naming_us_per_file", usEach(buffer.WallMs())},
            {"resident_pages_after_drop", static_cast<double>(residentAfter)},
            {"sampled_pages", static_cast<double>(sampledPages)},
            {"misdetected", static_cast<double>(wrong)},
        };
        for (std::size_t i = 0; i < f.size(); ++i)
            s << "  \"" << f[i].first << "\": " << f[i].second << (i + 1 < f.size() ? ",\n" : "\n");
        s << "}\n";
        std::ofstream(opt.json) << s.str();
    }
    return 0;
}
