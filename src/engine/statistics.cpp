/*
 * Builds the flat item table: AddStepToTable turns a step's containers into group entries, one per
 * category list and per app folder, and record entries, each keyed by the address of its list or
 * record. Entries stay in a vector in insertion order, found through an address-to-index map;
 * counters sit in a std::map so the pointers that entries and child counters hold stay valid as
 * groups are added. Checking or filtering a record walks its counter chain up to root_ and adjusts
 * selectedSize_, so totals are never recounted.
 */
#include "engine/statistics.h"

#include <algorithm>

namespace tarvell {

namespace {

// Every record counts as at least 1 KiB, so a list of tiny rows still weighs
// something in the size line.
constexpr std::uint64_t kMinimumItemSize = 1024;

// Visits the counter, then each parent; for a record in an app folder that is the folder, its
// category, then root_, whose parent is null.
template <typename F>
void ForEachCounter(ItemCounter* counter, F&& apply) {
    for (ItemCounter* c = counter; c != nullptr; c = c->parent) apply(*c);
}

}  // namespace

bool IsFilterableCategory(std::int32_t category) {
    switch (category) {
    case kCategoryMessages:
    case kCategoryContacts:
    case kCategoryCallHistory:
    case kCategoryNotes:
    case kCategoryWhatsApp:
        return true;
    default:
        return false;
    }
}

const char* CategoryName(std::int32_t category) {
    switch (category) {
    case kCategoryCameraRoll: return "Camera Roll";
    case kCategoryPhotoStream: return "Photo Stream";
    case kCategoryAppPhotos: return "App Photos";
    case kCategoryAppVideos: return "App Videos";
    case kCategoryMessages: return "Messages";
    case kCategoryMessageAttachments: return "Messages Attachments";
    case kCategoryContacts: return "Contacts";
    case kCategoryCallHistory: return "Call History";
    case kCategoryNotes: return "Notes";
    case kCategoryWhatsApp: return "WhatsApp";
    case kCategoryWhatsAppAttachments: return "WhatsApp Attachments";
    default: return "";
    }
}

CStatisticsObj::CStatisticsObj() = default;

// root_ is reset with counters_ because every counter's parent chain ends there.
void CStatisticsObj::Clear() {
    entries_.clear();
    index_.clear();
    counters_.clear();
    categoryGroups_.clear();
    root_ = ItemCounter{};
    totalSize_ = 0;
    selectedSize_ = 0;
}

// Ignored for a null or repeated key, or when parentGroup is given but is not a group entry. Only
// a category group enters categoryGroups_, and emplace keeps the first one added for a category.
void CStatisticsObj::AddGroup(const void* key, std::int32_t category, const void* parentGroup) {
    if (key == nullptr || index_.contains(key)) return;
    ItemCounter* parentCounter = &root_;
    ItemEntry* parentEntry = nullptr;
    if (parentGroup != nullptr) {
        parentEntry = FindMutable(parentGroup);
        if (parentEntry == nullptr || parentEntry->group != 1) return;
        parentCounter = parentEntry->counter;
    }
    ItemCounter& counter = counters_[key];
    counter = ItemCounter{};
    counter.parent = parentCounter;

    ItemEntry entry;
    entry.key = key;
    entry.group = 1;
    entry.category = category;
    entry.counter = &counter;
    if (parentEntry != nullptr) {
        parentEntry->children.push_back(key);
    } else {
        categoryGroups_.emplace(category, key);
    }
    // The push may move the entries; parentEntry is not used after it.
    index_.emplace(key, entries_.size());
    entries_.push_back(std::move(entry));
}

// The record pointer is the key; a monostate record gives a null key and is ignored, as are a
// repeated key and a group key that is not a group entry.
void CStatisticsObj::AddItem(const void* group, ItemRecord record, std::int32_t deleted, std::uint64_t size) {
    const void* key = std::visit(
        [](auto&& r) -> const void* {
            if constexpr (std::is_same_v<std::decay_t<decltype(r)>, std::monostate>) {
                return nullptr;
            } else {
                return r;
            }
        },
        record);
    if (key == nullptr || index_.contains(key)) return;
    ItemEntry* groupEntry = FindMutable(group);
    if (groupEntry == nullptr || groupEntry->group != 1) return;
    groupEntry->children.push_back(key);

    ItemEntry entry;
    entry.key = key;
    entry.group = 0;
    entry.checked = 1;
    entry.deleted = deleted;
    entry.category = groupEntry->category;
    // Example: size 0 or 300 counts as 1024, 5000 as 5000, and anything above UINT32_MAX is capped
    // to fit the field.
    entry.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(size, kMinimumItemSize), UINT32_MAX));
    entry.counter = groupEntry->counter;
    entry.record = record;
    // A new record is checked and unfiltered, so total and checked rise together in every counter
    // up to root_, and both size totals grow alike.
    ForEachCounter(entry.counter, [](ItemCounter& c) {
        ++c.total;
        ++c.checked;
    });
    totalSize_ += entry.size;
    selectedSize_ += entry.size;
    index_.emplace(key, entries_.size());
    entries_.push_back(std::move(entry));
}

