// The scan sequence over a fake engine: the order of the steps, what ends a
// scan, and the records the lists show for conversations, chats and apps.
#include "engine/scan_runner.h"

#include <gtest/gtest.h>

#include "platform/status_codes.h"

namespace tarvell {
namespace {

// Sets only the four fields the conversation tests read; the others keep their defaults.
MessageRecord Message(std::int32_t deleted, const char* handle, const char* name, const char* text) {
    MessageRecord m;
    m.deleted = deleted;
    m.handle = handle;
    m.contactName = name;
    m.text = text;
    return m;
}

// Copies the title into both chatTitle and conversationName. Chat 3's second message leaves title
// and identifier empty, so the chat record must take them from the first message and its text from
// the last.
WhatsAppMessage Chat(std::int32_t deleted, const char* title, const char* identifier, const char* text) {
    WhatsAppMessage m;
    m.deleted = deleted;
    m.chatTitle = title;
    m.conversationName = title;
    m.conversationIdentifier = identifier;
    m.text = text;
    return m;
}

// Answers each step as told and records the order of the calls; the steps
// that feed derived lists hand back a little data.
class FakeEngine final : public IDravikParse {
public:
    // Indexed by step value and zero-filled, so every step answers 0 unless a test sets its slot.
    std::array<std::int32_t, kScanStepCount> answers{};
    // Every scan step in the order it was called, compared with AllSteps.
    std::vector<ScanStep> calls;
    std::string password;

    // These return kOk without recording, so calls holds only the scan steps.
    std::int32_t Attach(const EngineSource&) override { return kOk; }
    std::int32_t SetProgressCallback(ProgressCallback, void*) override { return kOk; }
    std::int32_t Reserved(std::int32_t) override { return kOk; }
    bool IsLocalBackup(std::int32_t) override { return true; }
    // The password is kept so the test can check that RunScan passes it on unchanged.
    std::int32_t Prepare(const std::string& p) override {
        password = p;
        return Step(ScanStep::kPrepare);
    }
    std::int32_t ScanPhotos(MediaList&, MediaList&) override { return Step(ScanStep::kPhotos); }
    // Handle 4 has one named message; handle 9 has three, and only the middle one is named and
    // deleted. This gives the expectations checked in ListRecordsStandForTheirConversations.
    std::int32_t ScanMessages(MessageMap& messages) override {
        messages[4] = {Message(0, "+15550100101", "Ada", "first")};
        messages[9] = {Message(0, "", "", "old"), Message(1, "grace@example.com", "Grace", "middle"),
                       Message(0, "", "", "latest")};
        return Step(ScanStep::kMessages);
    }
    std::int32_t ScanAttachments(AttachmentList&) override { return Step(ScanStep::kAttachments); }
    std::int32_t ScanContacts(ContactList&) override { return Step(ScanStep::kContacts); }
    std::int32_t ScanCallHistory(CallList&) override { return Step(ScanStep::kCallHistory); }
    std::int32_t ScanNotes(NoteList&) override { return Step(ScanStep::kNotes); }
    // Only app "a" has a photo, x.PNG, so appPhotos holds one app when kAppMedia is announced;
    // y.MOV and z.wav sort as videos.
    std::int32_t ScanAppMedia(AppMediaList& media) override {
        media = {{1, "a", "x.PNG", ""}, {2, "a", "y.MOV", ""}, {3, "b", "z.wav", ""}};
        return Step(ScanStep::kAppMedia);
    }
    std::int32_t ScanWhatsApp(WhatsAppMap& chats) override {
        chats[3] = {Chat(0, "Book club", "1,2", "hi"), Chat(0, "", "", "bye")};
        return Step(ScanStep::kWhatsApp);
    }
    std::int32_t ScanWhatsAppAttachments(MediaList&) override { return Step(ScanStep::kWhatsAppAttachments); }

