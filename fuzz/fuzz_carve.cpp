// Feeds arbitrary bytes, as a database file, to every table member of the
// carver, to the generic carver and to both row dumps. The readers take a
// path, so each input is written to one private file of this process
// (rewritten every run) and every member opens it afresh, as the carve
// command does with a new CSqliteFile, so no member sees what another learnt.
// The file is tarvell-fuzz-carve-<pid>.db in /dev/shm (else $TMPDIR or
// /tmp); when the fuzzer hangs it still holds the input that hung it.
//
// Besides the sanitizers' memory checks it aborts when the carver breaks the
// promises its callers build on: every row is live (0) or recovered (1);
// every text field is well-formed UTF-8 (the JSON output refuses anything
// else) and, where it was cut at the first zero character, holds none; dates
// are empty or "YYYY-MM-DD hh:mm:ss"; the rows each member's filter drops
// never come out; generic rows have one value per column; the dumps add
// nothing when the database does not open and otherwise end with "\r\n".
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status_codes.h"
#include "platform/utf8.h"
#include "sqlite/carve_driver.h"
#include "sqlite/carve_members.h"
#include "sqlite/generic_carver.h"
#include "sqlite/readers.h"
#include "sqlite/record_decoder.h"
#include "sqlite/row_writer.h"
#include "sqlite/sqlite_file.h"

namespace {

using namespace tarvell;

// Seeds use 512- and 1024-byte pages, so a megabyte is a thousand pages or
// more: plenty for trees, free lists and overflow chains.
constexpr std::size_t kMaxInputBytes = 1u << 20;
// The generic carver reads the schema again for every table; a handful of
// tables covers its paths without the run time growing with the schema.
constexpr std::size_t kMaxGenericTables = 8;
constexpr std::size_t kMaxParsedStatements = 64;

// Names the committed seeds really contain, so the fuzzer starts inside them.
const std::string kWeChatTable = "Chat_1aa88f1d7aab95ef6f25f46053432add";
const std::string kQQTable = "tb_c2cMsg_10001";
const std::string kQQPeer = "10001";
// The WhatsApp message layouts the decoder knows (34 takes the oldest one).
constexpr std::int32_t kWhatsAppColumns[] = {23, 28, 29, 34};

std::string gDatabasePath;
std::string gOutputPath;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "fuzz_carve: invariant broken: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Broken(what);
}

[[noreturn]] void EnvironmentFailure(const char* what, const std::string& path) {
    std::fprintf(stderr, "fuzz_carve: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    std::exit(1);
}

void RemoveWorkFiles() {
    ::unlink(gDatabasePath.c_str());
    ::unlink(gOutputPath.c_str());
}

constexpr std::string_view kWorkPrefix = "tarvell-fuzz-carve-";

// A process that died of a finding never removed its files; the input is
// saved as an artifact by then (or, after a hang, copied out by the fuzz
// script), so files of processes that no longer exist are dropped.
void RemoveFilesOfDeadProcesses(const std::string& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kWorkPrefix, 0) != 0) continue;
        const std::string rest = name.substr(kWorkPrefix.size());
        const std::size_t dot = rest.find('.');
        if (dot == 0 || dot == std::string::npos || rest.find_first_not_of("0123456789") != dot) continue;
        const std::string ext = rest.substr(dot);
        if (ext != ".db" && ext != ".out") continue;
        const long pid = std::strtol(rest.substr(0, dot).c_str(), nullptr, 10);
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) std::filesystem::remove(entry.path(), ec);
    }
}