const ItemEntry* CStatisticsObj::Find(const void* key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

ItemEntry* CStatisticsObj::FindMutable(const void* key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

const ItemCounter* CStatisticsObj::CategoryCounter(std::int32_t category) const {
    auto it = categoryGroups_.find(category);
    if (it == categoryGroups_.end()) return nullptr;
    auto counter = counters_.find(it->second);
    return counter == counters_.end() ? nullptr : &counter->second;
}

// checkedFiltered counts records both checked and hidden, so SelectedItems is checked minus
// checkedFiltered. Example: 3 checked records with 1 hidden give 3 - 1 = 2; unchecking the hidden
// one moves the counters to 2 and 0, still 2 selected, and selectedSize_ stays put since hidden
// records are never in it.
void CStatisticsObj::SetRecordChecked(ItemEntry& entry, bool checked) {
    const std::int32_t value = checked ? 1 : 0;
    if (entry.checked == value) return;
    entry.checked = value;
    const std::int32_t step = checked ? 1 : -1;
    const bool filtered = entry.filtered != 0;
    ForEachCounter(entry.counter, [&](ItemCounter& c) {
        c.checked += step;
        if (filtered) c.checkedFiltered += step;
    });
    if (!filtered) {
        if (checked) {
            selectedSize_ += entry.size;
        } else {
            selectedSize_ -= entry.size;
        }
    }
}

// Only a checked record moves selectedSize_: out when hidden, back when shown. Setting the mark it
// already has returns early, so no counter counts a record twice.
void CStatisticsObj::SetRecordFiltered(ItemEntry& entry, bool filtered) {
    const std::int32_t value = filtered ? 1 : 0;
    if (entry.filtered == value) return;
    entry.filtered = value;
    const std::int32_t step = filtered ? 1 : -1;
    const bool checked = entry.checked != 0;
    ForEachCounter(entry.counter, [&](ItemCounter& c) {
        c.filtered += step;
        if (checked) c.checkedFiltered += step;
    });
    if (checked) {
        if (filtered) {
            selectedSize_ -= entry.size;
        } else {
            selectedSize_ += entry.size;
        }
    }
}

// A group's own mark changes without touching counters; they move only through the records the
// recursion reaches.
void CStatisticsObj::SetChecked(const void* key, bool checked) {
    ItemEntry* entry = FindMutable(key);
    if (entry == nullptr) return;
    if (entry->group == 0) {
        SetRecordChecked(*entry, checked);
        return;
    }
    entry->checked = checked ? 1 : 0;
    // Copy: the recursion looks entries up again by key.
    const std::vector<const void*> children = entry->children;
    for (const void* child : children) SetChecked(child, checked);
}

void CStatisticsObj::SetCategoryChecked(std::int32_t category, bool checked) {
    auto it = categoryGroups_.find(category);
    if (it != categoryGroups_.end()) SetChecked(it->second, checked);
}

// Group keys and unknown keys do nothing; only records take a filter mark.
void CStatisticsObj::SetFiltered(const void* key, bool filtered) {
    ItemEntry* entry = FindMutable(key);
    if (entry != nullptr && entry->group == 0) SetRecordFiltered(*entry, filtered);
}

// Deleted records are never hidden here, and turning the filter off unhides every live record of
// the category, also those hidden through SetFiltered.
void CStatisticsObj::SetDeletedOnly(std::int32_t category, bool on) {
    for (ItemEntry& entry : entries_) {
        if (entry.group == 0 && entry.category == category && entry.deleted == 0) SetRecordFiltered(entry, on);
    }
}

namespace {

// A record type without deleted is added as live, one without size as size 0, which AddItem raises
// to 1024; the list's own address is the group key.
template <typename List>
void AddList(CStatisticsObj& table, std::int32_t category, const List& list) {
    table.AddGroup(&list, category);
    for (const auto& item : list) {
        if constexpr (requires { item.deleted; }) {
            if constexpr (requires { item.size; }) {
                table.AddItem(&list, &item, item.deleted, item.size);
            } else {
                table.AddItem(&list, &item, item.deleted, 0);
            }
        } else {
            table.AddItem(&list, &item, 0, item.size);
        }
    }
}

// The category group is keyed by the map's own address, each app folder by its file list inside
// the map.
void AddAppMap(CStatisticsObj& table, std::int32_t category, const void* categoryKey,
               const std::map<std::string, AppMediaList>& apps) {
    table.AddGroup(categoryKey, category);
    for (const auto& [app, files] : apps) {
        table.AddGroup(&files, category, categoryKey);
        for (const auto& file : files) table.AddItem(&files, &file, 0, file.size);
    }
}

}  // namespace

// Messages and WhatsApp add the records in conversations and chats, one per conversation, not
// every message; Prepare adds nothing.
void AddStepToTable(CStatisticsObj& table, ScanStep step, const ScanResults& results) {
    switch (step) {
    case ScanStep::kPrepare:
        break;
    case ScanStep::kPhotos:
        AddList(table, kCategoryCameraRoll, results.cameraRoll);
        AddList(table, kCategoryPhotoStream, results.photoStream);
        break;
    case ScanStep::kMessages:
        AddList(table, kCategoryMessages, results.conversations);
        break;
    case ScanStep::kAttachments:
        AddList(table, kCategoryMessageAttachments, results.attachments);
        break;
    case ScanStep::kContacts:
        AddList(table, kCategoryContacts, results.contacts);
        break;
    case ScanStep::kCallHistory:
        AddList(table, kCategoryCallHistory, results.calls);
        break;
    case ScanStep::kNotes:
        AddList(table, kCategoryNotes, results.notes);
        break;
    case ScanStep::kAppMedia:
        AddAppMap(table, kCategoryAppPhotos, &results.appPhotos, results.appPhotos);
        AddAppMap(table, kCategoryAppVideos, &results.appVideos, results.appVideos);
        break;
    case ScanStep::kWhatsApp:
        AddList(table, kCategoryWhatsApp, results.chats);
        break;
    case ScanStep::kWhatsAppAttachments:
        AddList(table, kCategoryWhatsAppAttachments, results.whatsAppAttachments);
        break;
    }
}

}  // namespace tarvell
