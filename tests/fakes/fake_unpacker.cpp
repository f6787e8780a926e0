// A stand-in for the unpacking companion in tests: it speaks the companion's
// protocol but follows a script instead of deciphering anything, so a test
// can make it say exactly what it needs (counts, a wrong password, an error,
// silence) and check how the program answers.
//
// Arguments: copy-path, backup folder, unpack folder; the password comes as
// the first line of standard input. The script is the file named by
// $TARVELL_FAKE_UNPACKER_SCRIPT, one command a line:
//   password PW    read the first input line; unless it is PW, say
//                  "Wrong password" and exit 1
//   say TEXT       write TEXT ("\n" stands for a line end) in one write, then
//                  wait until the reader has taken it, so no two messages
//                  arrive as one piece
//   copy           copy every file of the backup folder into the unpack folder
//   record FILE    write the arguments and the input's first line to FILE
//   pidfile FILE   write this process's id to FILE
//   hang           wait for ever (until a signal ends it)
//   exit N         end with status N
// At the end of the script it exits with 0.
#include <dirent.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

void Say(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            bytes.push_back('\n');
            ++i;
        } else {
            bytes.push_back(text[i]);
        }
    }
    if (::write(STDOUT_FILENO, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::_Exit(9);
    for (int unread = 1; unread > 0;) {
        if (::ioctl(STDOUT_FILENO, FIONREAD, &unread) != 0) break;
        if (unread > 0) ::usleep(200);
    }
}

void Copy(const std::string& from, const std::string& to) {
    DIR* dir = ::opendir(from.c_str());
    if (!dir) std::_Exit(8);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(from + "/" + entry->d_name, std::ios::binary);
        if (!in) continue;  // a folder
        std::ofstream out(to + "/" + entry->d_name, std::ios::binary);
        out << in.rdbuf();
    }
    ::closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 7;
    const char* scriptPath = std::getenv("TARVELL_FAKE_UNPACKER_SCRIPT");
    std::ifstream script(scriptPath ? scriptPath : "");
    if (!script) return 6;
    std::string input;
    bool inputRead = false;
    auto readInput = [&] {
        if (!inputRead) std::getline(std::cin, input);
        inputRead = true;
    };
    std::string line;
    while (std::getline(script, line)) {
        const auto blank = line.find(' ');
        const std::string command = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (command == "password") {
            readInput();
            if (input != rest) {
                Say("Wrong password");
                return 1;
            }
        } else if (command == "say") {
            Say(rest);
        } else if (command == "copy") {
            Copy(argv[1], argv[2]);
        } else if (command == "record") {
            readInput();
            std::ofstream out(rest, std::ios::binary);
            out << argc << '\n' << argv[0] << '\n' << argv[1] << '\n' << argv[2] << '\n' << input;
        } else if (command == "pidfile") {
            std::ofstream(rest) << ::getpid();
        } else if (command == "hang") {
            for (;;) ::pause();
        } else if (command == "exit") {
            return std::atoi(rest.c_str());
        }
    }
    return 0;
}
