// Databases the fuzzer found harmful (fuzz/regressions/carve, each described
// in its README) are replayed through every reader of a database: they must
// end with a result, not a crash, a sanitizer report or a runaway run.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture_builder.h"
#include "sqlite/carve_members.h"
#include "sqlite/generic_carver.h"
#include "sqlite/readers.h"
#include "sqlite/row_writer.h"
#include "temp_dir.h"

namespace tarvell {
namespace {

TEST(CarveRegressionsTest, EveryKeptFindingEndsCleanly) {
    const std::filesystem::path folder = TARVELL_CARVE_REGRESSIONS;
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    fixtures::TempDir out;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".db") continue;
        ++files;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        CSqliteFile file;
        if (file.Open(path) != 0) continue;
        std::vector<MessageRecord> messages;
        (void)CarveMessages(file, messages);
        std::vector<ContactRecord> contacts;
        (void)CarveContacts(file, contacts);
        for (int layout : {0, 1}) {
            file.callRecordLayout = layout;
            std::vector<CallRecord> calls;
            (void)CarveCalls(file, calls);
        }
        std::vector<SchemaEntry> schema;
        (void)ReadSchema(file, schema);
        std::size_t tables = 0;
        for (const auto& e : schema) {
            if (e.type != "table" || ++tables > 8) continue;
            TableShape shape;
            std::vector<GenericRow> rows;
            (void)CarveGeneric(file, e.name, shape, rows);
        }
        // A damaged file yields a bounded number of rows, not one per
        // repetition of a damaged list.
        EXPECT_LT(messages.size(), 20000u);

        MessageMap map;
        std::uint64_t maxRowId = 0;
        (void)ReadMessages(path, path, ProgressSlice{}, map, maxRowId);
        WhatsAppMap chats;
        (void)ReadWhatsApp(path, chats);
        (void)WriteMessageRows(path, out / "sms.csv", 0);
        (void)WriteContactRows(path, out / "contacts.csv", 0);
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace tarvell
