// `tarvell carve`: the rows of one table of an SQLite file, live and deleted,
// through the same carving the scan uses; and the row dumps of messages and
// contacts.
#include <algorithm>
#include <cctype>
#include <functional>
#include <iostream>

#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/record_json.h"
#include "platform/filesystem.h"
#include "platform/status_codes.h"
#include "platform/utf8.h"
#include "sqlite/carve_members.h"
#include "sqlite/generic_carver.h"
#include "sqlite/row_writer.h"

namespace tarvell::cli {

// Rows of the helper tables, for `carve` only.
Json ToJson(const HandleEntry& r) { return {{"deleted", r.deleted}, {"row_id", r.rowId}, {"address", r.address}}; }
// The keys each ToJson overload emits become the table's columns, because Collect reads them off a
// default-built record; a key added to an overload therefore also adds a column to text and CSV
// output.
Json ToJson(const AttachmentEntry& r) {
    return {{"deleted", r.deleted}, {"row_id", r.rowId}, {"file_name", r.fileName}};
}
Json ToJson(const AttachmentLink& r) {
    return {{"deleted", r.deleted}, {"message_row_id", r.messageRowId}, {"attachment_row_id", r.attachmentRowId}};
}
Json ToJson(const ChatSessionEntry& r) {
    return {{"deleted", r.deleted}, {"session_key", r.sessionKey}, {"contact_identifier", r.contactIdentifier},
            {"partner_name", r.partnerName}};
}
Json ToJson(const GroupMemberEntry& r) {
    return {{"deleted", r.deleted}, {"row_id", r.rowId}, {"session_key", r.sessionKey},
            {"member_name", r.memberName}, {"member_identifier", r.memberIdentifier}};
}
Json ToJson(const FriendEntry& r) {
    return {{"deleted", r.deleted}, {"user_name", r.userName}, {"nick_name", r.nickName}, {"type", r.type}};
}
Json ToJson(const QQConversationEntry& r) {
    return {{"deleted", r.deleted}, {"table_name", r.tableName}, {"peer_id", r.peerId}};
}


namespace {

// Shared by the typed and generic paths; PrintRows looks every field up by name in every row, so a
// row lacking a field prints an empty cell rather than shifting later columns.
struct Table {
    std::vector<std::string> fields;
    std::vector<Json> rows;  // objects with `fields` as keys, in order
};

// Headers come from ToJson of a value-initialised Record, so they are filled even when the carve
// yields no rows. The carve's status is returned only after its rows are kept, which lets RunCarve
// list what a damaged file gave before it stopped.
template <typename Record>
std::int32_t Collect(std::function<std::int32_t(std::vector<Record>&)> carve, Table& table) {
    std::vector<Record> records;
    std::int32_t rc = carve(records);
    const Json sample = ToJson(Record{});
    for (auto it = sample.begin(); it != sample.end(); ++it) table.fields.push_back(it.key());
    for (const auto& r : records) table.rows.push_back(ToJson(r));
    return rc;
}

// Fallback for tables without a typed carver: columns are "deleted", "row_id", then those
// CarveGeneric reports in the shape. Each row is read for exactly shape.columns.size() values, so
// every row's values must be at least that long.
std::int32_t CollectGeneric(CSqliteFile& file, const std::string& name, Table& table) {
    TableShape shape;
    std::vector<GenericRow> rows;
    std::int32_t rc = CarveGeneric(file, name, shape, rows);
    table.fields = {"deleted", "row_id"};
    for (const auto& c : shape.columns) table.fields.push_back(c);
    for (const auto& row : rows) {
        Json j;
        j["deleted"] = row.deleted;
        // A row id that could not be recovered is shown as null, not as zero.
        j["row_id"] = row.rowId ? Json(*row.rowId) : Json(nullptr);
        for (std::size_t c = 0; c < shape.columns.size(); ++c) {
            const auto& v = row.values[c];
            switch (v.kind) {
            case GenericValue::Kind::kNull: j[shape.columns[c]] = nullptr; break;
            case GenericValue::Kind::kInteger: j[shape.columns[c]] = v.integer; break;
            case GenericValue::Kind::kReal: j[shape.columns[c]] = v.real; break;
            case GenericValue::Kind::kText:
            // Text and blob values are both emitted from the text member, so both come out as
            // strings.
            case GenericValue::Kind::kBlob: j[shape.columns[c]] = v.text; break;
            }
        }
        table.rows.push_back(std::move(j));
    }
    return rc;
}

// rfind from position 0 matches only at the start, so this is a case-sensitive prefix test, unlike
// SameName; "chat_x" does not match "Chat_".
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Both arguments are copies, so lowercasing them leaves the caller's strings alone; casting
// through unsigned char keeps bytes above 0x7F valid arguments for std::tolower. "Zwamessage"
// matches "ZWAMESSAGE".
bool SameName(std::string a, std::string b) {
    auto lower = [](std::string& s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    lower(a);
    lower(b);
    return a == b;
}

// Null becomes an empty cell and strings lose their JSON quotes; any other value prints as its
// JSON text, e.g. true as "true" and 42 as "42".
std::string CellText(const Json& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

// Only a field holding a comma, quote, CR or LF is quoted, with inner quotes doubled: a"b becomes
// "a""b", while abc stays abc.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// JSON output keeps the rows as objects; text and CSV are built into one string and written with a
// single stream insertion at the end.
void PrintRows(const CarveOptions& options, const Table& table) {
    if (options.format == CarveFormat::kJson) {
        PrintJson({{"database", options.database}, {"table", options.table}, {"rows", table.rows}});
        return;
    }
    std::string out;
    const bool csv = options.format == CarveFormat::kCsv;
    auto line = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i) out += csv ? "," : "\t";
            // Text output keeps one row per line: tabs, newlines and other
            // control characters are shown escaped.
            out += csv ? CsvField(platform::SanitizeUtf8(cells[i])) : TerminalSafe(cells[i]);
        }
        // CSV rows end in CRLF, text rows in a bare newline.
        out += csv ? "\r\n" : "\n";
    };
    line(table.fields);
    for (const auto& row : table.rows) {
        std::vector<std::string> cells;
        // contains guards the lookup so a field absent from a row yields a null, printed as an
        // empty cell.
        for (const auto& f : table.fields) cells.push_back(CellText(row.contains(f) ? row[f] : Json()));
        line(cells);
    }
    std::cout << out;
}

// Chooses the first row id for appended rows, then appends message or contact rows to the output
// file. If the database cannot be opened here, start stays 0 and the writer reports the failure.
int RunDump(const CarveOptions& options) {
    const bool messages = !options.dumpMessages.empty();
    const std::string& output = messages ? options.dumpMessages : options.dumpContacts;
    std::uint64_t start = 0;
    if (options.startRowId) {
        start = *options.startRowId;
    } else {
        // New row ids start above the highest live one, as the scan does.
        CSqliteFile file;
        if (file.Open(options.database) == kOk) {
            if (messages) {
                std::vector<MessageRecord> rows;
                (void)CarveMessages(file, rows);
                start = file.maxRowId;
            } else {
                std::vector<ContactRecord> rows;
                (void)CarveContacts(file, rows);
                start = file.maxContactRowId;
            }
        }
    }
    std::int32_t rc = messages ? WriteMessageRows(options.database, output, start)
                               : WriteContactRows(options.database, output, start);
    // kInvalidParameter with no output file afterwards is reported as an unwritable output; with
    // the file present, the same code is reported as a database that is not SQLite 3.
    if (rc == kInvalidParameter && !platform::FileExists(output)) {
        PrintError("cannot write '" + output + "'");
        return kExitFailure;
    }
    if (rc != kOk) {
        PrintError("'" + options.database + "': " +
                   (rc == kInvalidParameter ? std::string("not an SQLite 3 database")
                                            : "stopped with error " + std::to_string(rc)));
        return kExitFailure;
    }
    std::cerr << "tarvell: rows appended to " << TerminalSafe(output) << '\n';
    return kExitOk;
}

}  // namespace

