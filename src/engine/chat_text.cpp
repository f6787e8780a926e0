#include "engine/chat_text.h"

#include <cerrno>
#include <cstdio>

#include "platform/filesystem.h"
#include "platform/status_codes.h"

namespace tarvell {
namespace {

// The file is written in the line-end convention of the systems it was
// always read on: every "\n", inside message texts too, becomes "\r\n".
class ChatTextFile {
public:
    ~ChatTextFile() {
        if (file_) std::fclose(file_);
    }

    // Creates the folder and replaces the file with a byte order mark.
    // Returns 0 or the system error.
    int Open(const std::string& path) {
        std::size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            auto made = platform::CreateFolders(path.substr(0, slash));
            if (!made) return made.error().sysErrno != 0 ? made.error().sysErrno : kInvalidParameter;
        }
        file_ = std::fopen(path.c_str(), "wbe");
        if (!file_) return errno;
        return Put("\xEF\xBB\xBF");
    }

    int Put(std::string_view text) {
        std::string out;
        out.reserve(text.size() + 8);
        for (char c : text) {
            if (c == '\n') out.push_back('\r');
            out.push_back(c);
        }
        if (std::fwrite(out.data(), 1, out.size(), file_) != out.size()) return errno != 0 ? errno : EIO;
        return 0;
    }

    // One message: "<date> <who>:", then the text indented by four spaces and
    // a blank line. Flushed so a stopped export leaves whole messages.
    int PutMessage(const std::string& date, const std::string& who, const std::string& text) {
        if (int err = Put(date + " " + who + ":\n    " + text + "\n\n"); err != 0) return err;
        return std::fflush(file_) == 0 ? 0 : errno;
    }

    int Close() {
        std::FILE* f = file_;
        file_ = nullptr;
        return f && std::fclose(f) != 0 ? errno : 0;
    }

private:
    std::FILE* file_ = nullptr;
};

// Writes `messages` to `path` with the reporting every chat export shares:
// (index + 1) * 100 / count after each message, a non-zero answer stops, and
// a positive result gets one closing (100, result) report.
template <typename Message, typename SenderOf>
std::int32_t WriteMessages(const std::vector<Message>* messages, SenderOf senderOf, const std::string& path,
                           CopyProgressCallback callback, void* userData) {
    auto finish = [&](std::int32_t result) {
        if (result > 0 && callback) (void)callback(userData, 100, result, path);
        return result;
    };
    ChatTextFile file;
    if (int err = file.Open(path); err != 0) return finish(err);
    std::int32_t result = kOk;
    if (messages) {
        const auto count = static_cast<std::int64_t>(messages->size());
        std::int32_t lastAnswer = kOk;
        for (std::int64_t i = 0; i < count; ++i) {
            const Message& m = (*messages)[static_cast<std::size_t>(i)];
            if (int err = file.PutMessage(m.date, m.isFromMe ? std::string("Me") : senderOf(m), m.text); err != 0) {
                result = err;
                break;
            }
            if (!callback) continue;
            lastAnswer = callback(userData, static_cast<std::int32_t>((i + 1) * 100 / count), lastAnswer, path);
            if (lastAnswer != kOk) {
                result = lastAnswer;
                break;
            }
        }
    }
    if (int err = file.Close(); err != 0 && result == kOk) result = err;
    return finish(result);
}

}  // namespace

std::int32_t WriteWhatsAppText(const WhatsAppMap& chats, std::int32_t chatKey, const std::string& path,
                               CopyProgressCallback callback, void* userData) {
    auto chat = chats.find(chatKey);
    // A name the reader could not find shows as "Unknown" or nothing; the
    // number at least says who it was.
    auto sender = [](const WhatsAppMessage& m) {
        return m.senderName.empty() || m.senderName == "Unknown" ? m.senderNumber : m.senderName;
    };
    return WriteMessages(chat == chats.end() ? nullptr : &chat->second, sender, path, callback, userData);
}

std::int32_t WriteChatText(const ChatMap& chats, const std::string& account, const std::string& chat,
                           const std::string& path, CopyProgressCallback callback, void* userData) {
    const std::vector<ChatMessage>* messages = nullptr;
    if (auto a = chats.find(account); a != chats.end()) {
        if (auto c = a->second.find(chat); c != a->second.end()) messages = &c->second;
    }
    return WriteMessages(messages, [](const ChatMessage& m) { return m.sender; }, path, callback, userData);
}

}  // namespace tarvell
