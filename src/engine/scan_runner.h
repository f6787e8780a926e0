// The scan sequence: one source turned into categorised records by calling
// the engine's operations in a fixed order. The command line and the scan
// window's worker both drive a scan through RunScan, so the order, the stop
// rule and the handling of Prepare's result live in one place.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/recovery_engine.h"
#include "engine/records.h"

namespace tarvell {

// The steps in the order they run.
enum class ScanStep : std::int32_t {
    kPrepare,
    kPhotos,
    kMessages,
    kAttachments,
    kContacts,
    kCallHistory,
    kNotes,
    kAppMedia,
    kWhatsApp,
    kWhatsAppAttachments,
};
inline constexpr std::size_t kScanStepCount = 10;

// Everything one scan found, as the scan window and the export hold it.
// Item tables point into these containers, so they must not change after
// the scan (copying a ScanResults breaks those pointers).
struct ScanResults {
    MediaList cameraRoll;
    MediaList photoStream;
    AppMediaList appMedia;
    // App media split by extension class: app name -> files.
    std::map<std::string, AppMediaList> appPhotos;
    std::map<std::string, AppMediaList> appVideos;
    MessageMap messages;
    std::vector<MessageRecord> conversations;  // one record per MessageMap key
    AttachmentList attachments;
    ContactList contacts;
    CallList calls;
    NoteList notes;
    WhatsAppMap whatsApp;
    std::vector<WhatsAppMessage> chats;        // one record per WhatsAppMap key
    MediaList whatsAppAttachments;

    ScanResults() = default;
    ScanResults(const ScanResults&) = delete;
    ScanResults& operator=(const ScanResults&) = delete;
};

enum class ScanOutcome {
    kFinished,       // every step ran
    kStopped,        // a step answered 2 (the user stopped); results so far are kept
    kWrongPassword,  // Prepare answered -110
    kPrepareFailed,  // Prepare failed otherwise (no manifest, unreadable backup)
};

struct ScanReport {
    ScanOutcome outcome = ScanOutcome::kFinished;
    std::int32_t result = 0;         // the final result the window reads: 0 or 2; -110 for a wrong password
    std::int32_t prepareResult = 0;  // Prepare's own answer (87, -110, ...)
    // Each step's answer, and whether it ran at all.
    std::array<std::int32_t, kScanStepCount> stepResults{};
    std::array<bool, kScanStepCount> ran{};
};

// Called after each step that ran, with its answer, once the step's derived
// containers (conversations, chats, app maps) are filled.
using ScanStepDone = std::function<void(ScanStep step, std::int32_t result, ScanResults& results)>;

// Runs Prepare and the scan steps on `engine` (whose progress callback the
// caller has set) into `results`, which must be empty.
ScanReport RunScan(IDravikParse& engine, const std::string& password, ScanResults& results,
                   const ScanStepDone& onStepDone = {});

// The one record that stands for a conversation or a chat in lists: its
// latest message, named from the first message that has a name, and marked
// deleted when any of its messages was recovered from deleted space.
MessageRecord ConversationRecord(std::int32_t handleId, const std::vector<MessageRecord>& messages);
WhatsAppMessage ChatRecord(std::int32_t chatKey, const std::vector<WhatsAppMessage>& messages);

// Splits app media into the two app maps by lower-cased extension: images
// and unknown extensions are App Photos, videos and sounds App Video.
void SplitAppMedia(const AppMediaList& media, std::map<std::string, AppMediaList>& photos,
                   std::map<std::string, AppMediaList>& videos);

const char* ScanStepName(ScanStep step);

}  // namespace tarvell