// Checks the file exists, hands dump requests to RunDump, opens the database, picks a carver by
// table name, then prints. Exact names are tried before the Chat_ and tb_c2cMsg prefixes, and any
// other name goes to the generic carver.
int RunCarve(const CarveOptions& options) {
    if (!platform::FileExists(options.database)) {
        PrintError("database '" + options.database + "' does not exist or is not a file");
        return kExitFailure;
    }
    if (!options.dumpMessages.empty() || !options.dumpContacts.empty()) return RunDump(options);

    CSqliteFile file;
    std::int32_t rc = file.Open(options.database);
    if (rc == kInvalidParameter) {
        PrintError("'" + options.database + "' is not an SQLite 3 database");
        return kExitFailure;
    }
    if (rc != kOk) {
        PrintError("cannot open '" + options.database + "': error " + std::to_string(rc));
        return kExitFailure;
    }
    // Set before any carve so the WhatsApp message carver sees the override.
    if (options.waColumns) file.waMessageColumns = *options.waColumns;

    const std::string& name = options.table;
    Table table;
    if (SameName(name, "call") || SameName(name, "ZCALLRECORD")) {
        // Layout 0 reads `call`, 1 reads `ZCALLRECORD`; a --call-layout that disagrees with the
        // table name exits with a usage error instead of carving with the wrong layout.
        int layout = SameName(name, "call") ? 0 : 1;
        if (options.callLayout && *options.callLayout != layout) {
            PrintError("--call-layout " + std::to_string(*options.callLayout) + " does not fit table '" + name +
                       "' (0 is `call`, 1 is `ZCALLRECORD`)");
            return kExitUsage;
        }
        file.callRecordLayout = layout;
        rc = Collect<CallRecord>([&](auto& out) { return CarveCalls(file, out); }, table);
    } else if (SameName(name, "message")) {
        rc = Collect<MessageRecord>([&](auto& out) { return CarveMessages(file, out); }, table);
    } else if (SameName(name, "handle")) {
        rc = Collect<HandleEntry>([&](auto& out) { return CarveHandles(file, out); }, table);
    } else if (SameName(name, "attachment")) {
        rc = Collect<AttachmentEntry>([&](auto& out) { return CarveAttachments(file, out); }, table);
    } else if (SameName(name, "message_attachment_join")) {
        rc = Collect<AttachmentLink>([&](auto& out) { return CarveAttachmentLinks(file, out); }, table);
    } else if (SameName(name, "ABPersonFullTextSearch_content")) {
        rc = Collect<ContactRecord>([&](auto& out) { return CarveContacts(file, out); }, table);
    } else if (SameName(name, "ZNOTEBODY")) {
        rc = Collect<NoteRecord>([&](auto& out) { return CarveNoteBodies(file, out); }, table);
    } else if (SameName(name, "ZNOTE")) {
        rc = Collect<NoteRecord>([&](auto& out) { return CarveNotes(file, out); }, table);
    } else if (SameName(name, "ZWAMESSAGE")) {
        rc = Collect<WhatsAppMessage>([&](auto& out) { return CarveWhatsAppMessages(file, out); }, table);
    } else if (SameName(name, "ZWACHATSESSION")) {
        rc = Collect<ChatSessionEntry>([&](auto& out) { return CarveWhatsAppSessions(file, out); }, table);
    } else if (SameName(name, "ZWAGROUPMEMBER")) {
        rc = Collect<GroupMemberEntry>([&](auto& out) { return CarveWhatsAppGroupMembers(file, out); }, table);
    } else if (SameName(name, "Friend")) {
        rc = Collect<FriendEntry>([&](auto& out) { return CarveWeChatFriends(file, out); }, table);
    } else if (SameName(name, "tb_c2cTables")) {
        rc = Collect<QQConversationEntry>([&](auto& out) { return CarveQQConversations(file, out); }, table);
    } else if (StartsWith(name, "Chat_")) {
        rc = Collect<ChatMessage>(
            [&](auto& out) { return CarveWeChatMessages(file, name, !options.noFreePages, out); }, table);
    } else if (StartsWith(name, "tb_c2cMsg")) {
        // Without --peer, the peer is the text after the last underscore: "tb_c2cMsg_12345" gives
        // "12345".
        std::string peer = options.peer.value_or(name.substr(name.rfind('_') + 1));
        rc = Collect<ChatMessage>([&](auto& out) { return CarveQQMessages(file, name, peer, out); }, table);
    } else {
        rc = CollectGeneric(file, name, table);
        // From the generic carver, kInvalidParameter is reported as a missing table; other codes
        // fall through to the damage warning below.
        if (rc == kInvalidParameter) {
            PrintError("'" + options.database + "' has no ordinary table named '" + name + "'");
            return kExitFailure;
        }
    }
    // Any other nonzero code is only a warning: the rows carved before the stop are still printed
    // and the exit status stays kExitOk.
    if (rc != kOk)
        PrintWarning("the file is damaged: reading stopped early with error " + std::to_string(rc) +
                     "; the rows found before are listed");
    PrintRows(options, table);
    return kExitOk;
}

}  // namespace tarvell::cli
