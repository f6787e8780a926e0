// Small helpers the benchmark programs share.
#pragma once

#include <time.h>

#include <fstream>
#include <string>
#include <vector>

namespace tarvell::bench {

// CPU time of this thread: on a shared machine wall time also counts the
// time other processes held the cores, CPU time does not.
inline double CpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Reads a file once so every measurement starts from the same warm page cache.
inline void Warm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
}

// Whether a generated file at `path` is still what `stamp` describes: the
// generators write the stamp beside the file and regenerate when it differs.
inline bool IsCachedCurrent(const std::string& path, const std::string& stamp) {
    std::ifstream in(path + ".stamp");
    std::string line;
    return in && std::getline(in, line) && line == stamp && std::ifstream(path).good();
}

}  // namespace tarvell::bench
