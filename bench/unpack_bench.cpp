// The unpacking companion's two costs against their floors:
//
//  1. unlocking a keybag of a newer device (DPIC 10,000,000, ITER 10,000):
//     ParseKeybag, DeriveKeyEncryptionKey and UnwrapClassKeys, against one
//     PBKDF2-HMAC-SHA256 of 10,000,000 rounds alone, which the unlock cannot
//     avoid; when the iOS 10 known-answer vector is beside the checkout its
//     keybag is unlocked once too and its key compared with the known one;
//  2. unpacking a synthetic encrypted backup of about 1 GB in a few hundred
//     files: UnpackBackup in process and the built `tool` program, in MB/s
//     of stored bytes, against `openssl enc -d -aes-256-cbc -nopad` over the
//     same bytes concatenated into one file (goal: at least 0.8 of it).
//
//   unpack_bench [--dir DIR] [--out FOLDER]... [--reps N] [--unlock-reps N]
//                [--tool PATH] [--json FILE]
//
// DIR holds the encrypted backup and the concatenated bytes, made once with
// the fixture encryptor and reused while the generator is unchanged. Every
// run reads from a warm page cache and writes into a fresh folder under each
// --out FOLDER in turn (default DIR; removed untimed); medians are reported.
// Where the disk writes slower than AES decrypts, every contender measures
// the disk: an --out on a memory file system (/dev/shm) shows the work of
// the code itself.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "backup/sha1_name.h"
#include "backup_encryptor.h"
#include "bench_util.h"
#include "fixture_builder.h"
#include "keybag.h"
#include "manifest_plist.h"
#include "unpack.h"

extern char** environ;

namespace fs = std::filesystem;
namespace fx = tarvell::fixtures;
namespace tb = tarvell::bench;
namespace tu = tarvell::unpack;
using Clock = std::chrono::steady_clock;

namespace {

// Bumped whenever the generator changes what it writes.
constexpr const char* kGeneratorVersion = "unpack-v1";
constexpr const char* kPassword = "bench password";
constexpr std::size_t kFiles = 320;
constexpr std::uint32_t kSeed = 20140501;
constexpr std::uint32_t kDataProtectionRounds = 10'000'000;

struct Options {
    std::string dir = "unpack_bench_data";
    int reps = 3;
    int unlockReps = 3;
    std::string tool;
    std::string json;
    std::vector<std::string> outs;
};

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double Fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// ---- the data ---------------------------------------------------------------

// File sizes from a few KiB to 6 MiB, odd lengths among them so the padding
// varies, about 1 GB in all.
std::vector<std::size_t> FileSizes() {
    std::mt19937 rng(kSeed);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < kFiles; ++i) {
        std::size_t size = 4096 + rng() % (6u << 20);
        if (i % 3 == 0) size += rng() % 16;
        sizes.push_back(size);
    }
    return sizes;
}

std::string FileBytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string bytes(size, '\0');
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t v = rng();
        std::memcpy(&bytes[i], &v, 8);
    }
    for (; i < size; ++i) bytes[i] = static_cast<char>(rng());
    return bytes;
}

struct Dataset {
    std::string encrypted;
    std::string concatenated;  // every stored file, back to back
    std::uint64_t storedBytes = 0;
    std::size_t files = 0;
};

Dataset MakeDataset(const std::string& dir) {
    Dataset d;
    d.encrypted = dir + "/encrypted";
    d.concatenated = dir + "/stored.bin";
    const std::string stamp = std::string(kGeneratorVersion) + " files " + std::to_string(kFiles);
    if (!tb::IsCachedCurrent(d.concatenated, stamp)) {
        std::fprintf(stderr, "making the synthetic encrypted backup in %s (once)\n", dir.c_str());
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string plain = dir + "/plain";
        {
            fx::BackupBuilder builder(plain);
            auto sizes = FileSizes();
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                builder.AddFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_" + std::to_string(1000 + i) + ".MOV",
                                FileBytes(sizes[i], kSeed + i));
            }
            builder.Write();
        }
        fx::EncryptOptions options;
        options.iterations = 10'000;  // what iOS 4 to 9 write
        fx::EncryptedBackup made = fx::EncryptBackup(plain, d.encrypted, kPassword, options);
        fs::remove_all(plain);
        std::ofstream all(d.concatenated, std::ios::binary | std::ios::trunc);
        for (const auto& f : made.files) {
            std::ifstream in(d.encrypted + "/" + f.hashedName, std::ios::binary);
            all << in.rdbuf();
        }
        if (!all) throw std::runtime_error("cannot write " + d.concatenated);
        all.close();
        std::ofstream(d.concatenated + ".stamp") << stamp << "\n";
    }
    for (const auto& e : fs::directory_iterator(d.encrypted)) {
        if (e.path().filename().string().size() != 40) continue;
        ++d.files;
        d.storedBytes += e.file_size();
    }
    return d;
}

