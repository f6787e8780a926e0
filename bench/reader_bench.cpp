// The message reader on a phone-sized sms.db and address book: what
// ReadMessages (four carves of the sms.db, one of the address book, the
// handle, attachment and contact-name joins, the date sort and the grouping
// by handle) costs beside carving the message table alone, and where the
// difference goes. The pieces the reader is made of are public and are timed
// one by one on the same files; what is left of the reader's time once they
// are taken away is its own glue (the joins' maps and the per-row copies).
// The joins are also checked: every message must carry its handle's address
// and the name of the first contact holding it. (carve_bench's sms.db has no
// attachment rows, so the two attachment carves walk empty tables and the
// free list, and the attachment join has nothing to join.)
//
// Every timing runs in a fresh process (this program again, with --child):
// the reader frees and allocates hundreds of thousands of strings, and how
// fast malloc serves them depends on what the heap went through before, so
// carve and reader each start from the same clean heap, as in a first scan.
//
//   reader_bench [--dir DIR] [--sms-dir DIR] [--reps N] [--json FILE]
//   reader_bench --child carve|read|pieces SMS_DB ADDRESS_BOOK
//
// The sms.db is carve_bench's (SMS-DIR, by default DIR/../carve_bench, made
// there when missing); DIR holds the generated address book. --child runs one
// measurement and prints it as key=value pairs; it is also the command to
// put under perf or callgrind.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench_util.h"
#include "engine/progress.h"
#include "engine/records.h"
#include "file_layout.h"
#include "sqlite/carve_members.h"
#include "sqlite/reader_util.h"
#include "sqlite/readers.h"
#include "sqlite/substring_index.h"
#include "synthetic_contacts.h"
#include "synthetic_sms.h"

namespace tb = tarvell::bench;
using Clock = std::chrono::steady_clock;

namespace {

using tarvell::bench::CpuMs;
using tarvell::bench::Warm;

struct Options {
    std::string dir = "reader_bench_data";
    std::string smsDir;
    int reps = 7;
    std::string json;
};

// Times one piece of work; prints "name_wall=... name_cpu=..." when done.
class Stopwatch {
public:
    explicit Stopwatch(const char* name) : name_(name), c0_(CpuMs()), w0_(Clock::now()) {}
    ~Stopwatch() {
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - w0_).count();
        std::printf("%s_wall=%.3f %s_cpu=%.3f\n", name_, wall, name_, CpuMs() - c0_);
    }
    Stopwatch(const Stopwatch&) = delete;
    Stopwatch& operator=(const Stopwatch&) = delete;

private:
    const char* name_;
    double c0_;
    Clock::time_point w0_;
};