// A RAM-backed folder when there is one: the file is rewritten every run.
std::string WorkFolder() {
    struct stat st{};
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

void WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) EnvironmentFailure("cannot create", path);
    for (std::size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) EnvironmentFailure("cannot write", path);
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::string ReadWholeFile(const std::string& path) {
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

// ---- field checks ----------------------------------------------------------

void CheckDeleted(std::int32_t deleted) { Check(deleted == 0 || deleted == 1, "deleted is neither 0 nor 1"); }

// Text that went through TextValue: well-formed and cut at the first zero.
void CheckText(const std::string& text, const char* what) {
    if (!platform::IsValidUtf8(text)) Broken(what);
    if (text.find('\0') != std::string::npos) Broken(what);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "%04d-%02d-%02d %02d:%02d:%02d" of the values the readers can give (at
// most 32-bit seconds), or nothing.
void CheckDate(const std::string& date) {
    if (date.empty()) return;
    static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd";
    Check(date.size() == sizeof kShape - 1, "date of the wrong length");
    for (std::size_t i = 0; i < date.size(); ++i) {
        bool ok = kShape[i] == 'd' ? IsDigit(date[i]) : date[i] == kShape[i];
        Check(ok, "date not in YYYY-MM-DD hh:mm:ss form");
    }
}

bool HasControl(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 32) return true;
    return false;
}

// The codes a carve of an opened regular file can end with.
void CheckCode(std::int32_t rc) {
    Check(rc == kOk || rc == kShortRead || rc == kInvalidParameter, "unexpected carve result code");
}

// ---- the members -------------------------------------------------------------

// A new CSqliteFile zero-fills its 8 MiB text scratch; building one for each
// of the thirty-odd member runs of an input made the target forty times
// slower (page faults and mmap churn, not carving). One object is reused and
// put back into the state a new one starts in: the settings and everything a
// run learns. The scratch needs no reset, it is written before it is read.
void ResetState(CSqliteFile& file) {
    file.maxRowId = 0;
    file.maxContactRowId = 0;
    file.waMessageColumns = 28;
    file.callRecordLayout = 0;
    file.expectedColumns = 0;
    file.tableName.clear();
    file.learnedHeaderBytes = 0;
    file.learnedContactHeaderBytes = 0;
    file.genericColumns = 0;
    file.genericTable.clear();
}

bool SameState(const CSqliteFile& a, const CSqliteFile& b) {
    return a.maxRowId == b.maxRowId && a.maxContactRowId == b.maxContactRowId &&
           a.waMessageColumns == b.waMessageColumns && a.callRecordLayout == b.callRecordLayout &&
           a.expectedColumns == b.expectedColumns && a.tableName == b.tableName &&
           a.learnedHeaderBytes == b.learnedHeaderBytes &&
           a.learnedContactHeaderBytes == b.learnedContactHeaderBytes && a.genericColumns == b.genericColumns &&
           a.genericTable == b.genericTable;
}

CSqliteFile& SharedFile() {
    static CSqliteFile file;
    return file;
}

// The shared file, as if new, opened on this run's input.
CSqliteFile* OpenFile() {
    CSqliteFile& file = SharedFile();
    ResetState(file);
    if (file.Open(gDatabasePath) != kOk) Broken("a database that opened once did not open again");
    return &file;
}

void RunSmsMembers() {
    {
        auto file = OpenFile();
        std::vector<MessageRecord> rows;
        CheckCode(CarveMessages(*file, rows));
        for (const auto& r : rows) {
            CheckDeleted(r.deleted);
            CheckText(r.text, "message text not clean UTF-8");
            CheckDate(r.date);
            Check(r.isFromMe == 0 || r.isFromMe == 1, "message from-me flag not 0 or 1");
            // Every intact row raises the file's mark to its row id.
            Check(r.deleted == 1 || static_cast<std::uint32_t>(r.rowId) <= file->maxRowId,
                  "a live message row id above the file's highest");
            // Joined in later by the engine; the carver leaves them empty.
            Check(r.handle.empty() && r.contactName.empty() && r.attachment.empty(),
                  "message carving filled a joined field");
        }
    }
    {
        auto file = OpenFile();
        std::vector<HandleEntry> rows;
        CheckCode(CarveHandles(*file, rows));
        for (const auto& r : rows) {
            CheckDeleted(r.deleted);
            Check(!r.address.empty(), "a handle without address was kept");
            CheckText(r.address, "handle address not clean UTF-8");
        }
    }
    {
        auto file = OpenFile();
        std::vector<AttachmentEntry> rows;
        CheckCode(CarveAttachments(*file, rows));
        for (const auto& r : rows) {
            CheckDeleted(r.deleted);
            Check(!r.fileName.empty(), "an attachment without file name was kept");
            CheckText(r.fileName, "attachment file name not clean UTF-8");
        }
    }
    {
        auto file = OpenFile();
        std::vector<AttachmentLink> rows;
        CheckCode(CarveAttachmentLinks(*file, rows));
        for (const auto& r : rows) CheckDeleted(r.deleted);
    }
}

void RunContactsCallsNotes() {
    {
        auto file = OpenFile();
        std::vector<ContactRecord> rows;
        CheckCode(CarveContacts(*file, rows));
        for (const auto& r : rows) {
            CheckDeleted(r.deleted);
            CheckText(r.name, "contact name not clean UTF-8");
            CheckText(r.email, "contact e-mail not clean UTF-8");
            CheckText(r.address, "contact address not clean UTF-8");
            CheckText(r.social, "contact social profile not clean UTF-8");
            CheckText(r.url, "contact URL not clean UTF-8");
            CheckText(r.phone, "contact phone not clean UTF-8");
            CheckText(r.company, "contact company not clean UTF-8");
            Check(!HasControl(r.phone), "a contact phone with a control character was kept");
        }
    }
    for (std::int32_t layout : {0, 1}) {
        auto file = OpenFile();
        file->callRecordLayout = layout;
        std::vector<CallRecord> rows;
        CheckCode(CarveCalls(*file, rows));
        for (const auto& r : rows) {
            CheckDeleted(r.deleted);
            Check(!r.phone.empty() && !r.date.empty(), "a call without phone or date was kept");
            CheckText(r.phone, "call phone not clean UTF-8");
            CheckText(r.name, "call name not clean UTF-8");
            CheckDate(r.date);
            Check(r.direction == 0 || r.direction == 1, "call direction not 0 or 1");
            if (layout == 0) Check(!HasControl(r.phone), "a call phone with a control character was kept");
        }
    }
    {
        auto file = OpenFile();
        std::vector<NoteRecord> rows;
        CheckCode(CarveNoteBodies(*file, rows));
        for (const auto& r : rows) {
            CheckDeleted(r.deleted);
            CheckText(r.content, "note body not clean UTF-8");
            Check(r.date.empty() && r.title.empty(), "a note body filled date or title");
        }
    }
    {
        auto file = OpenFile();
        std::vector<NoteRecord> rows;
        CheckCode(CarveNotes(*file, rows));
        for (const auto& r : rows) {
            CheckDeleted(r.deleted);
            CheckText(r.title, "note title not clean UTF-8");
            CheckDate(r.date);
            Check(r.content.empty(), "a note row filled the content");
        }
    }
}

void CheckChatMessages(const std::vector<ChatMessage>& rows) {
    for (const auto& r : rows) {
        CheckDeleted(r.deleted);
        Check(!r.text.empty(), "an empty chat message was kept");
        CheckText(r.text, "chat message text not clean UTF-8");
        CheckDate(r.date);
        Check(r.isFromMe == 0 || r.isFromMe == 1, "chat from-me flag not 0 or 1");
        Check(r.sender.empty() && r.extra.empty(), "chat carving filled sender or extra");
    }
}

void RunChatMembers() {
    for (std::int32_t columns : kWhatsAppColumns) {
        {
            auto file = OpenFile();
            file->waMessageColumns = columns;
            std::vector<WhatsAppMessage> rows;
            CheckCode(CarveWhatsAppMessages(*file, rows));
            for (const auto& r : rows) {
                CheckDeleted(r.deleted);
                CheckText(r.text, "WhatsApp text not clean UTF-8");
                CheckDate(r.date);
                Check(r.isFromMe == 0 || r.isFromMe == 1, "WhatsApp from-me flag not 0 or 1");
                Check(r.senderName.empty() && r.senderNumber.empty() && r.conversationName.empty() &&
                          r.conversationIdentifier.empty() && r.chatTitle.empty() && r.extraText.empty(),
                      "WhatsApp carving filled a joined field");
            }
        }
        // Sessions and members switch their layout at 28 columns; both sides.
        if (columns != 23 && columns != 28) continue;
        {
            auto file = OpenFile();
            file->waMessageColumns = columns;
            std::vector<ChatSessionEntry> rows;
            CheckCode(CarveWhatsAppSessions(*file, rows));
            for (const auto& r : rows) {
                CheckDeleted(r.deleted);
                CheckText(r.contactIdentifier, "session identifier not clean UTF-8");
                CheckText(r.partnerName, "session partner not clean UTF-8");
                Check(r.contactIdentifier.find('@') == std::string::npos, "session identifier kept its '@'");
            }
        }
        {
            auto file = OpenFile();
            file->waMessageColumns = columns;
            std::vector<GroupMemberEntry> rows;
            CheckCode(CarveWhatsAppGroupMembers(*file, rows));
            for (const auto& r : rows) {
                CheckDeleted(r.deleted);
                CheckText(r.memberName, "member name not clean UTF-8");
                CheckText(r.memberIdentifier, "member identifier not clean UTF-8");
                Check(r.memberIdentifier.find('@') == std::string::npos, "member identifier kept its '@'");
            }
        }
    }
    for (bool freePages : {true, false}) {
        auto file = OpenFile();
        std::vector<ChatMessage> rows;
        CheckCode(CarveWeChatMessages(*file, kWeChatTable, freePages, rows));
        CheckChatMessages(rows);
    }
    {
        auto file = OpenFile();
        std::vector<FriendEntry> rows;
        CheckCode(CarveWeChatFriends(*file, rows));
        for (const auto& r : rows) {
            CheckDeleted(r.deleted);
            CheckText(r.userName, "friend user name not clean UTF-8");
            CheckText(r.nickName, "friend nickname not clean UTF-8");
        }
    }
    {
        auto file = OpenFile();
        std::vector<QQConversationEntry> rows;
        CheckCode(CarveQQConversations(*file, rows));
        for (const auto& r : rows) {
            CheckDeleted(r.deleted);
            CheckText(r.tableName, "QQ table name not clean UTF-8");
            CheckText(r.peerId, "QQ peer not clean UTF-8");
            Check(r.peerId.size() <= r.tableName.size() &&
                      r.tableName.compare(r.tableName.size() - r.peerId.size(), r.peerId.size(), r.peerId) == 0,
                  "QQ peer is not the end of its table name");
        }
    }
    {
        auto file = OpenFile();
        std::vector<ChatMessage> rows;
        CheckCode(CarveQQMessages(*file, kQQTable, kQQPeer, rows));
        CheckChatMessages(rows);
    }
}

// ---- schema and generic carver -----------------------------------------------

bool IsLowerHex(const std::string& text) {
    if (text.size() % 2 != 0) return false;
    for (char c : text)
        if (!IsDigit(c) && !(c >= 'a' && c <= 'f')) return false;
    return true;
}

void RunGeneric() {
    std::vector<SchemaEntry> schema;
    {
        auto file = OpenFile();
        CheckCode(ReadSchema(*file, schema));
    }
    std::vector<std::string> tables;
    for (std::size_t i = 0; i < schema.size(); ++i) {
        const SchemaEntry& e = schema[i];
        CheckText(e.type, "schema type not clean UTF-8");
        CheckText(e.name, "schema name not clean UTF-8");
        CheckText(e.tableName, "schema table name not clean UTF-8");
        CheckText(e.sql, "schema sql not clean UTF-8");
        if (i < kMaxParsedStatements) {
            auto shape = ParseCreateTable(e.sql);
            if (shape) {
                Check(!shape->columns.empty(), "a parsed table without columns");
                Check(shape->rowIdAlias < static_cast<int>(shape->columns.size()), "row-id alias past the columns");
                for (const auto& c : shape->columns) Check(!c.empty(), "an empty column name");
            }
        }
        if (e.type == "table" && tables.size() < kMaxGenericTables) tables.push_back(e.name);
    }

    for (const std::string& table : tables) {
        auto file = OpenFile();
        TableShape shape;
        std::vector<GenericRow> rows;
        std::int32_t rc = CarveGeneric(*file, table, shape, rows);
        CheckCode(rc);
        Check(file->genericColumns == 0 && file->genericTable.empty(), "generic settings left on the file");
        if (rows.empty()) continue;
        Check(!shape.columns.empty(), "rows without columns");
        for (const auto& row : rows) {
            CheckDeleted(row.deleted);
            // Live rows only come from intact cells, which carry their row id.
            Check(row.deleted == 1 || row.rowId.has_value(), "a live generic row without row id");
            Check(row.values.size() == shape.columns.size(), "generic row of the wrong width");
            for (const auto& v : row.values) {
                if (v.kind == GenericValue::Kind::kText)
                    Check(platform::IsValidUtf8(v.text), "generic text not well-formed UTF-8");
                else if (v.kind == GenericValue::Kind::kBlob)
                    Check(IsLowerHex(v.text), "generic blob not lowercase hex");
                else
                    Check(v.text.empty(), "a number or NULL with text");
            }
        }
    }
}

// ---- the dumps ---------------------------------------------------------------

// Their lines are raw bytes of the database (no UTF-8 promise), but every
// line ends "\r\n", so the output as a whole does.
void CheckDump(const std::string& output) {
    if (output.empty()) return;
    Check(output.size() >= 3 && output.compare(output.size() - 2, 2, "\r\n") == 0, "dump does not end with CRLF");
    Check(IsDigit(output[0]) || output[0] == '-', "dump does not start with a row id");
}

void TruncateOutput() { WriteWholeFile(gOutputPath, nullptr, 0); }

// Counts what the carving driver hands a dump for `table`, checking the
// rows' form on the way.
class CountingSink final : public RowSink {
public:
    explicit CountingSink(bool assemblesOverflow) : assemblesOverflow_(assemblesOverflow) {}
    bool AssemblesOverflow() const override { return assemblesOverflow_; }
    void Row(CSqliteFile&, const RowInput& row) override {
        CheckDeleted(row.deleted);
        Check(row.form == RowForm::kIntactCell || row.deleted == 1, "a carving candidate handed over as live");
        Check(!row.bytes.empty(), "an empty row handed over");
        ++rows;
    }
    std::size_t rows = 0;

private:
    bool assemblesOverflow_;
};

// Each dump builds its own CSqliteFile, whose 8 MiB scratch costs more than
// all the carving of a small input. The rows a dump is handed do not depend
// on what it does with them, so a table the driver hands nothing is skipped:
// the dump would only repeat this walk and write nothing.
bool DriverHandsRows(const std::string& table, bool assemblesOverflow) {
    CountingSink sink(assemblesOverflow);
    CheckCode(CarveTable(*OpenFile(), table, sink));
    return sink.rows != 0;
}

void RunDumps() {
    RowWriterOptions options;
    options.now = 1398951910;  // fixed, so a run is reproducible
    if (DriverHandsRows("message", true)) {
        TruncateOutput();
        CheckCode(WriteMessageRows(gDatabasePath, gOutputPath, 1000, options));
        CheckDump(ReadWholeFile(gOutputPath));
    }
    if (DriverHandsRows("ABPersonFullTextSearch_content", false)) {
        TruncateOutput();
        CheckCode(WriteContactRows(gDatabasePath, gOutputPath, 1000));
        CheckDump(ReadWholeFile(gOutputPath));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Dates are local times; one zone makes every run repeat exactly.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const std::string folder = WorkFolder();
    RemoveFilesOfDeadProcesses(folder);
    std::string base = folder + "/" + std::string(kWorkPrefix) + std::to_string(::getpid());
    gDatabasePath = base + ".db";
    gOutputPath = base + ".out";
    std::atexit(RemoveWorkFiles);
    // The reset must give what the constructor gives, or members would run
    // with settings no caller uses.
    CSqliteFile fresh;
    ResetState(SharedFile());
    if (!SameState(fresh, SharedFile())) Broken("ResetState no longer matches a new CSqliteFile");
    return 0;
}

// The category readers over the same file, given as both database and
// address book. Each builds its own CSqliteFile (an 8 MiB scratch each), so
// they run on one input in sixteen, chosen by a hash of the input so a
// finding replays.
void RunReaders(const std::uint8_t* data, std::size_t size) {
    // A hash of the whole input: single bytes of database files are mostly 0.
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    if ((hash & 15) != 0) return;
    MessageMap messages;
    std::uint64_t maxRowId = 0;
    (void)ReadMessages(gDatabasePath, gDatabasePath, ProgressSlice{}, messages, maxRowId);
    for (const auto& [handle, list] : messages)
        for (const auto& m : list) {
            CheckDeleted(m.deleted);
            CheckText(m.text, "message text");
            CheckText(m.contactName, "contact name");
            Check(m.handleId == handle, "message filed under another handle");
        }
    ContactList contacts;
    (void)ReadContacts(gDatabasePath, contacts, maxRowId);
    for (const auto& c : contacts) {
        CheckText(c.name, "contact name");
        Check(!c.name.empty(), "contact without a name");
    }
    CallList calls;
    (void)ReadCalls(gDatabasePath, gDatabasePath, calls);
    NoteList notes;
    (void)ReadNotes(gDatabasePath, notes);
    for (const auto& n : notes) Check(!n.title.empty() || !n.content.empty(), "empty note kept");
    WhatsAppMap chats;
    (void)ReadWhatsApp(gDatabasePath, chats);
    for (const auto& [key, list] : chats)
        for (const auto& m : list) Check(!m.text.empty() && m.chatKey == key, "WhatsApp message misfiled or empty");
    std::map<std::string, std::vector<ChatMessage>> qq, wechat;
    (void)ReadQQ(gDatabasePath, qq);
    (void)ReadWeChat(gDatabasePath, wechat);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInputBytes) return -1;  // keep such inputs out of the corpus
    WriteWholeFile(gDatabasePath, data, size);

    CSqliteFile& probe = SharedFile();
    std::int32_t open = probe.Open(gDatabasePath);
    if (open != kOk) {
        Check(open == kInvalidParameter, "unexpected open result code");
        // Not a database: both dumps give the open error and write nothing.
        // Each dump allocates its own 8 MiB scratch, so this is checked on
        // inputs shorter than a page only (the short header read is the
        // case of interest); longer ones are rejected cheaply.
        if (size >= 512) return 0;
        TruncateOutput();
        Check(WriteMessageRows(gDatabasePath, gOutputPath, 1) == open, "message dump hid the open error");
        Check(WriteContactRows(gDatabasePath, gOutputPath, 1) == open, "contact dump hid the open error");
        Check(ReadWholeFile(gOutputPath).empty(), "a dump wrote rows of a file that is no database");
        return 0;
    }
    Check(probe.pageSize >= 512 && probe.pageSize <= 65536 && (probe.pageSize & (probe.pageSize - 1)) == 0,
          "opened with an impossible page size");

    RunSmsMembers();
    RunContactsCallsNotes();
    RunChatMembers();
    RunGeneric();
    RunDumps();
    RunReaders(data, size);
    return 0;
}