// ---- child processes --------------------------------------------------------

struct ChildRun {
    int status = -1;
    double seconds = 0;
    double cpuSeconds = 0;  // user + system of the child
};

ChildRun Run(const std::vector<std::string>& argv, const std::string& input) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return {};
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, devNull, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ChildRun run;
    auto start = Clock::now();
    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(devNull);
    if (spawned == 0 && !input.empty()) {
        ssize_t ignored = ::write(in[1], input.data(), input.size());
        (void)ignored;
    }
    ::close(in[1]);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) == pid) {
        run.seconds = Seconds(start, Clock::now());
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return run;
}

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    char b[3];
    for (auto v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        out += b;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--dir") opt.dir = next();
        else if (a == "--reps") opt.reps = std::max(1, std::stoi(next()));
        else if (a == "--unlock-reps") opt.unlockReps = std::max(0, std::stoi(next()));
        else if (a == "--tool") opt.tool = next();
        else if (a == "--json") opt.json = next();
        else if (a == "--out") opt.outs.push_back(next());
        else {
            std::fprintf(stderr,
                         "usage: unpack_bench [--dir DIR] [--out FOLDER]... [--reps N] [--unlock-reps N] [--tool PATH] "
                         "[--json FILE]\n");
            return 2;
        }
    }

    // ---- 1. unlock ----------------------------------------------------------
    std::vector<double> unlockMs, floorMs;
    bool unlockOk = true;
    int vectorKekOk = -1;  // -1: vector absent
    double vectorMs = 0;
    if (opt.unlockReps > 0) {
        std::printf("== unlock: DPIC %u, ITER 10000, 11 classes (%d runs each)\n", kDataProtectionRounds, opt.unlockReps);
        std::fflush(stdout);
        fx::EncryptOptions options;
        options.iterations = 10'000;
        options.useDataProtectionPassword = true;
        options.dataProtectionIterations = kDataProtectionRounds;
        std::vector<std::string> classKeys;
        for (int c = 0; c < 11; ++c) classKeys.push_back(std::string(32, static_cast<char>('a' + c)));
        const auto keybagBytes = fx::MakeKeybag(kPassword, classKeys, options);
        for (int rep = 0; rep < opt.unlockReps; ++rep) {
            auto start = Clock::now();
            auto keybag = tu::ParseKeybag(keybagBytes);
            auto kek = keybag ? tu::DeriveKeyEncryptionKey(*keybag, kPassword) : tarvell::Result<tu::Key256>(tarvell::Error{});
            tu::ClassKeys keys = kek ? tu::UnwrapClassKeys(*keybag, *kek) : tu::ClassKeys{};
            unlockMs.push_back(Seconds(start, Clock::now()) * 1000);
            unlockOk = unlockOk && keys.keys.size() == 11;

            // The floor: the one PBKDF2-HMAC-SHA256 pass no unlock can skip.
            std::uint8_t out[32];
            const std::uint8_t salt[20] = {};
            start = Clock::now();
            PKCS5_PBKDF2_HMAC(kPassword, static_cast<int>(std::strlen(kPassword)), salt, sizeof salt,
                              static_cast<int>(kDataProtectionRounds), EVP_sha256(), 32, out);
            floorMs.push_back(Seconds(start, Clock::now()) * 1000);
        }
        // The vector made by an independent implementation, when present.
        const fs::path vector = fs::path(__FILE__).parent_path() / "../../shared/fixtures/vectors/encrypted-ios10-manifestdb/Manifest.plist";
        if (fs::exists(vector)) {
            std::ifstream f(vector, std::ios::binary);
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            auto plist = tu::ParseManifestPlist(bytes);
            auto keybag = plist && plist->keybag ? tu::ParseKeybag(*plist->keybag) : tarvell::Result<tu::Keybag>(tarvell::Error{});
            auto start = Clock::now();
            auto kek = keybag ? tu::DeriveKeyEncryptionKey(*keybag, "0000") : tarvell::Result<tu::Key256>(tarvell::Error{});
            vectorMs = Seconds(start, Clock::now()) * 1000;
            vectorKekOk = kek && Hex(*kek) == "ec8edc160b5745ccae000bfb4787630f322821191fba7eea38feab2c6307cd9b";
        }
    }

    // ---- 2. unpack throughput -----------------------------------------------
    Dataset data = MakeDataset(opt.dir);
    if (opt.outs.empty()) opt.outs.push_back(opt.dir);
    const double mb = static_cast<double>(data.storedBytes) / 1e6;
    const std::string hexKey(64, '7');
    const std::string zeroIv(32, '0');
    bool unpackOk = true;

    // Medians, and the fastest runs: on a shared machine a neighbour's burst
    // only ever slows a run down, so the fastest shows what the code does
    // when left alone, and the medians what a user may expect.
    struct Figures {
        std::string where;
        double lib = 0, libCpu = 0, tool = 0, toolCpu = 0, ssl = 0, sslCpu = 0;
        double libBest = 0, toolBest = 0, sslBest = 0;
    };
    std::vector<Figures> figures;
    for (const std::string& where : opt.outs) {
        const std::string out = where + "/unpack_bench_out";
        const std::string floorOut = where + "/unpack_bench_floor.out";
        fs::create_directories(where);
        std::printf("== unpack: %zu files, %.1f MB stored, written under %s (%d runs each)\n", data.files, mb,
                    where.c_str(), opt.reps);
        std::fflush(stdout);
        for (const auto& e : fs::directory_iterator(data.encrypted)) tb::Warm(e.path().string());
        tb::Warm(data.concatenated);

        std::vector<double> libSec, libCpu, toolSec, toolCpu, sslSec, sslCpu;
        // The three take turns, so a slow spell of the machine or the disk
        // falls on all of them alike.
        for (int rep = 0; rep < opt.reps; ++rep) {
            fs::remove_all(out);
            ::sync();
            double cpu0 = ProcessCpuSeconds();
            auto start = Clock::now();
            tu::UnpackResult result = tu::UnpackBackup(data.encrypted, out, kPassword);
            libSec.push_back(Seconds(start, Clock::now()));
            libCpu.push_back(ProcessCpuSeconds() - cpu0);
            unpackOk = unpackOk && result.status == tu::UnpackStatus::kOk && result.stats.filesDecrypted == data.files;

            if (!opt.tool.empty()) {
                fs::remove_all(out);
                ::sync();
                ChildRun run = Run({opt.tool, data.encrypted, out}, std::string(kPassword) + "\n");
                unpackOk = unpackOk && run.status == 0;
                toolSec.push_back(run.seconds);
                toolCpu.push_back(run.cpuSeconds);
            }

            fs::remove_all(out);
            fs::remove(floorOut);
            ::sync();
            ChildRun ssl = Run({"openssl", "enc", "-d", "-aes-256-cbc", "-K", hexKey, "-iv", zeroIv, "-nopad", "-in",
                                data.concatenated, "-out", floorOut},
                               "");
            if (ssl.status != 0) {
                std::fprintf(stderr, "unpack_bench: openssl enc failed (status %d)\n", ssl.status);
                return 1;
            }
            sslSec.push_back(ssl.seconds);
            sslCpu.push_back(ssl.cpuSeconds);
        }
        fs::remove_all(out);
        fs::remove(floorOut);
        figures.push_back({where, Median(libSec), Median(libCpu), Median(toolSec), Median(toolCpu), Median(sslSec),
                           Median(sslCpu), Fastest(libSec), Fastest(toolSec), Fastest(sslSec)});
    }

    const double unlock = Median(unlockMs), floor = Median(floorMs);
    std::printf("\n");
    if (!unlockMs.empty()) {
        std::printf("%-46s %10.0f ms\n", "unlock (parse, derive, unwrap 11 classes)", unlock);
        std::printf("%-46s %10.0f ms\n", "floor: PBKDF2-HMAC-SHA256 x 10,000,000", floor);
        std::printf("%-46s %10.3fx%s\n", "ratio unlock / floor", unlock / floor, unlockOk ? "" : "  UNLOCK FAILED");
        if (vectorKekOk >= 0)
            std::printf("%-46s %10.0f ms   key %s\n", "iOS 10 vector (DPIC 10,000,000) derive", vectorMs,
                        vectorKekOk ? "matches the known answer" : "DIFFERS FROM THE KNOWN ANSWER");
    }
    auto line = [mb](const char* what, double median, double best, double cpu) {
        std::printf("%-46s %7.2f s %8.1f MB/s   fastest %6.2f s %8.1f MB/s   (CPU %.2f s)\n", what, median, mb / median,
                    best, mb / best, cpu);
    };
    for (const Figures& f : figures) {
        std::printf("-- written under %s (medians and fastest of %d)\n", f.where.c_str(), opt.reps);
        line("UnpackBackup, in process", f.lib, f.libBest, f.libCpu);
        if (!opt.tool.empty()) line("tool program", f.tool, f.toolBest, f.toolCpu);
        line("floor: openssl enc -d -aes-256-cbc -nopad", f.ssl, f.sslBest, f.sslCpu);
        // The goal applies to what the program runs: the tool when given.
        const bool tool = !opt.tool.empty();
        const double median = f.ssl / (tool ? f.tool : f.lib);
        const double best = f.sslBest / (tool ? f.toolBest : f.libBest);
        std::printf("%-46s %7.2fx median, %.2fx fastest  (goal >= 0.8)%s\n",
                    tool ? "throughput tool / floor" : "throughput UnpackBackup / floor", median, best,
                    std::max(median, best) < 0.8 ? "  BELOW GOAL" : "");
        if (tool)
            std::printf("%-46s %7.2fx median, %.2fx fastest\n", "throughput UnpackBackup / floor", f.ssl / f.lib,
                        f.sslBest / f.libBest);
    }
    if (!unpackOk) std::printf("UNPACK CHECK FAILED: a run did not unpack every file\n");

    if (!opt.json.empty()) {
        std::ostringstream s;
        s << "{\n"
          << "  \"unlock_ms_median\": " << unlock << ",\n"
          << "  \"pbkdf2_sha256_floor_ms_median\": " << floor << ",\n"
          << "  \"ratio_unlock_over_floor\": " << (floor > 0 ? unlock / floor : 0) << ",\n"
          << "  \"vector_kek_ok\": " << vectorKekOk << ",\n"
          << "  \"files\": " << data.files << ",\n"
          << "  \"stored_bytes\": " << data.storedBytes << ",\n";
        for (std::size_t i = 0; i < figures.size(); ++i) {
            const Figures& f = figures[i];
            const std::string p = "out" + std::to_string(i) + "_";
            s << "  \"" << p << "folder\": \"" << f.where << "\",\n"
              << "  \"" << p << "unpack_s_median\": " << f.lib << ",\n"
              << "  \"" << p << "unpack_mb_per_s\": " << mb / f.lib << ",\n"
              << "  \"" << p << "tool_s_median\": " << f.tool << ",\n"
              << "  \"" << p << "tool_mb_per_s\": " << (f.tool > 0 ? mb / f.tool : 0) << ",\n"
              << "  \"" << p << "openssl_s_median\": " << f.ssl << ",\n"
              << "  \"" << p << "openssl_mb_per_s\": " << mb / f.ssl << ",\n"
              << "  \"" << p << "unpack_s_fastest\": " << f.libBest << ",\n"
              << "  \"" << p << "tool_s_fastest\": " << f.toolBest << ",\n"
              << "  \"" << p << "openssl_s_fastest\": " << f.sslBest << ",\n"
              << "  \"" << p << "ratio_unpack_over_floor\": " << f.ssl / f.lib << ",\n"
              << "  \"" << p << "ratio_tool_over_floor\": " << (f.tool > 0 ? f.ssl / f.tool : 0) << ",\n";
        }
        s << "  \"unpack_ok\": " << (unpackOk && unlockOk ? 1 : 0) << "\n"
          << "}\n";
        std::ofstream(opt.json) << s.str();
    }
    return unpackOk && unlockOk && vectorKekOk != 0 ? 0 : 1;
}