    // Not part of a scan.
    std::int32_t ScanQQ(ChatMap&) override { return Unexpected(); }
    std::int32_t ScanWeChat(ChatMap&) override { return Unexpected(); }
    std::int32_t ExtractPreviewFile(const std::string&, std::string&, ProgressCallback, void*) override {
        return Unexpected();
    }
    std::int32_t ExportFile(const std::string&, const std::string&, CopyProgressCallback, void*) override {
        return Unexpected();
    }
    std::int32_t ExportMessagesCsv(const std::string&) override { return Unexpected(); }
    std::int32_t ExportContactsCsv(const std::string&) override { return Unexpected(); }
    std::int32_t ExportWhatsAppText(std::int32_t, const std::string&, CopyProgressCallback, void*) override {
        return Unexpected();
    }
    std::int32_t ExportQQText(const std::string&, const std::string&, const std::string&, CopyProgressCallback,
                              void*) override {
        return Unexpected();
    }
    std::int32_t ExportWeChatText(const std::string&, const std::string&, const std::string&, CopyProgressCallback,
                                  void*) override {
        return Unexpected();
    }

private:
    // Records the step, then returns its configured answer; the cast needs ScanStep values 0 to
    // kScanStepCount - 1, as AllSteps also does.
    std::int32_t Step(ScanStep step) {
        calls.push_back(step);
        return answers[static_cast<std::size_t>(step)];
    }
    // ADD_FAILURE does not abort, and kOk lets the scan go on, so the test still reports its other
    // expectations.
    static std::int32_t Unexpected() {
        ADD_FAILURE() << "a scan called an operation outside its sequence";
        return kOk;
    }
};

// Lists every step by value, 0 to kScanStepCount - 1; the tests treat this order as the scan
// order.
std::vector<ScanStep> AllSteps() {
    std::vector<ScanStep> steps;
    for (std::size_t i = 0; i < kScanStepCount; ++i) steps.push_back(static_cast<ScanStep>(i));
    return steps;
}

TEST(ScanRunnerTest, RunsEveryStepInOrderWithItsListsFilled) {
    FakeEngine engine;
    ScanResults results;
    std::vector<ScanStep> done;
    ScanReport report = RunScan(engine, "secret", results, [&](ScanStep step, std::int32_t, ScanResults& r) {
        done.push_back(step);
        // Derived lists are ready when the step is announced.
        if (step == ScanStep::kMessages) {
            // Handles 4 and 9 each give one conversation record.
            EXPECT_EQ(r.conversations.size(), 2u);
        }
        if (step == ScanStep::kAppMedia) {
            EXPECT_EQ(r.appPhotos.size(), 1u);
        }
        if (step == ScanStep::kWhatsApp) {
            EXPECT_EQ(r.chats.size(), 1u);
        }
    });
    EXPECT_EQ(engine.password, "secret");
    EXPECT_EQ(engine.calls, AllSteps());
    // The callback must be told of every step, in the same order as the engine calls.
    EXPECT_EQ(done, AllSteps());
    EXPECT_EQ(report.outcome, ScanOutcome::kFinished);
    EXPECT_EQ(report.result, kOk);
    // Display names for two steps, compared as text.
    EXPECT_EQ(std::string(ScanStepName(ScanStep::kPrepare)), "Prepare");
    EXPECT_EQ(std::string(ScanStepName(ScanStep::kCallHistory)), "Call history");
}

TEST(ScanRunnerTest, PrepareDecidesWhetherTheScanGoesOn) {
    struct Case {
        std::int32_t prepare;
        ScanOutcome outcome;
        std::int32_t result;
    };
    // A disconnect counts as a stop, and a wrong password keeps its own code. Other prepare
    // failures become kPrepareFailed with result kStopped, while prepareResult always keeps the
    // raw code.
    const Case cases[] = {
        {kOk, ScanOutcome::kFinished, kOk},
        {kStopped, ScanOutcome::kStopped, kStopped},
        {kDeviceDisconnected, ScanOutcome::kStopped, kStopped},
        {kWrongBackupPassword, ScanOutcome::kWrongPassword, kWrongBackupPassword},
        {kInvalidParameter, ScanOutcome::kPrepareFailed, kStopped},
        {kPasscodeLocked, ScanOutcome::kPrepareFailed, kStopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prepare);
        FakeEngine engine;
        // Slot 0 is the prepare step: when it fails, exactly one call is recorded.
        engine.answers[0] = c.prepare;
        ScanResults results;
        ScanReport report = RunScan(engine, "", results);
        EXPECT_EQ(report.outcome, c.outcome);
        EXPECT_EQ(report.result, c.result);
        EXPECT_EQ(report.prepareResult, c.prepare);
        // On success every step runs; any failure of Prepare ends the scan after that one call.
        EXPECT_EQ(engine.calls.size(), c.prepare == kOk ? kScanStepCount : 1u);
    }
}

TEST(ScanRunnerTest, OnlyAStopEndsTheSequence) {
    struct Case {
        ScanStep step;
        std::int32_t answer;
        std::size_t stepsRun;
    };
    // stepsRun includes the step that stopped. kPhotos stopping after 2 calls makes it the second
    // step, and kNotes the seventh. Other failures, including -5 and kNoWhatsAppMessages, let the
    // sequence finish.
    const Case cases[] = {
        {ScanStep::kPhotos, kStopped, 2},
        {ScanStep::kNotes, kStopped, 7},
        {ScanStep::kWhatsAppAttachments, kStopped, kScanStepCount},
        {ScanStep::kMessages, kInvalidParameter, kScanStepCount},  // a missing database
        {ScanStep::kWhatsApp, kNoWhatsAppMessages, kScanStepCount},
        {ScanStep::kContacts, -5, kScanStepCount},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ScanStepName(c.step));
        SCOPED_TRACE(c.answer);
        FakeEngine engine;
        engine.answers[static_cast<std::size_t>(c.step)] = c.answer;
        ScanResults results;
        ScanReport report = RunScan(engine, "", results);
        EXPECT_EQ(engine.calls.size(), c.stepsRun);
        EXPECT_EQ(report.stepResults[static_cast<std::size_t>(c.step)], c.answer);
        // ran is indexed by step and is true exactly for the first stepsRun steps, so the step
        // that stopped counts as run.
        for (std::size_t i = 0; i < kScanStepCount; ++i) EXPECT_EQ(report.ran[i], i < c.stepsRun);
        const bool stopped = c.answer == kStopped;
        // A failed step that is not a stop still gives a finished scan with result kOk; its code
        // shows only in stepResults.
        EXPECT_EQ(report.outcome, stopped ? ScanOutcome::kStopped : ScanOutcome::kFinished);
        EXPECT_EQ(report.result, stopped ? kStopped : kOk);
    }
}

TEST(ScanRunnerTest, ListRecordsStandForTheirConversations) {
    FakeEngine engine;
    ScanResults results;
    (void)RunScan(engine, "", results);

    ASSERT_EQ(results.conversations.size(), 2u);
    const MessageRecord& ada = results.conversations[0];
    // handleId is the message map key, and in this case records come in key order, 4 before 9.
    EXPECT_EQ(ada.handleId, 4);
    EXPECT_EQ(ada.deleted, 0);
    const MessageRecord& grace = results.conversations[1];
    EXPECT_EQ(grace.handleId, 9);
    EXPECT_EQ(grace.text, "latest");                    // the latest message
    EXPECT_EQ(grace.handle, "grace@example.com");       // named from the first message that has a name
    EXPECT_EQ(grace.contactName, "Grace");
    EXPECT_EQ(grace.deleted, 1);                        // one of its messages came back from deleted space

    ASSERT_EQ(results.chats.size(), 1u);
    // chatKey is the WhatsApp map key, 3.
    EXPECT_EQ(results.chats[0].chatKey, 3);
    EXPECT_EQ(results.chats[0].text, "bye");
    EXPECT_EQ(results.chats[0].chatTitle, "Book club");
    EXPECT_EQ(results.chats[0].conversationIdentifier, "1,2");
    EXPECT_EQ(results.chats[0].deleted, 0);
}

TEST(ScanRunnerTest, AppMediaSplitByExtensionClass) {
    struct Case {
        const char* name;
        bool video;
    };
    const Case cases[] = {
        {"a.PNG", false}, {"b.jpeg", false}, {"c.MOV", true}, {"d.wav", true},  {"e.rm", true},
        {"f", false},     {"g.xyz", false},  {"h.", false},   {"i.tar.mp4", true}, {"j.jpg.mp3", true},
    };
    AppMediaList media;
    // All cases go under one app, so each split list keeps input order and can be compared with
    // the wanted lists.
    for (const auto& c : cases) media.push_back({1, "app", c.name, ""});
    media.push_back({1, "other", "k.gif", ""});
    std::map<std::string, AppMediaList> photos, videos;
    SplitAppMedia(media, photos, videos);
    std::vector<std::string> photoNames, videoNames;
    for (const auto& m : photos["app"]) photoNames.push_back(m.name);
    for (const auto& m : videos["app"]) videoNames.push_back(m.name);
    std::vector<std::string> wantPhotos, wantVideos;
    for (const auto& c : cases) (c.video ? wantVideos : wantPhotos).push_back(c.name);
    EXPECT_EQ(photoNames, wantPhotos);
    EXPECT_EQ(videoNames, wantVideos);
    EXPECT_EQ(photos.at("other").size(), 1u);
    // The other app has only a photo, so no empty video list is created for it.
    EXPECT_EQ(videos.count("other"), 0u);
}

}  // namespace
}  // namespace tarvell
