// The local time zone as the date rules of the program need it.
#pragma once

namespace tarvell::platform {

// The zone's standard (non-daylight) bias in minutes: UTC minus local time,
// so a zone east of Greenwich has a negative bias (UTC+05:30 gives -330).
// Read from the TZ database through tzset(); daylight saving is not applied.
int StandardZoneBiasMinutes();

}  // namespace tarvell::platform
