#include "platform/time_zone.h"

#include <ctime>

namespace tarvell::platform {

int StandardZoneBiasMinutes() {
    ::tzset();
    // `timezone` holds the seconds west of UTC for standard time.
    return static_cast<int>(::timezone / 60);
}

}  // namespace tarvell::platform
