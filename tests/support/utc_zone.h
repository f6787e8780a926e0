// Runs a test with local time set to UTC, so dates made from stored seconds
// are the same on every machine; the machine's zone comes back afterwards.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace tarvell::fixtures {

class UtcZone {
public:
    UtcZone() {
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        savedTz_ = tz ? tz : "";
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone() {
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    UtcZone(const UtcZone&) = delete;
    UtcZone& operator=(const UtcZone&) = delete;

private:
    bool hadTz_ = false;
    std::string savedTz_;
};

}  // namespace tarvell::fixtures
