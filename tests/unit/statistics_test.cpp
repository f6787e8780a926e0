// The item table the scan window and the export share: groups, counters,
// checking and the deleted-only filter.
#include <gtest/gtest.h>

#include "engine/statistics.h"

namespace tarvell {
namespace {

// Two camera-roll files, three app photos in two folders, three contacts with one deleted, and two
// conversations with one deleted are added in scan order. Table entries hold pointers into
// results, so results is declared first and outlives the table.
struct Filled {
    ScanResults results;
    CStatisticsObj table;
    Filled() {
        results.cameraRoll = {{300, "IMG_0001.JPG", "/b/1"}, {5000, "IMG_0002.JPG", "/b/2"}};
        results.appPhotos["recipes"] = {{2048, "recipes", "A.PNG", "/b/3"}, {10, "recipes", "B.PNG", "/b/4"}};
        results.appPhotos["maps"] = {{4096, "maps", "C.PNG", "/b/5"}};
        results.contacts.resize(3);
        results.contacts[1].deleted = 1;
        MessageRecord live;
        MessageRecord gone;
        gone.deleted = 1;
        results.conversations = {live, gone};
        for (std::size_t i = 0; i < kScanStepCount; ++i) {
            AddStepToTable(table, static_cast<ScanStep>(i), results);
        }
    }
};

TEST(StatisticsTest, GroupsCountersAndSizesFollowTheScan) {
    Filled f;
    const CStatisticsObj& t = f.table;
    // Camera roll 2, app photos 3, contacts 3, conversations 2; every item starts checked.
    EXPECT_EQ(t.root().total, 2 + 3 + 3 + 2);
    EXPECT_EQ(t.root().checked, t.root().total);
    EXPECT_EQ(t.SelectedItems(), t.root().total);
    ASSERT_NE(t.CategoryCounter(kCategoryAppPhotos), nullptr);
    EXPECT_EQ(t.CategoryCounter(kCategoryAppPhotos)->total, 3);  // both app folders roll up
    EXPECT_EQ(t.CategoryCounter(kCategoryWhatsApp)->total, 0);    // a scanned but empty category
    // Small files and records count as 1 KiB each.
    const std::uint64_t expected = 1024 + 5000 + 2048 + 1024 + 4096 + 3 * 1024 + 2 * 1024;
    EXPECT_EQ(t.totalSize(), expected);
    EXPECT_EQ(t.selectedSize(), expected);

    // Table order is scan order, records in list order.
    std::vector<std::int32_t> categories;
    for (const auto& e : t.entries()) {
        if (e.group == 0) categories.push_back(e.category);
    }
    // Group 0 entries are the items, and their category numbers run in the order the steps were
    // added.
    EXPECT_EQ(categories, (std::vector<std::int32_t>{1, 1, 5, 5, 7, 7, 7, 3, 3, 3}));
    const ItemEntry* first = t.Find(&f.results.cameraRoll[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::get<const MediaItem*>(first->record), &f.results.cameraRoll[0]);
}

TEST(StatisticsTest, CheckingAGroupReachesEveryItemAndTheCounters) {
    Filled f;
    CStatisticsObj& t = f.table;
    // Unchecking the category reaches items in both app folders, and also the item, category and
    // root counters.
    t.SetCategoryChecked(kCategoryAppPhotos, false);
    EXPECT_EQ(t.CategoryCounter(kCategoryAppPhotos)->checked, 0);
    EXPECT_EQ(t.Find(&f.results.appPhotos["maps"][0])->checked, 0);
    EXPECT_EQ(t.root().checked, t.root().total - 3);
    EXPECT_EQ(t.selectedSize(), t.totalSize() - (2048 + 1024 + 4096));

    // Passing the folder's list checks only that folder's two items.
    t.SetChecked(&f.results.appPhotos["recipes"], true);  // one app folder
    EXPECT_EQ(t.CategoryCounter(kCategoryAppPhotos)->checked, 2);
    t.SetChecked(&f.results.cameraRoll[1], false);
    t.SetChecked(&f.results.cameraRoll[1], false);  // twice changes nothing more
    EXPECT_EQ(t.CategoryCounter(kCategoryCameraRoll)->checked, 1);
    // Three app photos were unchecked and two rechecked, and one camera-roll file was unchecked,
    // so two items in all are unchecked.
    EXPECT_EQ(t.root().checked, t.root().total - 2);
}

TEST(StatisticsTest, DeletedOnlyFilterHidesLiveRecordsFromTheSelection) {
    Filled f;
    CStatisticsObj& t = f.table;
    const std::uint64_t before = t.selectedSize();
    t.SetDeletedOnly(kCategoryContacts, true);
    const ItemCounter& contacts = *t.CategoryCounter(kCategoryContacts);
    // Contacts 0 and 2 are live and so hidden; both are still checked, so checkedFiltered is also
    // 2.
    EXPECT_EQ(contacts.filtered, 2);
    EXPECT_EQ(contacts.checkedFiltered, 2);
    EXPECT_EQ(t.Find(&f.results.contacts[1])->filtered, 0);  // the deleted one stays
    EXPECT_EQ(t.SelectedItems(), t.root().total - 2);
    // Hidden items leave the selection count and size, 1024 each as records.
    EXPECT_EQ(t.selectedSize(), before - 2 * 1024);

    // Unchecking a hidden item moves it out of checked-and-filtered only.
    t.SetChecked(&f.results.contacts[0], false);
    EXPECT_EQ(contacts.checkedFiltered, 1);
    EXPECT_EQ(t.SelectedItems(), t.root().total - 2);
    EXPECT_EQ(t.selectedSize(), before - 2 * 1024);

    t.SetDeletedOnly(kCategoryContacts, false);
    EXPECT_EQ(contacts.filtered, 0);
    // With the filter off, contact 0 comes back unchecked, so only one item and 1024 bytes remain
    // out of the selection.
    EXPECT_EQ(t.SelectedItems(), t.root().total - 1);
    EXPECT_EQ(t.selectedSize(), before - 1024);
}

}  // namespace
}  // namespace tarvell
