// The item table behind the scan window's tree and lists and the export:
// one entry per category group, per app folder and per record or file, with
// its checked and filtered marks, and counters per category that the
// statistics line and the export's total read.
//
// Entries are keyed by the address of the record (or of the list that forms
// a group) inside a ScanResults, which must outlive the table. They are kept
// in the order they were added, category by category in list order, which
// is the order the export walks them in.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/records.h"
#include "engine/scan_runner.h"

namespace tarvell {

// Item categories; the numbers are the export's category numbers.
enum ItemCategory : std::int32_t {
    kCategoryCameraRoll = 1,
    kCategoryPhotoStream = 2,
    kCategoryAppPhotos = 3,
    kCategoryAppVideos = 4,
    kCategoryMessages = 5,
    kCategoryMessageAttachments = 6,
    kCategoryContacts = 7,
    kCategoryCallHistory = 8,
    kCategoryNotes = 9,
    kCategoryWhatsApp = 10,
    kCategoryWhatsAppAttachments = 11,
};
inline constexpr std::int32_t kFirstCategory = kCategoryCameraRoll;
inline constexpr std::int32_t kLastCategory = kCategoryWhatsAppAttachments;

// The categories whose records can be deleted rows, and so can be filtered
// to deleted ones only.
bool IsFilterableCategory(std::int32_t category);
// "Camera Roll", "Messages", ... as the category tree names them.
const char* CategoryName(std::int32_t category);

// What an entry stands for; empty for group entries.
using ItemRecord = std::variant<std::monostate, const MediaItem*, const AppMediaItem*, const AttachmentItem*,
                                const MessageRecord*, const ContactRecord*, const CallRecord*, const NoteRecord*,
                                const WhatsAppMessage*>;

struct ItemCounter {
    std::int32_t total = 0;
    std::int32_t checked = 0;
    std::int32_t filtered = 0;
    std::int32_t checkedFiltered = 0;
    ItemCounter* parent = nullptr;  // category counter of an app folder; root of a category
};

struct ItemEntry {
    const void* key = nullptr;
    std::int32_t group = 0;     // 1 category or app folder, 0 record
    std::int32_t checked = 1;
    std::int32_t deleted = 0;   // the record's deleted flag; 0 for files
    std::int32_t filtered = 0;  // hidden by the deleted-only filter
    std::int32_t category = 0;
    std::uint32_t size = 0;     // file size, at least 1024 for a record
    std::vector<const void*> children;
    ItemCounter* counter = nullptr;
    ItemRecord record;
};

class CStatisticsObj {
public:
    CStatisticsObj();
    virtual ~CStatisticsObj() = default;
    CStatisticsObj(const CStatisticsObj&) = delete;
    CStatisticsObj& operator=(const CStatisticsObj&) = delete;

    void Clear();

    // A group entry: a category's list (`parentGroup` null) or one app's
    // list inside App Photos or App Video (`parentGroup` the category's
    // list). Adding a key twice keeps the first entry.
    void AddGroup(const void* key, std::int32_t category, const void* parentGroup = nullptr);
    // A checked record entry under `group`; sizes below 1024 count as 1024.
    void AddItem(const void* group, ItemRecord record, std::int32_t deleted, std::uint64_t size);

    // Checks or unchecks an entry; a group passes it on to all it holds.
    void SetChecked(const void* key, bool checked);
    // Checks or unchecks every entry of a category.
    void SetCategoryChecked(std::int32_t category, bool checked);
    // Marks or unmarks an entry as hidden by the filter.
    void SetFiltered(const void* key, bool filtered);
    // The deleted-only filter of a category: on marks every live record of
    // it filtered, off unmarks them.
    void SetDeletedOnly(std::int32_t category, bool on);

    const std::vector<ItemEntry>& entries() const { return entries_; }
    const ItemEntry* Find(const void* key) const;
    const ItemCounter& root() const { return root_; }
    // The counter of a category (null before its group was added).
    const ItemCounter* CategoryCounter(std::int32_t category) const;

    // Checked items that are not hidden: what the statistics line calls
    // selected, and what an export can write.
    std::int32_t SelectedItems() const { return root_.checked - root_.checkedFiltered; }
    std::uint64_t totalSize() const { return totalSize_; }
    std::uint64_t selectedSize() const { return selectedSize_; }

private:
    ItemEntry* FindMutable(const void* key);
    void SetRecordChecked(ItemEntry& entry, bool checked);
    void SetRecordFiltered(ItemEntry& entry, bool filtered);

    std::vector<ItemEntry> entries_;
    std::unordered_map<const void*, std::size_t> index_;
    std::map<const void*, ItemCounter> counters_;  // per group; nodes keep their addresses
    std::map<std::int32_t, const void*> categoryGroups_;
    ItemCounter root_;
    std::uint64_t totalSize_ = 0;
    std::uint64_t selectedSize_ = 0;
};

// Adds what a scan step filled to the table, the way the scan window does
// after each step: one group per category (and per app), one checked entry
// per record or file.
void AddStepToTable(CStatisticsObj& table, ScanStep step, const ScanResults& results);

}  // namespace tarvell
