// Where a backed-up file belongs and what it is called: the category rules
// over manifest domain-paths, display names and app names.
#pragma once

#include <string>
#include <string_view>

namespace tarvell {

enum class MediaCategory {
    kNone,
    kCameraRoll,          // "CameraRollDomain-Media/DCIM/"
    kPhotoStream,         // "MediaDomain-Media/PhotoStreamsData/"
    kMessageAttachment,   // "/Attachments/"
    kAppMedia,            // an app's domain, not WhatsApp's
    kWhatsAppAttachment,  // WhatsApp's domain
};

// The category of a manifest entry as the local-backup scan places it; the
// camera roll is tried first, then the photo stream, attachments, apps.
MediaCategory CategoryOfBackupEntry(std::string_view domainPath);

// The same for the device engine's manifest walk.
MediaCategory CategoryOfDeviceEntry(std::string_view domainPath);

// The display name of a file. Camera roll and photo stream files keep their
// own name. Others drop their extension and take the detected one in
// capitals ("3.png" -> ".PNG"; a detected name without "." gives ".JPG").
std::string DisplayName(std::string_view domainPath, MediaCategory category, std::string_view detectedName);

// The app a domain-path belongs to: the text four characters after "com."
// (or "net.") up to the next "-"; "other" when there is none. `takeRest`
// (the device engine's manifest walk, and identifiers read off a device)
// takes the rest of the text when no "-" follows.
std::string AppNameOf(std::string_view domainPath, bool takeRest = false);

}  // namespace tarvell
