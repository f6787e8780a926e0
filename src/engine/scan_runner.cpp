/*
 * Drives one scan: RunScan calls Prepare, then runs each later ScanStep in enum order through
 * RunStep, which calls the matching engine operation and rebuilds the containers derived from its
 * output. Every step that ran goes through one lambda that fills the ScanReport and then calls the
 * optional callback, so a caller sees a step's derived containers already filled. Prepare's answer
 * decides whether any step runs; after that only a stop answer ends the loop early.
 */
#include "engine/scan_runner.h"

#include <string_view>

#include "engine/media_detect.h"
#include "platform/status_codes.h"

namespace tarvell {
namespace {

// The enum runs from 0 to kScanStepCount - 1, so a step's value is its slot in the report's
// arrays.
std::size_t Index(ScanStep step) { return static_cast<std::size_t>(step); }

// Runs one scan step and fills what the lists and the tree show of it.
std::int32_t RunStep(IDravikParse& engine, ScanStep step, ScanResults& results) {
    // kPrepare leaves the switch and returns kOk; every other step returns the engine's answer,
    // errors included, after its derived containers are rebuilt.
    switch (step) {
    case ScanStep::kPrepare:
        break;  // run by RunScan itself: its answer decides whether to go on
    case ScanStep::kPhotos:
        return engine.ScanPhotos(results.cameraRoll, results.photoStream);
    case ScanStep::kMessages: {
        std::int32_t result = engine.ScanMessages(results.messages);
        // Cleared so the list holds exactly one record per map key, rebuilt even when the engine
        // answered with an error.
        results.conversations.clear();
        for (const auto& [handleId, messages] : results.messages)
            results.conversations.push_back(ConversationRecord(handleId, messages));
        return result;
    }
    case ScanStep::kAttachments:
        return engine.ScanAttachments(results.attachments);
    case ScanStep::kContacts:
        return engine.ScanContacts(results.contacts);
    case ScanStep::kCallHistory:
        return engine.ScanCallHistory(results.calls);
    case ScanStep::kNotes:
        return engine.ScanNotes(results.notes);
    case ScanStep::kAppMedia: {
        std::int32_t result = engine.ScanAppMedia(results.appMedia);
        SplitAppMedia(results.appMedia, results.appPhotos, results.appVideos);
        return result;
    }
    case ScanStep::kWhatsApp: {
        std::int32_t result = engine.ScanWhatsApp(results.whatsApp);
        results.chats.clear();
        for (const auto& [chatKey, messages] : results.whatsApp)
            results.chats.push_back(ChatRecord(chatKey, messages));
        return result;
    }
    case ScanStep::kWhatsAppAttachments:
        return engine.ScanWhatsAppAttachments(results.whatsAppAttachments);
    }
    return kOk;
}

}  // namespace

ScanReport RunScan(IDravikParse& engine, const std::string& password, ScanResults& results,
                   const ScanStepDone& onStepDone) {
    ScanReport report;
    // Steps after a stop keep ran false and result 0, so the report shows where the scan ended.
    auto done = [&](ScanStep step, std::int32_t result) {
        report.ran[Index(step)] = true;
        report.stepResults[Index(step)] = result;
        if (onStepDone) onStepDone(step, result, results);
    };

    const std::int32_t prepared = engine.Prepare(password);
    report.prepareResult = prepared;
    done(ScanStep::kPrepare, prepared);
    if (prepared == kStopped || prepared == kDeviceDisconnected) {
        // A device pulled out while it was being backed up ends the scan as
        // if the user had stopped it: what is there is kept, nothing more.
        report.outcome = ScanOutcome::kStopped;
        report.result = kStopped;
        return report;
    }
    if (prepared == kWrongBackupPassword) {
        // Not a finished scan: the user is asked for the password again.
        report.outcome = ScanOutcome::kWrongPassword;
        report.result = kWrongBackupPassword;
        return report;
    }
    // Any other non-OK answer also ends the scan before any step; result is kStopped while
    // prepareResult keeps Prepare's own code.
    if (prepared != kOk) {
        report.outcome = ScanOutcome::kPrepareFailed;
        report.result = kStopped;
        return report;
    }

    for (std::size_t i = Index(ScanStep::kPhotos); i < kScanStepCount; ++i) {
        const auto step = static_cast<ScanStep>(i);
        const std::int32_t result = RunStep(engine, step, results);
        done(step, result);
        // Only a stop ends the sequence: a category whose database is
        // missing or damaged stays empty and the others are still read.
        if (result == kStopped) {
            report.outcome = ScanOutcome::kStopped;
            report.result = kStopped;
            return report;
        }
    }
    return report;
}

// Starts from a copy of the last message, so its date and text stand for the conversation; handle
// and contact name come from it when not empty, else from the first message in order that has
// them. No messages gives a default record with only handleId set. Example: deleted flags 0, 0, 1
// give 1; all 0 give 0.
MessageRecord ConversationRecord(std::int32_t handleId, const std::vector<MessageRecord>& messages) {
    MessageRecord record;
    if (!messages.empty()) record = messages.back();
    record.handleId = handleId;
    for (const auto& m : messages) {
        if (record.handle.empty() && !m.handle.empty()) record.handle = m.handle;
        if (record.contactName.empty() && !m.contactName.empty()) record.contactName = m.contactName;
        if (m.deleted != 0) record.deleted = 1;
    }
    return record;
}

// The same rule as ConversationRecord, applied to a chat's conversation name, identifier and
// title.
WhatsAppMessage ChatRecord(std::int32_t chatKey, const std::vector<WhatsAppMessage>& messages) {
    WhatsAppMessage record;
    if (!messages.empty()) record = messages.back();
    record.chatKey = chatKey;
    for (const auto& m : messages) {
        if (record.conversationName.empty() && !m.conversationName.empty())
            record.conversationName = m.conversationName;
        if (record.conversationIdentifier.empty() && !m.conversationIdentifier.empty())
            record.conversationIdentifier = m.conversationIdentifier;
        if (record.chatTitle.empty() && !m.chatTitle.empty()) record.chatTitle = m.chatTitle;
        if (m.deleted != 0) record.deleted = 1;
    }
    return record;
}

void SplitAppMedia(const AppMediaList& media, std::map<std::string, AppMediaList>& photos,
                   std::map<std::string, AppMediaList>& videos) {
    for (const auto& item : media) {
        // rfind takes the last dot, so clip.backup.mov gives mov, and a name without a dot gives
        // an empty extension that lands with the photos; the image test wins, so an extension in
        // both the image list and a playable list also goes to photos.
        std::size_t dot = item.name.rfind('.');
        // The lists are looked up without regard to letter case.
        std::string_view extension =
            dot == std::string::npos ? std::string_view() : std::string_view(item.name).substr(dot + 1);
        // Sounds go with the videos: both are played, not shown.
        bool playable = !ExtensionInList(extension, kImageExtensionList) &&
                        (ExtensionInList(extension, kVideoExtensionList) ||
                         ExtensionInList(extension, kAudioExtensionList));
        (playable ? videos : photos)[item.app].push_back(item);
    }
}

const char* ScanStepName(ScanStep step) {
    switch (step) {
    case ScanStep::kPrepare: return "Prepare";
    case ScanStep::kPhotos: return "Photos";
    case ScanStep::kMessages: return "Messages";
    case ScanStep::kAttachments: return "Attachments";
    case ScanStep::kContacts: return "Contacts";
    case ScanStep::kCallHistory: return "Call history";
    case ScanStep::kNotes: return "Notes";
    case ScanStep::kAppMedia: return "App media";
    case ScanStep::kWhatsApp: return "WhatsApp";
    case ScanStep::kWhatsAppAttachments: return "WhatsApp attachments";
    }
    // Reached only for a value outside the enum.
    return "";
}

}  // namespace tarvell
