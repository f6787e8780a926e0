/*
 * Finds the program's folder through the /proc/self/exe link and the user's data folder through
 * XDG_DATA_HOME, HOME or the password database. It also joins path pieces with a single '/'.
 * Failures come back as Error values carrying an errno.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tarvell::platform {

Result<std::string> ProgramFolder() {
    // readlink adds no terminating zero and silently cuts a long path, so a result that fills the
    // whole buffer is taken as cut and retried with a buffer twice as large.
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            int err = errno;
            return Error{err, std::string("cannot resolve /proc/self/exe: ") + std::strerror(err)};
        }
        if (static_cast<std::size_t>(n) < buf.size()) {
            std::string exe(buf.data(), static_cast<std::size_t>(n));
            auto slash = exe.rfind('/');
            // Keeps everything up to and including the last '/', e.g. "/opt/app/bin/tool" gives
            // "/opt/app/bin/".
            return exe.substr(0, slash + 1);
        }
        buf.resize(buf.size() * 2);  // the path was cut; try a larger buffer
    }
}

Result<std::string> AppDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // XDG says relative values are invalid and must be ignored.
    if (xdg && xdg[0] == '/') {
        std::string folder(xdg);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    }
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        home = h;
    } else {
        struct passwd pw{};
        struct passwd* found = nullptr;
        std::vector<char> buf(16384);
        // getpwuid_r returns 0 with a null result when the user has no entry; that case reports
        // ENOENT, and an error code is reported as itself.
        int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
        if (rc != 0 || !found || !pw.pw_dir || pw.pw_dir[0] != '/') {
            int err = rc != 0 ? rc : ENOENT;
            return Error{err, "cannot find the home folder: $HOME is not set and the user has no home entry"};
        }
        home = pw.pw_dir;
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // e.g. HOME "/home/u/" becomes "/home/u" and the result "/home/u/.local/share".
    return JoinPath(home, ".local/share");
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // An empty folder gets no separator, so JoinPath("", "x") is "x", a relative name.
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::string WithTrailingSlash(std::string_view folder) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    return out;
}

}  // namespace tarvell::platform
