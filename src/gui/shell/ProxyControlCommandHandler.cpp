#include "gui/shell/ProxyControlCommandHandler.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "core/WallClock.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessBase.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <utility>

namespace rdgui {

namespace {

using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;

// Digits only, as a number; none otherwise.
std::optional<int64_t> DigitsValue(const std::wstring& text, std::size_t from, std::size_t count)
{
    if (from + count > text.size())
        return std::nullopt;
    int64_t value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return std::nullopt;
        value = value * 10 + (text[i] - L'0');
    }
    return value;
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t DaysInMonth(int64_t year, int64_t month)
{
    static constexpr int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the civil date.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void CancelDialogLimit(const std::shared_ptr<rdhelper::CDeadlineTimer>& timer)
{
    if (timer)
        boost::asio::post(timer->GetIOService(), [timer] { timer->Cancel(); });
}

constexpr int64_t kFirstYear = 1400;
constexpr int64_t kLastYear = 9999;

} // namespace

std::optional<int64_t> ProxyControlCommandHandler::ParseExpiry(const std::wstring& text)
{
    const std::size_t separator = text.find(L'T');
    if (separator != 8)
        return std::nullopt;
    const auto year = DigitsValue(text, 0, 4);
    const auto month = DigitsValue(text, 4, 2);
    const auto day = DigitsValue(text, 6, 2);
    if (!year || !month || !day || *year < kFirstYear || *year > kLastYear || *month < 1 || *month > 12 ||
        *day < 1 || *day > DaysInMonth(*year, *month))
        return std::nullopt;
    const std::size_t time = separator + 1;
    const auto hours = DigitsValue(text, time, 2);
    const auto minutes = DigitsValue(text, time + 2, 2);
    const auto seconds = DigitsValue(text, time + 4, 2);
    if (!hours || !minutes || !seconds || *hours > 23 || *minutes > 59 || *seconds > 59)
        return std::nullopt;
    int64_t micro = 0;
    std::size_t at = time + 6;
    if (at < text.size()) {
        if (text[at] != L'.' && text[at] != L',')
            return std::nullopt;
        int64_t scale = 100000;
        for (++at; at < text.size(); ++at, scale /= 10) {
            if (text[at] < L'0' || text[at] > L'9')
                return std::nullopt;
            micro += (text[at] - L'0') * scale;
        }
        if (text.back() == L'.' || text.back() == L',')
            return std::nullopt;
    }
    const int64_t daySeconds = *hours * 3600 + *minutes * 60 + *seconds;
    return (DaysFromCivil(*year, *month, *day) * 86400 + daySeconds) * 1000000 + micro;
}

std::shared_ptr<ProxyControlCommandHandler> ProxyControlCommandHandler::Create(const std::shared_ptr<InterProcessGUI>& link)
{
    const std::weak_ptr<InterProcessGUI> weak = link;
    Services services;
    services.fromService = [weak](const BCommand& command) {
        const auto held = weak.lock();
        return held && held->IsTrustedServiceCommand(command);
    };
    return Create(link, std::move(services));
}

std::shared_ptr<ProxyControlCommandHandler>
ProxyControlCommandHandler::Create(const std::shared_ptr<InterProcessBase>& link, Services services)
{
    if (!services.windowReady)
        services.windowReady = [] {
            const auto window = MainWindowInstance.Get();
            return window && window->GetMainWindowController();
        };
    if (!services.showDialog)
        services.showDialog = [](const std::wstring& proxy, const std::wstring& message, Result result,
                                 const std::wstring& user, const std::wstring& password) {
            if (const auto window = MainWindowInstance.Get())
                window->ShowProxyAuthentification(proxy, message, std::move(result), user, password);
        };
    if (!services.closeDialog)
        services.closeDialog = [] {
            if (const auto window = MainWindowInstance.Get())
                window->CloseProxyAuthentification();
        };
    if (!services.wallClock)
        services.wallClock = rdhelper::GetTimeOfDayMicroseconds;
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<ProxyControlCommandHandler>(link, std::move(services));
    RegisterForCommands(handler, link);
    return handler;
}

struct ProxyControlCommandHandler::Question {
    std::wstring proxy, message, user, password;
    uint32_t number = 0;
    int64_t expires = 0;
    std::shared_ptr<rdhelper::CDeadlineTimer> poll;
};

ProxyControlCommandHandler::ProxyControlCommandHandler(const std::shared_ptr<InterProcessBase>& link,
                                                       Services services)
    : m_link(link), m_services(std::move(services)),
      m_senderLog([] { return std::wstring(L"InterProcessGUI::Received_Control_ProxyPassword"); })
{
}

ProxyControlCommandHandler::~ProxyControlCommandHandler()
{
    CancelDialogLimit(m_shownLimit);
}

bool ProxyControlCommandHandler::HandleIpcCommand(const std::shared_ptr<BCommand>& command)
{
    switch (command->GetType()) {
    case kControlProxyPassword:
        Received_Control_ProxyPassword(*command);
        return true;
    case kControlProxyPasswordCancel:
        return true;
    default:
        return false;
    }
}

void ProxyControlCommandHandler::Received_Control_ProxyPassword(const BCommand& command)
{
    // Another local process could relay a question of its own: only the service asks.
    const auto sender = command.GetParamU32(InterProcessBase::ParamSenderType);
    if ((sender.length != 0 && sender.value != InterProcessBase::ProcessTypeService) || !m_services.fromService ||
        !m_services.fromService(command)) {
        // Whoever sends these can send many: the line is limited.
        RD_LOG_LIMITED(m_senderLog, L"not from the service", rdhelper::LogLevel::Error,
                       L"InterProcessGUI::Received_Control_ProxyPassword: not from the service; ignored");
        return;
    }
    const std::wstring proxy = command.GetParamString(kParamProxy).value;
    const std::wstring message = command.GetParamString(kParamMessage).value;
    const std::wstring user = command.GetParamString(kParamUser).value;
    const std::wstring password = command.GetParamString(kParamPassword).value;
    const std::wstring expiry = command.GetParamString(kParamExpiry).value;
    const uint32_t number = command.GetParamU32(BCommand::ParamRequestId).value;
    for (const std::wstring* text : {&proxy, &message, &user, &password, &expiry})
        if (text->size() > kMaxTextLength) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"InterProcessGUI::Received_Control_ProxyPassword: a text of %1% characters; "
                                  L"ignored") %
                       text->size());
            return;
        }

    const std::optional<int64_t> expires = ParseExpiry(expiry);
    if (!expires) {
        // Taken as expired: the service has its own limit and refuses the waiting connections.
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"InterProcessGUI::Received_Control_ProxyPassword: Invalid expiration time: %1%") %
                   expiry);
        return;
    }
    auto question = std::make_shared<Question>();
    *question = {proxy, message, user, password, number, *expires, nullptr};
    ShowWhenReady(question);
}

