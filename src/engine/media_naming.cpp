/*
 * Places a backup or device manifest path into a media category by substring tests tried in a
 * fixed order, and derives the names shown for the file and its app. DisplayName joins the path's
 * last component with an extension taken from a detection name such as '3.png'. AppNameOf cuts an
 * app name out of the domain text.
 */
#include "engine/media_naming.h"

#include <cctype>

namespace tarvell {
namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Upper-cases through unsigned char, so bytes above 127 never reach toupper as negative values.
std::string Upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Order decides overlaps: a path in an app domain that also contains '/Attachments/' is a message
// attachment, not app media. WhatsApp is told apart from other apps only inside paths containing
// 'AppDomain-'.
MediaCategory CategoryOfBackupEntry(std::string_view domainPath) {
    if (Contains(domainPath, "CameraRollDomain-Media/DCIM/")) return MediaCategory::kCameraRoll;
    if (Contains(domainPath, "MediaDomain-Media/PhotoStreamsData/")) return MediaCategory::kPhotoStream;
    if (Contains(domainPath, "/Attachments/")) return MediaCategory::kMessageAttachment;
    if (Contains(domainPath, "AppDomain-"))
        return Contains(domainPath, "net.whatsapp.WhatsApp") ? MediaCategory::kWhatsAppAttachment
                                                              : MediaCategory::kAppMedia;
    return MediaCategory::kNone;
}

// Looser than the backup rules: 'whatsapp.WhatsApp' counts anywhere, before any app-domain test,
// and 'AppDomain' needs no dash after it.
MediaCategory CategoryOfDeviceEntry(std::string_view domainPath) {
    if (Contains(domainPath, "CameraRollDomain-Media/DCIM/")) return MediaCategory::kCameraRoll;
    if (Contains(domainPath, "MediaDomain-Media/PhotoStreamsData/")) return MediaCategory::kPhotoStream;
    if (Contains(domainPath, "/Attachments/")) return MediaCategory::kMessageAttachment;
    if (Contains(domainPath, "whatsapp.WhatsApp")) return MediaCategory::kWhatsAppAttachment;
    if (Contains(domainPath, "AppDomain")) return MediaCategory::kAppMedia;
    return MediaCategory::kNone;
}

// Example: a path ending in 'Library/abc.dat' outside the camera roll, with detected name '3.png',
// gives 'abc.PNG'.
std::string DisplayName(std::string_view domainPath, MediaCategory category, std::string_view detectedName) {
    std::size_t slash = domainPath.rfind('/');
    std::string_view base = slash == std::string_view::npos ? domainPath : domainPath.substr(slash + 1);
    if (category == MediaCategory::kCameraRoll || category == MediaCategory::kPhotoStream) return std::string(base);
    // Only the last dot of the file name is cut; a name without a dot is kept whole.
    std::size_t dot = base.rfind('.');
    std::string name(dot == std::string_view::npos ? base : base.substr(0, dot));
    // The extension starts at the first dot of the detected name.
    std::size_t detectedDot = detectedName.find('.');
    name += detectedDot == std::string_view::npos ? std::string(".JPG") : Upper(detectedName.substr(detectedDot));
    return name;
}

std::string AppNameOf(std::string_view domainPath, bool takeRest) {
    // 'com.' anywhere in the text wins over 'net.', even when 'net.' comes earlier.
    std::size_t at = domainPath.find("com.");
    if (at == std::string_view::npos) at = domainPath.find("net.");
    if (at == std::string_view::npos) return "other";
    std::size_t from = at + 4;
    std::size_t dash = domainPath.find('-', from);
    // Example: 'AppDomain-com.foo' has no dash after 'com.', so it gives 'other', or 'foo' when
    // takeRest is set.
    if (dash == std::string_view::npos) return takeRest ? std::string(domainPath.substr(from)) : "other";
    return std::string(domainPath.substr(from, dash - from));
}

}  // namespace tarvell
