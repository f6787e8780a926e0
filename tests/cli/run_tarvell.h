// Runs the built `tarvell` program as a user or script would, capturing its
// output and exit status.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace tarvell::clitest {

struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// `input` is fed to the program's standard input.
inline Run Tarvell(const std::vector<std::string>& args, const std::string& input = {}) {
    fixtures::TempDir tmp;
    {
        std::ofstream in(tmp / "in", std::ios::binary);
        in << input;
    }
    std::string cmd = Quote(TARVELL_CLI);
    for (const auto& a : args) cmd += " " + Quote(a);
    cmd += " <" + Quote(tmp / "in") + " 2>" + Quote(tmp / "err");
    Run run;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return run;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
    int raw = ::pclose(p);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream e(tmp / "err");
    std::stringstream ss;
    ss << e.rdbuf();
    run.err = ss.str();
    return run;
}

// The backup folder of the bundled sample.
inline std::string SampleBackup() {
    for (const auto& entry : std::filesystem::directory_iterator(TARVELL_SAMPLE_ROOT)) {
        if (entry.is_directory()) return entry.path().string();
    }
    return {};
}

inline std::string Slurp(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Every file under a folder with its bytes and modification time, to show
// that a folder was left exactly as it was.
using FolderSnapshot = std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>>;
inline FolderSnapshot Snapshot(const std::string& folder) {
    FolderSnapshot files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files[entry.path().string()] = {Slurp(entry.path()), entry.last_write_time()};
    }
    return files;
}

}  // namespace tarvell::clitest