void ProxyControlCommandHandler::ShowWhenReady(const std::shared_ptr<Question>& question)
{
    const int64_t now = m_services.wallClock() / 1000000 * 1000000;
    bool otherOpen = false;
    {
        std::lock_guard held(m_lock);
        otherOpen = m_shown.has_value();
    }
    if (now >= question->expires) {
        if (question->poll)
            RD_LOG(rdhelper::LogLevel::Info,
                   otherOpen ? L"InterProcessGUI::Received_Control_ProxyPassword: another proxy dialog was open until "
                               L"the question expired"
                             : L"InterProcessGUI::Received_Control_ProxyPassword: no main window before the question "
                               L"expired");
        return;
    }
    const std::weak_ptr<ProxyControlCommandHandler> weak = weak_from_this();
    if (otherOpen || !m_services.windowReady()) {
        // The start-up lets the held-back questions through before it makes the window.
        if (!question->poll)
            question->poll = std::make_shared<rdhelper::CDeadlineTimer>(*rdhelper::CIOService::GetIOService());
        question->poll->ExpiresAfter(kWindowPoll);
        question->poll->AsyncWait([weak, question](const boost::system::error_code& error) {
            if (const auto self = weak.lock(); self && !error)
                self->ShowWhenReady(question);
        });
        return;
    }
    const uint32_t number = question->number;
    auto limit = std::make_shared<rdhelper::CDeadlineTimer>(*rdhelper::CIOService::GetIOService());
    limit->ExpiresAfter(std::chrono::duration_cast<rdhelper::CDeadlineTimer::Clock::duration>(
        std::chrono::microseconds(question->expires - now) + kDialogLifetime));
    {
        std::lock_guard held(m_lock);
        m_shown = number;
        m_shownLimit = limit;
    }
    limit->AsyncWait([limit, weak, number](const boost::system::error_code& error) {
        if (const auto self = weak.lock(); self && !error)
            self->CloseUnanswered(number);
    });
    Result result = [weak, number](bool accepted, const std::wstring& name, const std::wstring& secret, bool save) {
        if (const auto self = weak.lock()) {
            self->DialogEnded(number);
            self->SendProxyPassword(number, accepted, name, secret, save);
        }
    };
    m_services.showDialog(question->proxy, question->message, std::move(result), question->user, question->password);
}

void ProxyControlCommandHandler::DialogEnded(uint32_t number)
{
    std::shared_ptr<rdhelper::CDeadlineTimer> limit;
    {
        std::lock_guard held(m_lock);
        if (m_shown != number)
            return;
        m_shown.reset();
        limit = std::move(m_shownLimit);
    }
    CancelDialogLimit(limit);
}

void ProxyControlCommandHandler::CloseUnanswered(uint32_t number)
{
    {
        std::lock_guard held(m_lock);
        if (m_shown != number)
            return;
        // Also when the dialog never came up: the next question must not wait on it.
        m_shown.reset();
        m_shownLimit.reset();
    }
    RD_LOG(rdhelper::LogLevel::Info, L"InterProcessGUI::Received_Control_ProxyPassword: the proxy dialog was not "
                                     L"answered in time; closed");
    if (m_services.closeDialog)
        m_services.closeDialog();
}

void ProxyControlCommandHandler::SendProxyPassword(uint32_t requestNumber, bool accepted, const std::wstring& user,
                                                   const std::wstring& password, bool save)
{
    const auto link = m_link.lock();
    if (!link)
        return;
    BCommand answer(kControlProxyPassword, BCommand::ClassIpcControl);
    answer.SetParamU32(BCommand::ParamAnsweredRequest, requestNumber);
    answer.SetParamU32(kParamAccepted, accepted ? 1 : 0);
    answer.SetParamString(kParamUser, user);
    answer.SetParamString(kParamPassword, password);
    answer.SetParamU8(kParamSave, save ? 1 : 0);
    link->SendCommand(answer, InterProcessBase::ProcessTypeService, {}, 0, false);
}

void ProxyControlCommandHandler::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[rdhelper::BCommand::ClassIpcControl][kPriority].insert({kControlProxyPassword, kControlProxyPasswordCancel});
}

} // namespace rdgui