// One measurement in this fresh process.
int Child(const std::string& what, const std::string& smsPath, const std::string& abPath) {
    if (what == "carve") {
        // The message table alone, as carve_bench times it.
        std::vector<tarvell::MessageRecord> rows;
        std::int32_t rc = 0;
        {
            Stopwatch w("carve");
            tarvell::CSqliteFile file;
            rc = file.Open(smsPath);
            if (rc == 0) rc = tarvell::CarveMessages(file, rows);
        }
        std::printf("rc=%d rows=%zu\n", rc, rows.size());
        return rc == 0 ? 0 : 1;
    }
    if (what == "read") {
        // The whole reader; the map is freed outside the timing, as the
        // carve's rows are.
        tarvell::MessageMap map;
        std::uint64_t maxRowId = 0;
        std::int32_t rc = 0;
        {
            Stopwatch w("read");
            rc = tarvell::ReadMessages(smsPath, abPath, tarvell::ProgressSlice{}, map, maxRowId);
        }
        std::printf("rc=%d groups=%zu\n", rc, map.size());
        return rc == 0 ? 0 : 1;
    }
    if (what != "pieces") return 2;
    // The reader's pieces in the reader's order, on one file object as the
    // reader has them.
    std::vector<tarvell::MessageRecord> rows;
    std::vector<tarvell::HandleEntry> handleRows;
    std::vector<tarvell::AttachmentEntry> attachmentRows;
    std::vector<tarvell::AttachmentLink> linkRows;
    std::vector<tarvell::ContactRecord> contactRows;
    {
        tarvell::CSqliteFile file;
        {
            Stopwatch w("carve");
            if (file.Open(smsPath) != 0 || tarvell::CarveMessages(file, rows) != 0) return 1;
        }
        {
            Stopwatch w("handles");
            (void)tarvell::CarveHandles(file, handleRows);
        }
        {
            Stopwatch w("attachments");
            (void)tarvell::CarveAttachments(file, attachmentRows);
        }
        {
            Stopwatch w("links");
            (void)tarvell::CarveAttachmentLinks(file, linkRows);
        }
        {
            Stopwatch w("contacts");
            if (file.Open(abPath) != 0) return 1;
            (void)tarvell::CarveContacts(file, contactRows);
        }
    }
    // The rows as the sort meets them: addresses and names filled in (not
    // timed: this is the bench's own join, only to give the sort its input).
    std::unordered_map<std::int32_t, std::string_view> addressOf;
    for (const auto& h : handleRows)
        if (h.rowId != 0) addressOf.emplace(h.rowId, h.address);
    std::unordered_map<std::string_view, std::size_t> addressIndex;
    std::vector<std::string_view> distinct;
    for (auto& m : rows) {
        auto it = addressOf.find(m.handleId);
        if (it == addressOf.end()) continue;
        m.handle = it->second;
        if (addressIndex.emplace(m.handle, distinct.size()).second) distinct.push_back(m.handle);
    }
    std::vector<std::size_t> first;
    {
        Stopwatch w("names");
        first = tarvell::reader_util::FirstContactByPhone(contactRows, distinct);
    }
    std::size_t named = 0;
    for (auto& m : rows) {
        if (m.handle.empty()) continue;
        const std::size_t c = first[addressIndex.at(m.handle)];
        if (c != tarvell::kNoText) m.contactName = contactRows[c].name, ++named;
    }
    {
        Stopwatch w("sort");
        tarvell::reader_util::StableSortByDate(rows);
    }
    tarvell::MessageMap grouped;
    {
        Stopwatch w("group");
        for (auto& m : rows) grouped[m.handleId].push_back(std::move(m));
    }
    std::printf("rc=0 rows=%zu handles=%zu attachments=%zu links=%zu contacts=%zu addresses=%zu named=%zu\n",
                rows.size(), handleRows.size(), attachmentRows.size(), linkRows.size(), contactRows.size(),
                distinct.size(), named);
    return 0;
}

