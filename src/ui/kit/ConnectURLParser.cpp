#include "ui/kit/ConnectURLParser.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/shell/GuiSingletons.h"
#include "session/HelperFuncs.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "ui/kit/CMessageBoxImpl.h"
#include "ui/kit/MainWindowInterface.h"
#include "ui/kit/URLQuery.h"

#include <algorithm>
#include <boost/format.hpp>

namespace rdgui {

namespace {

// Button kinds of the question: "IDS_YES" and "IDS_NO".
constexpr int kYesButton = 47;
constexpr int kNoButton = 48;

void AskWithMessageBox(const std::wstring& partnerId, std::function<void(bool)> answer)
{
    CMessageBoxImpl box(rdshared::TextKey(ConnectURLParserClass::kQuestionTitle),
                        rdshared::TextKey(ConnectURLParserClass::kQuestionMessage), {kYesButton, kNoButton, 0, 0});
    if (!box.HasBox()) {
        answer(false);
        return;
    }
    box.GetBox()->SetCancelButton(rdshared::IMessageBox::AlternateButton);
    box.SetReplacements({partnerId});
    box.Show([answer = std::move(answer)](rdshared::IMessageBox::MessageBoxButton button, bool afterTimeout) {
        answer(button == rdshared::IMessageBox::DefaultButton && !afterTimeout);
    });
    // The application's handler keeps the box until it is answered: a box let go closes unanswered.
    if (const auto handler = MessageBoxHandlerInstance.Get())
        handler->AddMessageBox(box.GetBox());
}

void ConnectThroughMainWindow(const std::wstring& partnerId, const std::wstring& modeText)
{
    MainWindowInterface::SharedInstance().ConnectWithConnectParamData(partnerId, L"", modeText, std::nullopt);
}

class OpenQuestion {
public:
    explicit OpenQuestion(std::shared_ptr<std::atomic<int>> counter) : m_counter(std::move(counter)) {}
    ~OpenQuestion() { Release(); }
    OpenQuestion(const OpenQuestion&) = delete;
    OpenQuestion& operator=(const OpenQuestion&) = delete;
    void Release()
    {
        if (!m_released.exchange(true))
            m_counter->fetch_sub(1);
    }

private:
    std::shared_ptr<std::atomic<int>> m_counter;
    std::atomic<bool> m_released{false};
};

class ConnectURLParser : public IURLProtocolParsing {
public:
    ConnectURLParser(ConnectURLParserClass::Ask ask, ConnectURLParserClass::Connect connect,
                     std::shared_ptr<std::atomic<int>> openQuestions)
        : m_ask(std::move(ask)), m_connect(std::move(connect)), m_openQuestions(std::move(openQuestions))
    {
    }

    bool ParseURL(const std::string& url) override
    {
        const std::optional<std::string> partner = StringForQueryParameter(url, ConnectURLParserClass::kPartnerKey);
        if (!partner || !ConnectURLParserClass::IsPartnerId(*partner)) {
            RD_LOG_LIMITED(DroppedLog(), L"names no partner ID", rdhelper::LogLevel::Warning,
                           L"ConnectURLParser: the connect URL names no partner ID; ignored");
            return false;
        }
        const std::wstring partnerId = rdhelper::Utf8ToWString(*partner);
        // Digits only by now; cleaned all the same, as every text from outside is before a log holds it.
        const std::wstring logged =
            rdclientbase::HelperFuncs::LogField(partnerId, ConnectURLParserClass::kMaxPartnerIdDigits);
        const std::wstring mode =
            rdhelper::Utf8ToWString(StringForQueryParameter(url, ConnectURLParserClass::kModeKey).value_or(""));
        if (m_openQuestions->fetch_add(1) >= ConnectURLParserClass::kMaxOpenQuestions) {
            m_openQuestions->fetch_sub(1);
            RD_LOG_LIMITED(DroppedLog(), L"too many open questions", rdhelper::LogLevel::Warning,
                           boost::wformat(L"ConnectURLParser: %1% connect questions wait for their answer; the "
                                          L"connect URL naming %2% is dropped") %
                               ConnectURLParserClass::kMaxOpenQuestions % logged);
            return false;
        }
        // Counted until answered, or until the answer's function is gone with its box unanswered.
        auto open = std::make_shared<OpenQuestion>(m_openQuestions);
        RD_LOG(rdhelper::LogLevel::Info, L"ConnectURLParser: a connect URL names the partner " + logged +
                                             L"; asking the user");
        m_ask(partnerId, [connect = m_connect, partnerId, mode, logged, open = std::move(open)](bool yes) {
            open->Release();
            if (!yes) {
                RD_LOG(rdhelper::LogLevel::Info, L"ConnectURLParser: the user declined to connect to " + logged);
                return;
            }
            RD_LOG(rdhelper::LogLevel::Info, L"ConnectURLParser: connecting to " + logged);
            connect(partnerId, mode);
        });
        return true;
    }

private:
    static rdhelper::LogRepeatLimiter& DroppedLog()
    {
        static rdhelper::LogRepeatLimiter log([] { return std::wstring(L"ConnectURLParser"); });
        return log;
    }

    ConnectURLParserClass::Ask m_ask;
    ConnectURLParserClass::Connect m_connect;
    std::shared_ptr<std::atomic<int>> m_openQuestions;
};

} // namespace

ConnectURLParserClass::ConnectURLParserClass(Ask ask, Connect connect)
    : m_ask(ask ? std::move(ask) : Ask(AskWithMessageBox)),
      m_connect(connect ? std::move(connect) : Connect(ConnectThroughMainWindow))
{
}

std::string ConnectURLParserClass::ActionOfURL(std::string_view url)
{
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos)
        return {};
    url.remove_prefix(colon + 1);
    if (url.substr(0, 2) == "//")
        url.remove_prefix(2);
    std::string action(url.substr(0, url.find_first_of("/?#")));
    std::transform(action.begin(), action.end(), action.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return action;
}

bool ConnectURLParserClass::IsPartnerId(std::string_view text)
{
    return !text.empty() && text.size() <= kMaxPartnerIdDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ConnectURLParserClass::CanInitWithURL(const std::string& url) const
{
    return IsLaunchURL(url) && ActionOfURL(url) == kAction;
}

std::unique_ptr<IURLProtocolParsing> ConnectURLParserClass::MakeParser() const
{
    return std::make_unique<ConnectURLParser>(m_ask, m_connect, m_openQuestions);
}

} // namespace rdgui
