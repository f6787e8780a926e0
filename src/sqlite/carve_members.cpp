// The table members. Column numbers are 0-based positions in the table; a
// candidate that lost its leading row-id NULL has its columns numbered the
// same way (the decoder shifts it).
#include "sqlite/carve_members.h"

#include <algorithm>
#include <functional>

#include "sqlite/carve_driver.h"
#include "sqlite/record_decoder.h"

namespace tarvell {
namespace {

// Per-table settings for Run. RecordSink holds the Member by reference, so it must live until Run
// returns, as it does in each Carve function below.
template <typename Record>
struct Member {
    std::string table;
    // When false, an overflowing cell is decoded only from the bytes on its page.
    bool assemblesOverflow = false;
    bool freePages = true;
    // How a candidate's serial-type area is measured; by default from the
    // table's expected column count.
    std::function<CandidateShape(CSqliteFile&)> shape;
    // Fills the record from the decoded row; false rejects the row.
    std::function<bool(CSqliteFile&, const RecordView&, Record&)> decode;
    // Optional; when empty, every decoded row is kept.
    std::function<bool(const Record&)> keep;
};

template <typename Record>
class RecordSink final : public RowSink {
public:
    RecordSink(const Member<Record>& member, std::vector<Record>& out) : member_(member), out_(out) {}
    bool AssemblesOverflow() const override { return member_.assemblesOverflow; }
    void Row(CSqliteFile& file, const RowInput& row) override {
        // Intact cells pass a default-constructed shape; only candidates get one measured.
        CandidateShape shape;
        if (row.form == RowForm::kCandidate)
            shape = member_.shape ? member_.shape(file) : CandidateShape{file.ExpectedColumnCount(file.tableName), 0};
        RecordView view;
        // Rows that do not decode are dropped silently and never affect the status CarveTable
        // returns.
        if (!DecodeRecord(file, row, shape, view)) return;
        Record record{};
        // deleted is set before decode so that TakeText inside the hook can tell recovered rows
        // from live ones.
        record.deleted = row.deleted;
        if (!member_.decode(file, view, record)) return;
        // A row that decode accepted can still be dropped by keep.
        if (!member_.keep || member_.keep(record)) out_.push_back(std::move(record));
    }

private:
    const Member<Record>& member_;
    std::vector<Record>& out_;
};

template <typename Record>
std::int32_t Run(CSqliteFile& file, const Member<Record>& member, std::vector<Record>& out) {
    RecordSink<Record> sink(member, out);
    // Rows appended before a failure stay in out, whatever status is returned.
    return CarveTable(file, member.table, sink, member.freePages);
}

// A taken text column: non-text leaves the field empty. An empty text marks
// a recovered row as garbage; a live row keeps it as the empty value it is,
// since dropping it would lose a real contact, note or chat member.
bool TakeText(const Column& column, std::string& field, std::int32_t deleted) {
    // NULL or numeric columns are accepted and leave the field untouched.
    if (!IsText(column)) return true;
    // For example, an empty text rejects a row with deleted = 1, but is accepted for deleted = 0
    // with the field left as it was.
    if (column.content.empty()) return deleted == 0;
    field = TextValue(column);
    return true;
}

std::int32_t Int32Of(const Column& column) {
    // Missing or non-integer values give 0; others keep their low 32 bits, so 4294967297 becomes
    // 1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(IntegerValue(column).value_or(0)));
}

std::int32_t RowId32(const RecordView& view) {
    // Rows without a row id, such as candidates, get 0.
    return view.hasRowId ? static_cast<std::int32_t>(static_cast<std::uint32_t>(view.rowId)) : 0;
}

// Dates stored as integers (types 1-4, and the constants 0 and 1).
std::string UnixDateOf(const Column& column) {
    auto v = IntegerValue(column);
    return v ? UnixTimeText(static_cast<std::int64_t>(*v)) : std::string();
}
std::string ReferenceIntegerDateOf(const Column& column) {
    auto v = IntegerValue(column);
    return v ? ReferenceTimeText(static_cast<std::int64_t>(*v)) : std::string();
}
std::string ReferenceDateOrRealOf(const Column& column) {
    // Serial type 7 is SQLite's floating-point value and goes through ReferenceDateOf; every other
    // type is read as an integer.
    if (column.type == 7) return ReferenceDateOf(column, true);
    return ReferenceIntegerDateOf(column);
}

// Takes the text before the first '@'; with no '@', find returns npos and the whole string is
// kept.
std::string BeforeAt(const std::string& text) { return text.substr(0, text.find('@')); }

// A flag stored as the constant 0 (serial type 8) means "yes" in these tables.
std::int32_t ConstantZeroFlag(const Column& column) { return column.type == 8 ? 1 : 0; }

}  // namespace

std::int32_t CarveMessages(CSqliteFile& file, std::vector<MessageRecord>& out) {
    Member<MessageRecord> m;
    m.table = "message";
    m.assemblesOverflow = true;
    m.decode = [](CSqliteFile& f, const RecordView& v, MessageRecord& r) {
        const Column& text = v.at(2);
        // A message must carry text at column 2 that passes IsCleanMessageText, so a candidate
        // without such text is rejected.
        if (!IsText(text) || !IsCleanMessageText(text.content)) return false;
        r.text = TextValue(text);
        r.handleId = Int32Of(v.at(5));
        const Column& date = v.at(15);
        // Only integer serial types 1 to 4 give a date; the constants 0 and 1 and every other type
        // leave it empty.
        if (date.type >= 1 && date.type <= 4) r.date = ReferenceIntegerDateOf(date);
        // Serial type 9 is SQLite's constant 1.
        r.isFromMe = v.at(21).type == 9 ? 1 : 0;
        r.rowId = RowId32(v);
        // maxRowId grows across every row that carries a row id, here and in later calls on the
        // same file.
        if (v.hasRowId) f.maxRowId = std::max(f.maxRowId, v.rowId);
        return true;
    };
    return Run(file, m, out);
}

std::int32_t CarveHandles(CSqliteFile& file, std::vector<HandleEntry>& out) {
    Member<HandleEntry> m;
    m.table = "handle";
    m.decode = [](CSqliteFile&, const RecordView& v, HandleEntry& r) {
        r.rowId = RowId32(v);
        return TakeText(v.at(1), r.address, r.deleted);
    };
    // keep also drops live rows whose address is empty, so the live-row exception of TakeText does
    // not keep them.
    m.keep = [](const HandleEntry& r) { return !r.address.empty(); };
    return Run(file, m, out);
}

std::int32_t CarveAttachments(CSqliteFile& file, std::vector<AttachmentEntry>& out) {
    Member<AttachmentEntry> m;
    m.table = "attachment";
    m.decode = [](CSqliteFile&, const RecordView& v, AttachmentEntry& r) {
        r.rowId = RowId32(v);
        return TakeText(v.at(4), r.fileName, r.deleted);
    };
    m.keep = [](const AttachmentEntry& r) { return !r.fileName.empty(); };
    return Run(file, m, out);
}

std::int32_t CarveAttachmentLinks(CSqliteFile& file, std::vector<AttachmentLink>& out) {
    Member<AttachmentLink> m;
    m.table = "message_attachment_join";
    m.decode = [](CSqliteFile&, const RecordView& v, AttachmentLink& r) {
        r.messageRowId = Int32Of(v.at(0));
        r.attachmentRowId = Int32Of(v.at(1));
        return true;
    };
    return Run(file, m, out);
}

std::int32_t CarveContacts(CSqliteFile& file, std::vector<ContactRecord>& out) {
    Member<ContactRecord> m;
    m.table = "ABPersonFullTextSearch_content";
    // Once an intact row has shown how many bytes this file's serial types
    // take, candidates are measured by it rather than by a column count.
    m.shape = [](CSqliteFile& f) {
        CandidateShape s{f.ExpectedColumnCount(f.tableName), 0};
        // The measured area replaces the default of 0 only after an intact row has set it.
        if (f.learnedContactHeaderBytes > 0) s.areaBytes = static_cast<std::size_t>(f.learnedContactHeaderBytes);
        return s;
    };
    m.decode = [](CSqliteFile& f, const RecordView& v, ContactRecord& r) {
        std::string first, last;
        if (!TakeText(v.at(1), first, r.deleted) || !TakeText(v.at(2), last, r.deleted)) return false;
        // First and last name with a blank between, as a person writes them.
        r.name = first.empty() || last.empty() ? first + last : first + " " + last;
        const std::int32_t d = r.deleted;
        if (!TakeText(v.at(7), r.company, d) || !TakeText(v.at(16), r.phone, d) || !TakeText(v.at(17), r.email, d) ||
            !TakeText(v.at(18), r.address, d) || !TakeText(v.at(19), r.social, d) || !TakeText(v.at(20), r.url, d))
            return false;
        if (HasControlCharacter(r.phone)) return false;
        if (v.hasRowId) {
            f.maxContactRowId = std::max(f.maxContactRowId, v.rowId);
            // The bytes of the serial types are the header length less the length of its own
            // varint; each intact row overwrites the value, so candidates decoded later use the
            // latest one.
            f.learnedContactHeaderBytes = static_cast<std::int32_t>(v.headerLength - v.headerVarintLength);
        }
        return true;
    };
    return Run(file, m, out);
}

std::int32_t CarveCalls(CSqliteFile& file, std::vector<CallRecord>& out) {
    Member<CallRecord> m;
    m.keep = [](const CallRecord& r) { return !r.phone.empty() && !r.date.empty(); };
    // Layout 0 reads the "call" table; any other value reads ZCALLRECORD with its own column
    // positions.
    if (file.callRecordLayout == 0) {
        m.table = "call";
        // The shape is built from learnedHeaderBytes, which only the decode hook below sets, from
        // rows that have a row id.
        m.shape = [](CSqliteFile& f) { return CandidateShape{f.learnedHeaderBytes, 0}; };
        m.decode = [](CSqliteFile& f, const RecordView& v, CallRecord& r) {
            if (v.hasRowId) f.learnedHeaderBytes = static_cast<std::int32_t>(v.headerLength) - 1;
            // A non-text phone column passes TakeText with an empty phone, and keep then drops the
            // row.
            if (!TakeText(v.at(1), r.phone, r.deleted) || HasControlCharacter(r.phone)) return false;
            r.date = UnixDateOf(v.at(2));
            r.duration = Int32Of(v.at(3));
            // The direction is 1 only when column 4 is stored as the constant 0.
            r.direction = ConstantZeroFlag(v.at(4));
            return true;
        };
    } else {
        m.table = "ZCALLRECORD";
        m.decode = [](CSqliteFile&, const RecordView& v, CallRecord& r) {
            r.direction = ConstantZeroFlag(v.at(8));
            // The date column may hold a float or an integer.
            r.date = ReferenceDateOrRealOf(v.at(10));
            r.duration = Int32Of(v.at(11));
            return TakeText(v.at(12), r.phone, r.deleted);
        };
    }
    return Run(file, m, out);
}

std::int32_t CarveNoteBodies(CSqliteFile& file, std::vector<NoteRecord>& out) {
    Member<NoteRecord> m;
    m.table = "ZNOTEBODY";
    m.assemblesOverflow = true;
    m.decode = [](CSqliteFile&, const RecordView& v, NoteRecord& r) {
        r.noteId = Int32Of(v.at(3));
        return TakeText(v.at(4), r.content, r.deleted);
    };
    return Run(file, m, out);
}

std::int32_t CarveNotes(CSqliteFile& file, std::vector<NoteRecord>& out) {
    Member<NoteRecord> m;
    m.table = "ZNOTE";
    m.assemblesOverflow = true;
    m.decode = [](CSqliteFile&, const RecordView& v, NoteRecord& r) {
        r.noteId = Int32Of(v.at(11));
        r.date = UnixDateOf(v.at(13));
        return TakeText(v.at(14), r.title, r.deleted);
    };
    return Run(file, m, out);
}

std::int32_t CarveWhatsAppMessages(CSqliteFile& file, std::vector<WhatsAppMessage>& out) {
    struct Layout {
        std::size_t chatKey, senderKey, date, fromMe, text;
    };
    // The message table grew columns over app versions; 28 and 29 shift them.
    const Layout layout = file.waMessageColumns == 28   ? Layout{14, 15, 20, 10, 26}
                          : file.waMessageColumns == 29 ? Layout{14, 16, 21, 10, 27}
                                                        : Layout{12, 13, 17, 7, 21};
    Member<WhatsAppMessage> m;
    m.table = "ZWAMESSAGE";
    m.assemblesOverflow = true;
    m.decode = [layout](CSqliteFile&, const RecordView& v, WhatsAppMessage& r) {
        r.rowId = RowId32(v);
        r.chatKey = Int32Of(v.at(layout.chatKey));
        r.senderKey = Int32Of(v.at(layout.senderKey));
        r.date = ReferenceDateOrRealOf(v.at(layout.date));
        r.isFromMe = v.at(layout.fromMe).type == 9 ? 1 : 0;
        return TakeText(v.at(layout.text), r.text, r.deleted);
    };
    return Run(file, m, out);
}

std::int32_t CarveWhatsAppSessions(CSqliteFile& file, std::vector<ChatSessionEntry>& out) {
    // More than 27 message columns moves both session columns two places to the right.
    const bool wide = file.waMessageColumns > 27;
    Member<ChatSessionEntry> m;
    m.table = "ZWACHATSESSION";
    m.decode = [wide](CSqliteFile&, const RecordView& v, ChatSessionEntry& r) {
        r.sessionKey = RowId32(v);
        std::string identifier;
        if (!TakeText(v.at(wide ? 16 : 14), identifier, r.deleted) ||
            !TakeText(v.at(wide ? 18 : 16), r.partnerName, r.deleted))
            return false;
        // contactIdentifier stays empty unless the identifier holds an '@'.
        if (identifier.find('@') != std::string::npos) r.contactIdentifier = BeforeAt(identifier);
        return true;
    };
    return Run(file, m, out);
}

std::int32_t CarveWhatsAppGroupMembers(CSqliteFile& file, std::vector<GroupMemberEntry>& out) {
    // Files with 27 or fewer message columns place each member column one position earlier.
    const std::size_t shift = file.waMessageColumns > 27 ? 0 : 1;
    Member<GroupMemberEntry> m;
    m.table = "ZWAGROUPMEMBER";
    m.decode = [shift](CSqliteFile&, const RecordView& v, GroupMemberEntry& r) {
        r.rowId = RowId32(v);
        r.sessionKey = Int32Of(v.at(6 - shift));
        std::string identifier;
        if (!TakeText(v.at(8 - shift), r.memberName, r.deleted) || !TakeText(v.at(10 - shift), identifier, r.deleted))
            return false;
        r.memberIdentifier = BeforeAt(identifier);
        return true;
    };
    return Run(file, m, out);
}

std::int32_t CarveWeChatMessages(CSqliteFile& file, const std::string& table, bool freePages,
                                 std::vector<ChatMessage>& out) {
    Member<ChatMessage> m;
    m.table = table;
    m.assemblesOverflow = true;
    // The caller decides whether free pages are searched for this table.
    m.freePages = freePages;
    m.decode = [](CSqliteFile&, const RecordView& v, ChatMessage& r) {
        r.rowId = RowId32(v);
        r.date = UnixDateOf(v.at(3));
        r.isFromMe = ConstantZeroFlag(v.at(8));
        return TakeText(v.at(4), r.text, r.deleted);
    };
    m.keep = [](const ChatMessage& r) { return !r.text.empty(); };
    return Run(file, m, out);
}

std::int32_t CarveWeChatFriends(CSqliteFile& file, std::vector<FriendEntry>& out) {
    Member<FriendEntry> m;
    m.table = "Friend";
    m.decode = [](CSqliteFile&, const RecordView& v, FriendEntry& r) {
        r.type = Int32Of(v.at(6));
        return TakeText(v.at(1), r.userName, r.deleted) && TakeText(v.at(2), r.nickName, r.deleted);
    };
    return Run(file, m, out);
}

std::int32_t CarveQQConversations(CSqliteFile& file, std::vector<QQConversationEntry>& out) {
    Member<QQConversationEntry> m;
    m.table = "tb_c2cTables";
    m.decode = [](CSqliteFile&, const RecordView& v, QQConversationEntry& r) {
        if (!TakeText(v.at(0), r.tableName, r.deleted)) return false;
        std::size_t underscore = r.tableName.rfind('_');
        // For example, "abc_123" gives the peer "123", and a name without '_' is used whole.
        r.peerId = underscore == std::string::npos ? r.tableName : r.tableName.substr(underscore + 1);
        return true;
    };
    return Run(file, m, out);
}

std::int32_t CarveQQMessages(CSqliteFile& file, const std::string& table, const std::string& peer,
                             std::vector<ChatMessage>& out) {
    Member<ChatMessage> m;
    m.table = table;
    m.assemblesOverflow = true;
    m.decode = [peer](CSqliteFile&, const RecordView& v, ChatMessage& r) {
        std::string rowPeer;
        // Rows for other peers are rejected; a non-text column 1 leaves rowPeer empty, which
        // matches only an empty peer.
        if (!TakeText(v.at(1), rowPeer, r.deleted) || rowPeer != peer) return false;
        r.rowId = RowId32(v);
        r.date = UnixDateOf(v.at(2));
        r.isFromMe = ConstantZeroFlag(v.at(4));
        return TakeText(v.at(6), r.text, r.deleted);
    };
    // Rows whose text is empty or not text are dropped here, whether live or deleted.
    m.keep = [](const ChatMessage& r) { return !r.text.empty(); };
    return Run(file, m, out);
}

}  // namespace tarvell
