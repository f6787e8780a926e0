// The export job: writes the checked items of a scan's item table into the
// user's output folder. Files are copied by the engine; conversations,
// chats, contacts, calls and notes become the documents of
// export/export_documents.h. The export window runs one job on its worker
// thread and shows what the job reports; the command line runs it directly.
//
// Thread use: Run() on one worker thread; Stop(), the lock and the counters
// from any thread. Every progress report takes the job lock, so a caller
// that holds the lock (say, while it asks the user whether to stop) pauses
// the job at its next report.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/recovery_engine.h"
#include "engine/records.h"
#include "engine/statistics.h"
#include "export/export_documents.h"

namespace tarvell {

// What the job reads; nothing of it is changed.
struct ExportInputs {
    const CStatisticsObj* table = nullptr;
    const MessageMap* messages = nullptr;
    const WhatsAppMap* whatsApp = nullptr;
    IDravikParse* engine = nullptr;
    std::string deviceName;  // goes into the documents' titles
};

// One finished item.
struct ExportDetailLine {
    std::string path;
    std::string status;  // "Success", or the reason it failed
    bool failed = false;
};

// Told about every report; called on the job's thread with the job lock held.
class ExportObserver {
public:
    virtual ~ExportObserver() = default;
    // `percent` of the item in work, and the counters after this report.
    virtual void OnProgress(std::int32_t percent, const std::string& path, std::int32_t done, std::int32_t failed,
                            std::int32_t total) = 0;
    // An item finished.
    virtual void OnItemDone(const ExportDetailLine& line) = 0;
};

class CExportJob {
public:
    CExportJob(ExportInputs inputs, std::string outputFolder, ExportObserver* observer);
    CExportJob(const CExportJob&) = delete;
    CExportJob& operator=(const CExportJob&) = delete;

    // Loads the five templates from `templateFolder`, stopping at the first
    // that fails. 0, or the system error of that one.
    std::int32_t LoadTemplates(const std::string& templateFolder);

    // Exports every checked, unfiltered item in table order, then writes the
    // table documents and row dumps. 0 when the walk ran through, 2 when it
    // was stopped (the table documents of what was done are still written).
    // `stamp` names this run's folders and documents (RunStamp of now when
    // empty).
    std::int32_t Run(const std::string& stamp = {});

    // Asks the job to stop: every later report answers 2 and the walk ends
    // at the item in work.
    void Stop() { stop_.store(1); }
    bool finished() const { return finished_.load() != 0; }
    std::recursive_mutex& lock() { return lock_; }

    std::int32_t done() const { return done_.load(); }
    std::int32_t failed() const { return failed_.load(); }
    std::int32_t total() const { return total_.load(); }
    const std::string& outputFolder() const { return outputFolder_; }
    const std::string& stamp() const { return documents_.stamp(); }

    // The copy progress callback handed to the engine and the documents;
    // `userData` is the job.
    static std::int32_t ProgressSink(void* userData, std::int32_t percent, std::int32_t errorCode,
                                     const std::string& path);

private:
    std::int32_t ExportItem(const ItemEntry& entry);
    std::int32_t CopyFile(const std::string& source, const std::string& destination);
    std::int32_t Report(std::int32_t percent, std::int32_t errorCode, const std::string& path);

    ExportInputs inputs_;
    std::string outputFolder_;
    ExportObserver* observer_;
    ExportDocuments documents_;
    std::recursive_mutex lock_;
    std::atomic<int> stop_{0};
    std::atomic<int> finished_{0};
    std::atomic<std::int32_t> done_{0};
    std::atomic<std::int32_t> failed_{0};
    std::atomic<std::int32_t> total_{0};
    bool messagesExported_ = false;
};

// The text of an item's result for a detail line: 87 (the source is missing
// or unreadable) in words, anything else as the system's English error text.
std::string ResultText(std::int32_t code);

}  // namespace tarvell
