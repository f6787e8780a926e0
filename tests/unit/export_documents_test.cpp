// The documents an export writes itself: names, escaping, file formats,
// progress reports and the templates they are built on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "export/escaping.h"
#include "export/export_documents.h"
#include "export/output_names.h"
#include "platform/utf8.h"
#include "null_engine.h"
#include "temp_dir.h"
#include "utc_zone.h"

namespace tarvell {
namespace {

namespace fs = std::filesystem;

// The run stamp, year first and fourteen digits long, as RunStamp makes it. The fixture passes it
// to StartRun, so every expected folder name below ends in "-" plus this stamp.
constexpr const char* kStamp = "20240102030405";
// The byte order mark that the text and CSV documents begin with, even when they hold no rows.
constexpr const char* kBom = "\xEF\xBB\xBF";

// Reads in binary so that the CR LF line ends the documents write are compared exactly as written.
// A missing file reads as an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Makes the parent folders first, so a file can be planted anywhere in the sandbox, even where the
// exporter expects a folder.
void Put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every progress report, and the answer to give at one of them.
struct Reports {
    // One entry per report: percent, error code and the document path.
    std::vector<std::tuple<std::int32_t, std::int32_t, std::string>> calls;
    // Index of the report that gets answer. SIZE_MAX matches no index, so by default every report
    // returns 0.
    std::size_t answerAt = SIZE_MAX;
    std::int32_t answer = 0;

    // Fits the DocumentSink callback shape, with self being the Reports given beside it. The index
    // compared is that of the entry just stored, so answerAt 0 answers the very first report.
    static std::int32_t Sink(void* self, std::int32_t percent, std::int32_t error, const std::string& path) {
        auto* r = static_cast<Reports*>(self);
        r->calls.emplace_back(percent, error, path);
        return r->calls.size() - 1 == r->answerAt ? r->answer : 0;
    }
};

// Answers the two row dump requests, noting what stood in the output folder
// at that moment so the order of the end of a run can be checked.
class DumpEngine final : public fixtures::NullEngine {
public:
    // Keeps the documents by reference to ask for their paths at dump time, so they must outlive
    // the engine.
    explicit DumpEngine(const ExportDocuments& docs) : docs_(docs) {}

    std::int32_t ExportMessagesCsv(const std::string& path) override { return Dump("sms", path); }
    std::int32_t ExportContactsCsv(const std::string& path) override { return Dump("contacts", path); }

    // One line per dump request in call order, for example "sms old=0 calls=0 notes=0 contacts=0".
    std::vector<std::string> events;

private:
    // old is 1 when the dump file already stood before this request. Each other flag is 1 only
    // when that table document exists and holds more than the "old" placeholder a test planted.
    std::int32_t Dump(const std::string& what, const std::string& path) {
        // Written in this run: there, and not what an earlier run left.
        auto flag = [](const std::string& p) { return fs::exists(p) && Slurp(p) != "old" ? "1" : "0"; };
        events.push_back(what + " old=" + (fs::exists(path) ? "1" : "0") + " calls=" + flag(docs_.CallHistoryDocumentPath()) +
                         " notes=" + flag(docs_.NotesDocumentPath()) +
                         " contacts=" + flag(docs_.ContactsDocumentPath()));
        // A recognisable line, so the test can tell that the dump replaced any planted file.
        std::ofstream(path, std::ios::binary) << what << " rows\n";
        return 0;
    }
    const ExportDocuments& docs_;
};

// One SMS record. fromMe and deleted are 0 or 1 and choose between the sent, received and deleted
// styles in the documents.
MessageRecord Message(std::int32_t fromMe, std::int32_t deleted, std::string name, std::string handle,
                      std::string text, std::string date = "2024-01-01 10:00:00") {
    MessageRecord m;
    m.isFromMe = fromMe;
    m.deleted = deleted;
    m.date = std::move(date);
    m.contactName = std::move(name);
    m.handle = std::move(handle);
    m.text = std::move(text);
    return m;
}

// A chat header only: its name, identifier and title choose the folder and file names.
WhatsAppMessage Chat(std::string name, std::string id, std::string title) {
    WhatsAppMessage m;
    m.conversationName = std::move(name);
    m.conversationIdentifier = std::move(id);
    m.chatTitle = std::move(title);
    return m;
}

// One chat line with a fixed date, so that expected CSV and text rows can spell the date out.
WhatsAppMessage ChatLine(std::int32_t fromMe, std::string sender, std::string number, std::string text) {
    WhatsAppMessage m;
    m.isFromMe = fromMe;
    m.date = "2024-01-01 10:00:00";
    m.senderName = std::move(sender);
    m.senderNumber = std::move(number);
    m.text = std::move(text);
    return m;
}

// An output folder inside a sandbox, so files that escape it can be found.
struct DocumentsFixture {
    fixtures::TempDir dir;
    // The output folder sits one level inside the temp dir, so anything written beside it shows up
    // as an escape.
    std::string out = dir / "out";
    Reports reports;
    // The device name holds an apostrophe and angle brackets, which checks that document titles
    // are escaped.
    ExportDocuments docs{out, "Ann's <iPhone>", DocumentSink{&Reports::Sink, &reports}};

