// Carves the message table of one sms.db in a fresh process and reports the
// process's resident-set high-water mark, so the carver's peak memory is
// measured without the benchmark's own buffers (the whole file, the answer
// key) in the same address space. carve_bench runs it; it can also be run
// by hand:
//
//   carve_once sms.db
//
// Prints one line of key=value pairs (sizes in KiB):
//   hwm_start   high-water mark before anything was opened
//   hwm_end     high-water mark after the carve, the records still held
//   records     rows returned, live and deleted
//   output_kib  resident heap of the returned records (used part of the
//               vector, string bodies as allocated)
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/records.h"
#include "file_layout.h"
#include "sqlite/carve_members.h"

namespace {

// Heap bytes of a string body as the allocator hands them out; short
// strings live inside the object.
std::size_t StringHeap(const std::string& s) {
    return s.capacity() > 15 ? malloc_usable_size(const_cast<char*>(s.data())) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: carve_once SMS_DB\n");
        return 2;
    }
    const auto start = tarvell::bench::ReadMemoryStatus();
    tarvell::CSqliteFile file;
    std::int32_t rc = file.Open(argv[1]);
    if (rc != 0) {
        std::fprintf(stderr, "carve_once: cannot open %s (%d)\n", argv[1], rc);
        return 1;
    }
    std::vector<tarvell::MessageRecord> out;
    rc = tarvell::CarveMessages(file, out);
    const auto end = tarvell::bench::ReadMemoryStatus();
    // The vector's unused tail is never touched, so only its used part is resident.
    std::size_t heap = out.size() * sizeof(tarvell::MessageRecord);
    for (const auto& r : out)
        heap += StringHeap(r.date) + StringHeap(r.handle) + StringHeap(r.contactName) + StringHeap(r.text) +
                StringHeap(r.attachment);
    std::printf("rc=%d hwm_start=%lld hwm_end=%lld rss_end=%lld records=%zu output_kib=%zu\n", rc,
                static_cast<long long>(start.hwmKiB), static_cast<long long>(end.hwmKiB),
                static_cast<long long>(end.rssKiB), out.size(), heap / 1024);
    return rc == 0 ? 0 : 1;
}