// Runs this program with --child and collects its key=value output.
std::unordered_map<std::string, double> RunChild(const std::string& self, const std::string& what,
                                                 const std::string& sms, const std::string& ab) {
    std::unordered_map<std::string, double> values;
    int fds[2];
    if (::pipe(fds) != 0) return values;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(self.c_str(), self.c_str(), "--child", what.c_str(), sms.c_str(), ab.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(fds[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::istringstream in(text);
    for (std::string item; in >> item;) {
        const auto eq = item.find('=');
        if (eq != std::string::npos) values[item.substr(0, eq)] = std::atof(item.c_str() + eq + 1);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) values["failed"] = 1;
    return values;
}

// The runs of one piece across repetitions.
struct Series {
    std::vector<double> wall, cpu;
    void Add(const std::unordered_map<std::string, double>& v, const std::string& name) {
        auto w = v.find(name + "_wall"), c = v.find(name + "_cpu");
        if (w != v.end()) wall.push_back(w->second);
        if (c != v.end()) cpu.push_back(c->second);
    }
    double WallMs() const { return tb::Median(wall); }
    double CpuMs() const { return tb::Median(cpu); }
};

struct Check {
    std::size_t rows = 0, carvedRows = 0, groups = 0, withHandle = 0, named = 0, expectedNamed = 0;
    std::size_t handleWrong = 0, nameWrong = 0, outOfOrder = 0;
    std::size_t contacts = 0, addresses = 0, handles = 0, attachments = 0, links = 0;
    std::vector<std::string> examples;  // wrong names, one per handle, the first few
    std::set<std::size_t> exampleHandles;
};

// Every row of the reader's answer against the plans.
void Verify(const tarvell::MessageMap& map, const tb::ContactPlan& contacts, Check& c) {
    for (const auto& [handleId, list] : map) {
        ++c.groups;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const tarvell::MessageRecord& m = list[i];
            ++c.rows;
            if (i > 0 && tarvell::reader_util::LessIgnoringCase(m.date, list[i - 1].date)) ++c.outOfOrder;
            if (m.handleId < 1 || static_cast<std::size_t>(m.handleId) > contacts.handles) continue;
            const auto h = static_cast<std::size_t>(m.handleId);
            ++c.withHandle;
            if (m.handle != tb::HandleAddress(h)) {
                ++c.handleWrong;
                continue;
            }
            const std::string want = contacts.ExpectedName(h);
            if (!m.contactName.empty()) ++c.named;
            if (!want.empty()) ++c.expectedNamed;
            if (m.contactName != want) {
                ++c.nameWrong;
                if (c.examples.size() < 5 && c.exampleHandles.insert(h).second)
                    c.examples.push_back("handle " + std::to_string(h) + " " + m.handle + ": got \"" + m.contactName +
                                         "\", expected \"" + want + "\"");
            }
        }
    }
}

std::string Json(const std::vector<std::pair<std::string, double>>& fields, const std::string& data) {
    std::ostringstream s;
    s.precision(12);
    s << "{\n  \"data\": \"" << data << "\",\n";
    for (std::size_t i = 0; i < fields.size(); ++i)
        s << "  \"" << fields[i].first << "\": " << fields[i].second << (i + 1 < fields.size() ? ",\n" : "\n");
    s << "}\n";
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child") return Child(argv[2], argv[3], argv[4]);
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--dir") opt.dir = next();
        else if (a == "--sms-dir") opt.smsDir = next();
        else if (a == "--reps") opt.reps = std::max(1, std::atoi(next().c_str()));
        else if (a == "--json") opt.json = next();
        else {
            std::fprintf(stderr, "usage: reader_bench [--dir DIR] [--sms-dir DIR] [--reps N] [--json FILE]\n"
                                 "       reader_bench --child carve|read|pieces SMS_DB ADDRESS_BOOK\n");
            return 2;
        }
    }
    if (opt.smsDir.empty()) opt.smsDir = (std::filesystem::path(opt.dir).parent_path() / "carve_bench").string();
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();

    // The same sms.db carve_bench measures, and the address book naming it.
    const tb::SmsPlan sms = tb::PlanSms(tb::SmsParams{});
    const tb::ContactPlan book = tb::PlanContacts(tb::ContactParams{}, sms);
    const std::string smsPath = opt.smsDir + "/sms_200k.db";
    const std::string abPath = opt.dir + "/AddressBook_20k.sqlitedb";
    {
        auto t0 = Clock::now();
        if (tb::EnsureSmsDatabase(sms, smsPath))
            std::printf("generated %s in %.1f s\n", smsPath.c_str(), std::chrono::duration<double>(Clock::now() - t0).count());
        else
            std::printf("using cached %s\n", smsPath.c_str());
        t0 = Clock::now();
        if (tb::EnsureAddressBook(book, abPath))
            std::printf("generated %s in %.1f s\n", abPath.c_str(), std::chrono::duration<double>(Clock::now() - t0).count());
        else
            std::printf("using cached %s\n", abPath.c_str());
    }
    std::printf("address book: %zu contacts (%zu deleted); %zu of %zu handles named by a contact, %zu of them by two\n",
                book.contacts.size(), book.params.deletions, book.namedHandles, book.handles, book.sharedHandles);

    // The joins, checked once on the reader's own answer.
    Check check;
    {
        tarvell::MessageMap map;
        std::uint64_t maxRowId = 0;
        if (tarvell::ReadMessages(smsPath, abPath, tarvell::ProgressSlice{}, map, maxRowId) != 0) {
            std::fprintf(stderr, "reader_bench: ReadMessages failed\n");
            return 1;
        }
        Verify(map, book, check);
    }

    // Carve and reader alternate which goes first, so a slow spell of the
    // machine does not always land on the same one.
    Series carve, read, pieceCarve, handles, attachments, links, contacts, names, sort, group;
    std::unordered_map<std::string, double> facts;
    for (int r = 0; r < opt.reps; ++r) {
        Warm(smsPath);
        Warm(abPath);
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == (r % 2 == 0)) {
                auto v = RunChild(self, "carve", smsPath, abPath);
                if (v.count("failed")) return std::fprintf(stderr, "reader_bench: carve child failed\n"), 1;
                carve.Add(v, "carve");
                check.carvedRows = static_cast<std::size_t>(v["rows"]);
            } else {
                auto v = RunChild(self, "read", smsPath, abPath);
                if (v.count("failed")) return std::fprintf(stderr, "reader_bench: read child failed\n"), 1;
                read.Add(v, "read");
            }
        }
        auto v = RunChild(self, "pieces", smsPath, abPath);
        if (v.count("failed")) return std::fprintf(stderr, "reader_bench: pieces child failed\n"), 1;
        pieceCarve.Add(v, "carve");
        handles.Add(v, "handles");
        attachments.Add(v, "attachments");
        links.Add(v, "links");
        contacts.Add(v, "contacts");
        names.Add(v, "names");
        sort.Add(v, "sort");
        group.Add(v, "group");
        facts = v;
    }

    const Series* pieces[] = {&handles, &attachments, &links, &contacts, &names, &sort, &group};
    double parts = 0, partsCpu = 0;
    for (const Series* p : pieces) parts += p->WallMs(), partsCpu += p->CpuMs();
    const double extra = read.WallMs() - carve.WallMs();
    const double extraCpu = read.CpuMs() - carve.CpuMs();
    const double ratio = read.WallMs() / carve.WallMs();
    const double ratioCpu = read.CpuMs() / carve.CpuMs();
    // Each repetition's reader against the carve run beside it: steadier
    // than the ratio of the medians when the machine's load drifts.
    std::vector<double> paired;
    for (std::size_t i = 0; i < read.cpu.size() && i < carve.cpu.size(); ++i) paired.push_back(read.cpu[i] / carve.cpu[i]);
    const double ratioPaired = tb::Median(paired);
    const double goal = 1.25;

    auto runs = [](const char* name, const Series& t) {
        std::printf("  %-34s wall:", name);
        for (double v : t.wall) std::printf(" %.1f", v);
        std::printf("\n  %-34s  cpu:", "");
        for (double v : t.cpu) std::printf(" %.1f", v);
        std::printf("\n");
    };
    std::printf("\nruns (ms), each in a fresh process\n");
    runs("CarveMessages", carve);
    runs("ReadMessages", read);
    runs("pieces: CarveMessages", pieceCarve);
    runs("pieces: CarveHandles", handles);
    runs("pieces: CarveAttachments", attachments);
    runs("pieces: CarveAttachmentLinks", links);
    runs("pieces: open + CarveContacts", contacts);
    runs("pieces: FirstContactByPhone", names);
    runs("pieces: StableSortByDate", sort);
    runs("pieces: group by handle", group);

    std::printf("\nmessage rows %zu (reader returned %zu in %zu conversations); handle rows %.0f, attachment rows %.0f, "
                "links %.0f; contacts carved %.0f; distinct addresses %.0f\n",
                check.carvedRows, check.rows, check.groups, facts["handles"], facts["attachments"], facts["links"],
                facts["contacts"], facts["addresses"]);
    const bool joinsRight = check.handleWrong == 0 && check.nameWrong == 0 && check.outOfOrder == 0 &&
                            check.rows == check.carvedRows;
    std::printf("joins: %zu rows with a known handle; named by a contact: %zu by the reader, %zu by the key (%.1f%%); "
                "wrong address %zu, wrong name %zu; rows out of date order %zu%s\n",
                check.withHandle, check.named, check.expectedNamed,
                check.withHandle ? 100.0 * static_cast<double>(check.expectedNamed) / static_cast<double>(check.withHandle) : 0,
                check.handleWrong, check.nameWrong, check.outOfOrder, joinsRight ? "" : "  JOIN CHECK FAILED");
    for (const auto& e : check.examples) std::printf("  e.g. %s\n", e.c_str());

    const double smsMiB = static_cast<double>(std::filesystem::file_size(smsPath)) / 1048576.0;
    const double abMiB = static_cast<double>(std::filesystem::file_size(abPath)) / 1048576.0;
    const double base = carve.CpuMs();
    auto line = [base](const char* what, double wall, double cpu) {
        std::printf("  %-44s %9.1f ms %9.1f ms  %6.1f%%\n", what, wall, cpu, 100.0 * cpu / base);
    };
    std::printf("\n== reader benchmark: ReadMessages on a %.1f MiB sms.db and a %.1f MiB address book (medians of %d)\n",
                smsMiB, abMiB, opt.reps);
    std::printf("  %-44s %12s %12s  %s\n", "", "wall", "CPU", "of carve CPU");
    line("CarveMessages alone (open + carve)", carve.WallMs(), carve.CpuMs());
    line("ReadMessages", read.WallMs(), read.CpuMs());
    std::printf("  %-44s %11.2fx %11.2fx   (goal <= %.2fx)%s\n", "ratio ReadMessages / CarveMessages", ratio, ratioCpu,
                goal, std::min({ratio, ratioCpu, ratioPaired}) > goal ? "  ABOVE GOAL" : "");
    std::printf("  %-44s %24.2fx   (median of each repetition's own ratio)\n", "ratio, CPU, paired by repetition",
                ratioPaired);
    line("extra over carving message alone", extra, extraCpu);
    std::printf("  where the extra goes, each piece timed alone in the reader's order:\n");
    line("  CarveHandles", handles.WallMs(), handles.CpuMs());
    line("  CarveAttachments", attachments.WallMs(), attachments.CpuMs());
    line("  CarveAttachmentLinks", links.WallMs(), links.CpuMs());
    line("  open address book + CarveContacts", contacts.WallMs(), contacts.CpuMs());
    line("  contact names (FirstContactByPhone)", names.WallMs(), names.CpuMs());
    line("  StableSortByDate", sort.WallMs(), sort.CpuMs());
    line("  group by handle into the MessageMap", group.WallMs(), group.CpuMs());
    line("  rest: joins' maps and per-row copies", extra - parts, extraCpu - partsCpu);

    if (!opt.json.empty()) {
        std::vector<std::pair<std::string, double>> f{
            {"sms_file_bytes", smsMiB * 1048576.0},
            {"addressbook_file_bytes", abMiB * 1048576.0},
            {"carve_ms_median", carve.WallMs()},
            {"read_ms_median", read.WallMs()},
            {"carve_cpu_ms_median", carve.CpuMs()},
            {"read_cpu_ms_median", read.CpuMs()},
            {"ratio_read_over_carve", ratio},
            {"ratio_cpu", ratioCpu},
            {"ratio_cpu_paired", ratioPaired},
            {"handles_cpu_ms", handles.CpuMs()},
            {"attachments_cpu_ms", attachments.CpuMs()},
            {"links_cpu_ms", links.CpuMs()},
            {"contacts_cpu_ms", contacts.CpuMs()},
            {"names_cpu_ms", names.CpuMs()},
            {"sort_cpu_ms", sort.CpuMs()},
            {"group_cpu_ms", group.CpuMs()},
            {"rest_cpu_ms", extraCpu - partsCpu},
            {"rows", static_cast<double>(check.rows)},
            {"rows_with_handle", static_cast<double>(check.withHandle)},
            {"rows_named", static_cast<double>(check.named)},
            {"rows_named_expected", static_cast<double>(check.expectedNamed)},
            {"wrong_address", static_cast<double>(check.handleWrong)},
            {"wrong_name", static_cast<double>(check.nameWrong)},
            {"out_of_order", static_cast<double>(check.outOfOrder)},
            {"contacts_carved", facts["contacts"]},
            {"distinct_addresses", facts["addresses"]},
        };
        std::ofstream(opt.json) << Json(f, sms.Describe() + "; " + book.Describe());
    }
    return 0;
}