    // Every test starts with all five templates loaded and a run started at kStamp. A failed load
    // is reported with the template's file name.
    DocumentsFixture() {
        for (auto kind : {TemplateKind::kCallHistory, TemplateKind::kNotes, TemplateKind::kContacts,
                          TemplateKind::kMessages, TemplateKind::kWhatsApp})
            EXPECT_EQ(docs.LoadTemplate(kind, TARVELL_TEMPLATE_DIR), 0) << TemplateFileName(kind);
        docs.StartRun(kStamp);
    }
    std::string Out(const std::string& relative) const { return out + "/" + relative; }
};

TEST(OutputNamesTest, SafeFileNameKeepsOneRecognisableComponent) {
    struct Case {
        const char* name;
        const char* safe;
    };
    // Slashes, backslashes and each control character become "_". "." and ".." become underscores,
    // one per dot, and an empty name becomes "_".
    const Case cases[] = {
        {"Ann Lee", "Ann Lee"},
        {"../../x", ".._.._x"},
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {"..", "__"},
        {".", "_"},
        {"", "_"},
        {"tab\there\x01\x7f", "tab_here__"},
        {"C1\xC2\x9B" "end", "C1_end"},          // a C1 control, U+009B
        {"Zo\xC3\xAB \xE2\x82\xAC", "Zo\xC3\xAB \xE2\x82\xAC"},  // letters beyond ASCII stay
        {"bad\xFFhere", "bad\xEF\xBF\xBDhere"},  // an ill-formed byte shows as U+FFFD
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SafeFileName(c.name), c.safe);
    }
}

TEST(OutputNamesTest, SafeFileNameCutsLongNamesOnCharacterBoundaries) {
    // 300 ASCII bytes are cut to 150.
    EXPECT_EQ(SafeFileName(std::string(300, 'a')), std::string(150, 'a'));
    std::string faces;
    for (int i = 0; i < 40; ++i) faces += "\xF0\x9F\x98\x80";  // four bytes each
    std::string cut = SafeFileName(faces);
    // 40 four-byte characters make 160 bytes. 37 whole characters (148 bytes) are the most that
    // fit in 150, so the cut never splits a character, and the size shows the limit counts bytes.
    EXPECT_EQ(cut.size(), 148u);
    EXPECT_TRUE(platform::IsValidUtf8(cut));
}

TEST(OutputNamesTest, UniquePathNumbersCopiesBeforeTheExtension) {
    struct Case {
        std::vector<std::string> existing;
        std::string wanted;
        std::string result;
    };
    // A copy number goes before the last extension only, as x.tar.gz becomes x.tar(1).gz. A name
    // whose only dot leads it has no extension.
    const Case cases[] = {
        {{}, "x.txt", "x.txt"},
        {{"x.txt"}, "x.txt", "x(1).txt"},
        {{"x.txt", "x(1).txt"}, "x.txt", "x(2).txt"},
        {{"x.tar.gz"}, "x.tar.gz", "x.tar(1).gz"},
        {{"a.b/name"}, "a.b/name", "a.b/name(1)"},  // the folder's dot is not an extension
        {{".hidden"}, ".hidden", ".hidden(1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted + " -> " + c.result);
        // A fresh folder per case, so names taken in an earlier case do not count.
        fixtures::TempDir dir;
        for (const auto& name : c.existing) Put(dir / name, "old");
        // Makes sure the folder of the wanted path exists in every case, including those with
        // nothing planted.
        fs::create_directories(fs::path(dir / c.wanted).parent_path());
        EXPECT_EQ(UniquePath(dir / c.wanted), dir / c.result);
    }
    // A dangling link counts as taken: writing through it would land elsewhere.
    fixtures::TempDir dir;
    ASSERT_EQ(::symlink((dir / "missing").c_str(), (dir / "link.txt").c_str()), 0);
    // The link exists only as a link and its target is missing, yet the name is still numbered.
    EXPECT_EQ(UniquePath(dir / "link.txt"), dir / "link(1).txt");
}

TEST(OutputNamesTest, UniquePathShortensOnlyTheBaseNameToFitTheLimit) {
    fixtures::TempDir dir;
    // Roughly 400 characters of folders come before the file name, so with the temp dir in front
    // the full path runs past the bound checked below.
    const std::string folder = dir / (std::string(200, 'f') + "/" + std::string(200, 'g') + "/");
    fs::create_directories(folder);
    std::string base;
    // 120 two-byte characters: 240 bytes, but 120 UTF-16 units, the unit the length checks below
    // measure.
    for (int i = 0; i < 120; ++i) base += "\xC3\xA9";
    // The second pass finds the first result taken, so it must fit "(1)" within the same bound.
    for (const char* suffix : {".html", "(1).html"}) {
        SCOPED_TRACE(suffix);
        std::string path = UniquePath(folder + base + ".html");
        // The path is shortened to at most 519 units but not far below that.
        EXPECT_LE(platform::Utf16Length(path), 519u);
        EXPECT_GT(platform::Utf16Length(path), 510u);
        // The folder part is kept whole, and the base still ends on a complete character right
        // before the suffix.
        EXPECT_EQ(path.rfind(folder, 0), 0u);
        EXPECT_TRUE(path.ends_with(std::string("\xC3\xA9") + suffix));
        // Marks this result as taken for the next pass.
        Put(path, "old");
    }
}

TEST(OutputNamesTest, RunStampIsLocalTimeYearFirst) {
    // Sets the local zone to UTC, so the local time RunStamp formats equals UTC here.
    fixtures::UtcZone utc;
    EXPECT_EQ(RunStamp(0), "19700101000000");
    // 1700000000 seconds after the epoch is 2023-11-14 22:13:20 UTC.
    EXPECT_EQ(RunStamp(1700000000), "20231114221320");
}

TEST(OutputNamesTest, EscapingForHtmlAndCsv) {
    // Five characters are replaced: & < > " and the apostrophe, which becomes &#39;.
    EXPECT_EQ(EscapeHtml("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    struct Case {
        const char* text;
        const char* field;
    };
    // A field is quoted only when it holds a comma, quote, LF or CR, and each quote inside is
    // doubled. An empty text gives an empty field.
    const Case cases[] = {
        {"plain text", "plain text"}, {"", ""},           {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"a\nb", "\"a\nb\""}, {"a\rb", "\"a\rb\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CsvField(c.text), c.field);
    }
}

TEST(ExportDocumentsTest, TemplatesHoldTheirMarksAndColumns) {
    struct Case {
        const char* file;
        bool person;
        std::vector<std::string> columns;
    };
    const Case cases[] = {
        {"CallHistory.html", false, {"Name", "Phone Number", "Date", "Type", "Duration"}},
        {"Notes.html", false, {"Title", "Date", "Note"}},
        {"contacts.html", false, {"Name", "Phone", "Email", "Address", "URL", "Social", "Company"}},
        {"Sms.html", true, {}},
        {"WhatsApp.html", true, {}},
        {"Print.html", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string text = Slurp(std::string(TARVELL_TEMPLATE_DIR) + c.file);
        // Each template has exactly one content mark, and the title mark must come before it.
        std::size_t content = text.find("{|content|}");
        ASSERT_NE(content, std::string::npos);
        EXPECT_EQ(text.find("{|content|}", content + 1), std::string::npos);
        EXPECT_LT(text.find("{|title|}"), content);
        // find returns npos when the mark is absent, which is never below content. So only a
        // template with a person mark ahead of the content passes as true.
        EXPECT_EQ(text.find("{|person|}") < content, c.person);
        EXPECT_EQ(text.find("<script"), std::string::npos);
        std::string header = "<tr>";
        // The header row must appear whole, with exactly these cells in this order.
        for (const auto& column : c.columns) header += "<th>" + column + "</th>";
        if (!c.columns.empty()) {
            EXPECT_NE(text.find(header + "</tr>"), std::string::npos);
        }
    }
    // Loading from a folder that is not there returns the errno value, ENOENT.
    ExportDocuments docs("/nowhere", "", {});
    EXPECT_EQ(docs.LoadTemplate(TemplateKind::kNotes, "/nowhere/template/"), ENOENT);
}

TEST(ExportDocumentsTest, ConversationTextsAreEscapedInHtmlAndLiteralInText) {
    DocumentsFixture f;
    std::vector<MessageRecord> messages = {
        Message(0, 0, "Bob", "+1", "<script>alert('x')</script>"),
        Message(1, 1, "Bob", "+1", "<b>hi</b>\nthere", "2024-01-01 10:01:00"),
    };
    // The first record only names the conversation; its empty text is not written as a message.
    EXPECT_EQ(f.docs.ExportConversation(Message(0, 0, "Bob", "+1", ""), &messages), 0);

    // The folder is the contact name plus "-" and the stamp, and the file stem is name(handle).
    const std::string stem = f.Out(std::string("Message/Bob-") + kStamp + "/Bob(+1)");
    std::string html = Slurp(stem + ".html");
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    // The device name in the title is HTML-escaped.
    EXPECT_NE(html.find("<title>iPhone's Messages of Ann&#39;s &lt;iPhone&gt;</title>"), std::string::npos);
    EXPECT_NE(html.find("Name: Bob, Phone: +1"), std::string::npos);
    // A received message uses recv_msg and a deleted sent one uses del_send_msg, and each date
    // line names the sender or "Me". Lines end in CR LF, while the LF inside a message stays raw.
    EXPECT_NE(html.find("<div class=\"date\">Date: 2024-01-01 10:00:00 Bob:</div>\r\n"
                        "<div class=\"recv_msg\">&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</div>\r\n"
                        "<div class=\"date\">Date: 2024-01-01 10:01:00 Me:</div>\r\n"
                        "<div class=\"del_send_msg\">&lt;b&gt;hi&lt;/b&gt;\nthere</div>\r\n"),
              std::string::npos);
    // No template mark is left unfilled.
    EXPECT_EQ(html.find("{|"), std::string::npos);

    // The text file keeps texts literal, turns an LF inside a message into CR LF and labels dates
    // "Data:". A received message shows "From" and a sent one "To", each followed by a blank line.
    EXPECT_EQ(Slurp(stem + ".txt"), std::string(kBom) +
                                        "      From: Bob(+1)\r\n"
                                        "      Data: 2024-01-01 10:00:00\r\n"
                                        "   Content: <script>alert('x')</script>\r\n\r\n"
                                        "        To: Bob(+1)\r\n"
                                        "      Data: 2024-01-01 10:01:00\r\n"
                                        "   Content: <b>hi</b>\r\nthere\r\n\r\n");
    using R = decltype(f.reports.calls)::value_type;
    // One report per message at (i + 1) * 100 / 2, giving 50 and then 100, each naming the HTML
    // file.
    EXPECT_EQ(f.reports.calls, (std::vector<R>{{50, 0, stem + ".html"}, {100, 0, stem + ".html"}}));
}

TEST(ExportDocumentsTest, FolderAndStemNames) {
    struct Case {
        bool whatsApp;
        const char* name;   // contact name, or conversation name
        const char* id;     // handle, or conversation identifier
        const char* title;  // chat title (WhatsApp)
        const char* folder;
        const char* stem;
    };
    // An empty SMS name becomes Unknown, and a non-empty handle goes in brackets on the stem only.
    // A WhatsApp chat uses name(id), or the id alone when the name is empty. A comma-separated
    // group uses its title, or Unknown when it has none.
    const Case cases[] = {
        {false, "", "", "", "Message/Unknown", "Unknown"},
        {false, "Unknown", "+1", "", "Message/Unknown", "Unknown(+1)"},
        {false, "Ann", "", "", "Message/Ann", "Ann"},
        {true, "Bob", "+44", "Bob", "WhatsApp Message/Bob(+44)", "Bob(+44)"},
        {true, "", "+44", "", "WhatsApp Message/+44", "+44"},
        {true, "Ann,Bob", "1,2", "Family", "WhatsApp Message/Family", "Family"},
        {true, "Ann,Bob", "1,2", "", "WhatsApp Message/Unknown", "Unknown"},
        {true, "", "", "", "WhatsApp Message/Unknown", "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.stem);
        DocumentsFixture f;
        // A null message list still writes the files.
        if (c.whatsApp)
            f.docs.ExportChat(Chat(c.name, c.id, c.title), nullptr);
        else
            f.docs.ExportConversation(Message(0, 0, c.name, c.id, ""), nullptr);
        const std::string base = f.Out(std::string(c.folder) + "-" + kStamp + "/" + c.stem);
        EXPECT_TRUE(fs::exists(base + ".txt"));
        EXPECT_TRUE(fs::exists(base + ".html"));
        // Only WhatsApp chats also get a CSV file.
        EXPECT_EQ(fs::exists(base + ".csv"), c.whatsApp);
    }
}

TEST(ExportDocumentsTest, HostileNamesStayInsideTheOutputFolder) {
    DocumentsFixture f;
    // ".." and "\x01\x7f" both become "__", so two names here collide.
    const char* names[] = {"../../x", "a/b", "..", ".", "\x01\x7f", "x\\y", "/etc/passwd"};
    for (const char* name : names) {
        // The handle "../h" becomes ".._h" inside the brackets.
        f.docs.ExportConversation(Message(0, 0, name, "../h", ""), nullptr);
        f.docs.ExportChat(Chat("", name, ""), nullptr);
        // The hostile name here is the title of a two-party group.
        f.docs.ExportChat(Chat("a,b", "1,2", name), nullptr);
    }
    EXPECT_TRUE(fs::exists(f.Out(std::string("Message/.._.._x-") + kStamp + "/.._.._x(.._h).txt")));
    // An empty chat name leaves the identifier, here "..", to name both the folder and the file.
    EXPECT_TRUE(fs::exists(f.Out(std::string("WhatsApp Message/__-") + kStamp + "/__.html")));
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(f.dir.path())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(entry.path().string().rfind(f.out + "/", 0), 0u) << entry.path();
    }
    // Each name gives 2 + 3 + 3 = 8 files, 56 for the seven names. The total holds only because
    // the second "__" gets numbered copies instead of overwriting the first.
    EXPECT_EQ(files, std::size(names) * 8);  // 2 per conversation, 3 per chat
}

TEST(ExportDocumentsTest, RepeatedConversationGetsNumberedFiles) {
    DocumentsFixture f;
    for (int i = 0; i < 3; ++i) f.docs.ExportConversation(Message(0, 0, "Ann", "+1", ""), nullptr);
    const std::string folder = f.Out(std::string("Message/Ann-") + kStamp + "/");
    // One export's text and HTML files share their number, so the third export writes
    // Ann(+1)(2).txt and Ann(+1)(2).html.
    for (const char* name : {"Ann(+1).txt", "Ann(+1)(1).txt", "Ann(+1)(2).txt", "Ann(+1)(2).html"})
        EXPECT_TRUE(fs::exists(folder + name)) << name;
    // With no messages, each export reports once.
    ASSERT_EQ(f.reports.calls.size(), 3u);
    EXPECT_EQ(std::get<2>(f.reports.calls[2]), folder + "Ann(+1)(2).html");
}

TEST(ExportDocumentsTest, WhatsAppCsvQuotesFieldsAndTextNamesTheParty) {
    DocumentsFixture f;
    std::vector<WhatsAppMessage> messages = {
        ChatLine(1, "Me", "", "He said \"hi\", then\nleft"),
        ChatLine(0, "Bob", "+44", "plain"),
        ChatLine(0, "Unknown", "+45", "a,b"),
    };
    EXPECT_EQ(f.docs.ExportChat(Chat("Bob", "+44", "Bob"), &messages), 0);
    const std::string stem = f.Out(std::string("WhatsApp Message/Bob(+44)-") + kStamp + "/Bob(+44)");
    // The columns are sender, number, date, Send or Received, and text. The quoted text has its
    // quotes doubled and its LF turned into CR LF, and an empty number leaves an empty field.
    EXPECT_EQ(Slurp(stem + ".csv"), std::string(kBom) +
                                        "Chats,Name/Phone,Date,Type,Content\r\n"
                                        "Me,,2024-01-01 10:00:00,Send,\"He said \"\"hi\"\", then\r\nleft\"\r\n"
                                        "Bob,+44,2024-01-01 10:00:00,Received,plain\r\n"
                                        "Unknown,+45,2024-01-01 10:00:00,Received,\"a,b\"\r\n");
    std::string text = Slurp(stem + ".txt");
    // A sent line reads "To" with the sender name and empty brackets.
    EXPECT_NE(text.find("        To: Me()\r\n"), std::string::npos);
    EXPECT_NE(text.find("      From: Bob(+44)\r\n"), std::string::npos);
    // A sender named Unknown is shown by number alone, in the text file and the HTML alike.
    EXPECT_NE(text.find("      From: +45\r\n"), std::string::npos);
    std::string html = Slurp(stem + ".html");
    EXPECT_NE(html.find("Date: 2024-01-01 10:00:00 +45:</div>"), std::string::npos);
}

TEST(ExportDocumentsTest, EmptyConversationGetsItsFilesAndOneReport) {
    DocumentsFixture f;
    EXPECT_EQ(f.docs.ExportConversation(Message(0, 0, "Ann", "+1", ""), nullptr), 0);
    std::vector<WhatsAppMessage> none;
    EXPECT_EQ(f.docs.ExportChat(Chat("Bob", "+44", "Bob"), &none), 0);

    const std::string sms = f.Out(std::string("Message/Ann-") + kStamp + "/Ann(+1)");
    const std::string wa = f.Out(std::string("WhatsApp Message/Bob(+44)-") + kStamp + "/Bob(+44)");
    // Without messages, the text file holds only the mark and the CSV only its header.
    EXPECT_EQ(Slurp(sms + ".txt"), kBom);
    EXPECT_EQ(Slurp(wa + ".csv"), std::string(kBom) + "Chats,Name/Phone,Date,Type,Content\r\n");
    std::string html = Slurp(sms + ".html");
    // The content mark is replaced by nothing, and the document is still closed.
    EXPECT_NE(html.find("<main class=\"chat\">\n\n</main>"), std::string::npos);
    EXPECT_NE(html.find("</html>"), std::string::npos);
    using R = decltype(f.reports.calls)::value_type;
    // Each empty conversation reports once, at 100.
    EXPECT_EQ(f.reports.calls, (std::vector<R>{{100, 0, sms + ".html"}, {100, 0, wa + ".html"}}));
}

TEST(ExportDocumentsTest, StopAnswerEndsTheDocumentAndIsReturned) {
    DocumentsFixture f;
    // Answers 2 to the first report.
    f.reports.answerAt = 0;
    f.reports.answer = 2;
    std::vector<MessageRecord> messages = {Message(0, 0, "Ann", "+1", "first"), Message(0, 0, "Ann", "+1", "second"),
                                           Message(0, 0, "Ann", "+1", "third")};
    EXPECT_EQ(f.docs.ExportConversation(Message(0, 0, "Ann", "+1", ""), &messages), 2);

    const std::string stem = f.Out(std::string("Message/Ann-") + kStamp + "/Ann(+1)");
    using R = decltype(f.reports.calls)::value_type;
    // With three messages the first report is 1 * 100 / 3 = 33 and gets 2. The walk then ends with
    // a last report at 100 carrying 2 as its error.
    EXPECT_EQ(f.reports.calls, (std::vector<R>{{33, 0, stem + ".html"}, {100, 2, stem + ".html"}}));
    std::string html = Slurp(stem + ".html");
    EXPECT_NE(html.find(">first<"), std::string::npos);
    // Only messages before the stop reach the HTML, which is still closed.
    EXPECT_EQ(html.find(">second<"), std::string::npos);
    EXPECT_NE(html.find("</html>"), std::string::npos);
    // The text file was already whole when the document began.
    EXPECT_NE(Slurp(stem + ".txt").find("Content: third"), std::string::npos);
}

TEST(ExportDocumentsTest, ChatDocumentThatCannotBeCreatedIsReported) {
    DocumentsFixture f;
    // A plain file stands at the output folder's path, so no folder below it can be made.
    Put(f.out, "a file where the output folder should be");
    std::vector<MessageRecord> messages = {Message(0, 0, "Ann", "+1", "hello")};
    // The failure does not show in the return value; it arrives through the sink.
    EXPECT_EQ(f.docs.ExportConversation(Message(0, 0, "Ann", "+1", ""), &messages), 0);
    ASSERT_EQ(f.reports.calls.size(), 1u);
    const auto& [percent, error, path] = f.reports.calls[0];
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_EQ(path, f.Out(std::string("Message/Ann-") + kStamp + "/Ann(+1).html"));
}

TEST(ExportDocumentsTest, TableDocumentsAndRowDumpsAtTheEndOfTheRun) {
    DocumentsFixture f;
    ContactRecord ann;
    ann.name = "Ann <Lee>";
    // An LF in the phone becomes <br /> in the contacts HTML, while the LF in the email is kept
    // raw.
    ann.phone = "+1 <555>\n+2";
    ann.email = "a@x\nb@x";
    ann.company = "A&B";
    EXPECT_EQ(f.docs.AddContactRow(ann), 0);
    // Direction 1 reads Incoming and 0 reads Outgoing. A zero duration shows Missed or Canceled,
    // and 75 seconds shows "1 Min 15 Sec".
    for (auto [direction, duration] : std::vector<std::pair<int, int>>{{1, 0}, {0, 0}, {1, 75}})
        f.docs.AddCallRow(CallRecord{0, direction, duration, "2024-01-01 10:00:00", "+1", "Ann"});
    f.docs.AddNoteRow(NoteRecord{0, 1, "2024-01-02 09:00:00", "List", "milk\neggs"});
    f.docs.AddNoteRow(NoteRecord{1, 2, "2024-01-03 09:00:00", "Gone", "recovered"});
    // What an earlier run left: the row dumps are remade, the table
    // document of the same stamp replaced.
    Put(f.Out("Message/sms.csv"), "old");
    // ContactsFolder ends in a separator, so the file name is appended directly.
    Put(f.docs.ContactsFolder() + "Contacts.csv", "old");
    Put(f.docs.CallHistoryDocumentPath(), "old");

    DumpEngine engine(f.docs);
    f.docs.WriteTableDocuments(engine, true);

    // The SMS dump comes first, after the old sms.csv was removed and before any table document
    // exists. The contacts dump comes once call history and notes are written but before the
    // contacts document.
    EXPECT_EQ(engine.events, (std::vector<std::string>{"sms old=0 calls=0 notes=0 contacts=0",
                                                       "contacts old=0 calls=1 notes=1 contacts=0"}));
    EXPECT_EQ(Slurp(f.Out("Message/sms.csv")), "sms rows\n");
    EXPECT_EQ(Slurp(f.docs.ContactsFolder() + "Contacts.csv"), "contacts rows\n");

    std::string calls = Slurp(f.docs.CallHistoryDocumentPath());
    EXPECT_NE(calls.find("<title>iPhone's Call History of Ann&#39;s &lt;iPhone&gt;</title>"), std::string::npos);
    EXPECT_NE(calls.find("\t<tr><td>Ann</td><td>+1</td><td>2024-01-01 10:00:00</td><td>Incoming</td>"
                         "<td>Missed</td></tr>\r\n"
                         "\t<tr><td>Ann</td><td>+1</td><td>2024-01-01 10:00:00</td><td>Outgoing</td>"
                         "<td>Canceled</td></tr>\r\n"
                         "\t<tr><td>Ann</td><td>+1</td><td>2024-01-01 10:00:00</td><td>Incoming</td>"
                         "<td>1 Min 15 Sec</td></tr>\r\n"),
              std::string::npos);
    EXPECT_NE(Slurp(f.docs.NotesDocumentPath())
                  .find("\t<tr><td>List</td><td>2024-01-02 09:00:00</td><td>milk\neggs</td></tr>\r\n"
                        "\t<tr class=\"deleted\"><td>Gone</td>"),  // recovered rows are marked
              std::string::npos);
    EXPECT_NE(Slurp(f.docs.ContactsDocumentPath())
                  .find("\t<tr><td>Ann &lt;Lee&gt;</td><td>+1 &lt;555&gt;<br />+2</td><td>a@x\nb@x</td>"
                        "<td></td><td></td><td></td><td>A&amp;B</td></tr>\r\n"),
              std::string::npos);

    using R = decltype(f.reports.calls)::value_type;
    const std::string callsPath = f.docs.CallHistoryDocumentPath();
    // Six reports, one per added row, in the order the rows were added, each at 100 naming that
    // row's table document.
    EXPECT_EQ(f.reports.calls, (std::vector<R>{{100, 0, f.docs.ContactsDocumentPath()},
                                               {100, 0, callsPath},
                                               {100, 0, callsPath},
                                               {100, 0, callsPath},
                                               {100, 0, f.docs.NotesDocumentPath()},
                                               {100, 0, f.docs.NotesDocumentPath()}}));
}

TEST(ExportDocumentsTest, RunWithoutRowsOrMessagesWritesNothing) {
    DocumentsFixture f;
    DumpEngine engine(f.docs);
    // With false and no rows, no dump is requested and the output folder is never created.
    f.docs.WriteTableDocuments(engine, false);
    EXPECT_TRUE(engine.events.empty());
    EXPECT_FALSE(fs::exists(f.out));
}

}  // namespace
}  // namespace tarvell
