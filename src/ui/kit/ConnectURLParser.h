// The program's own connect URL, "rondelmark://connect?id=<partner ID>" with an optional
// "mode=fileTransfer" or "mode=meeting": whoever made the link chose the partner, so the user is
// asked first, and only a "Yes" connects. No password is taken from a URL.
#pragma once

#include "ui/kit/ProtocolParser.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace rdgui {

class ConnectURLParserClass : public IURLProtocolParserClass {
public:
    static constexpr std::string_view kAction = "connect";
    static constexpr std::string_view kPartnerKey = "id";
    static constexpr std::string_view kModeKey = "mode";
    static constexpr std::size_t kMaxPartnerIdDigits = 12;
    // Questions waiting for their answer at once; a link sent beyond them is dropped, so that a
    // process sending links without end cannot pile up boxes.
    static constexpr int kMaxOpenQuestions = 5;
    static constexpr const wchar_t* kQuestionTitle = L"IDS_URL_CONNECT_TITLE";
    static constexpr const wchar_t* kQuestionMessage = L"IDS_URL_CONNECT_MESSAGE";

    // Asks whether to connect to the partner and calls the answer with true for yes (the answer
    // may come later, on the main thread).
    using Ask = std::function<void(const std::wstring& partnerId, std::function<void(bool yes)> answer)>;
    // Starts the connection in the mode that the mode text stands for.
    using Connect = std::function<void(const std::wstring& partnerId, const std::wstring& modeText)>;

    // Without functions: a Yes/No message box, and the main window's connect.
    explicit ConnectURLParserClass(Ask ask = {}, Connect connect = {});

    bool CanInitWithURL(const std::string& url) const override;
    std::unique_ptr<IURLProtocolParsing> MakeParser() const override;

    // The word after the scheme (and "//"), up to "/", "?" or "#", in lower case.
    static std::string ActionOfURL(std::string_view url);
    // Digits only, 1 to kMaxPartnerIdDigits of them.
    static bool IsPartnerId(std::string_view text);

private:
    Ask m_ask;
    Connect m_connect;
    // Shared by every parser made: the questions asked and not yet answered (or let go).
    std::shared_ptr<std::atomic<int>> m_openQuestions = std::make_shared<std::atomic<int>>(0);
};

} // namespace rdgui
