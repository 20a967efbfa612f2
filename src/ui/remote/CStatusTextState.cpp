/*
 * Turns status messages, connection phases and the state of the computer's ID into one published
 * line with a level. Messages enter through SetStatusMessage or SetStatusText, are formatted and
 * stored under m_messageLock, and Notify asks for an update; Update then picks between message,
 * phase and ID state and writes the winner to the settings. One shared timer stores an empty
 * message once the newest message has lived out its time, which brings the phase or the default
 * text back. RegisterStates has to run before phases count, and after Stop no timer is armed.
 */
#include "ui/remote/CStatusTextState.h"

#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CGUIStateManager.h"

#include <boost/asio/io_context.hpp>
#include <boost/format.hpp>


namespace rdgui {

namespace Keys = rdshared::UserSettingsKeys;

// The order of the rows is the precedence, not the order of the numbers, so sorting them changes
// what is shown. With states 8 and 4 both active, the row of 8 comes first and
// IDS_STATUS_AUTHENTICATING is published.
const std::vector<CStatusTextState::StateText>& CStatusTextState::StateTextTable()
{
    static const std::vector<StateText> table = {
        {8, LevelInProgress, L"IDS_STATUS_AUTHENTICATING"},
        {7, LevelInProgress, L"IDS_STATUS_WAITFORAUTH"},
        {6, LevelInProgress, L"IDS_STATUS_INCOMINGCONNECTION"},
        {3, LevelInProgress, L"IDS_STATUS_REQUESTROUTE"},
        {4, LevelInProgress, L"IDS_STATUS_CONNECTING"},
        {5, LevelInProgress, L"IDS_STATUS_MSG_CONNECTING_WAITFORCONNECT"},
        {2, LevelInProgress, L"IDS_STATUS_CONNECTKEEPALIVE"},
        {1, LevelInProgress, L"IDS_STATUS_CONNECTTOMASTER"},
        {9, LevelInProgress, L"IDS_STATUS_BEACON_CONNECTING"},
    };
    return table;
}

std::shared_ptr<CStatusTextState> CStatusTextState::Create()
{
    // The private constructor is out of reach for make_shared. The object has to be owned by a
    // shared_ptr, since RegisterStates and ArmTimer hand out weak_from_this.
    return std::shared_ptr<CStatusTextState>(new CStatusTextState);
}

void CStatusTextState::RegisterStates(const std::shared_ptr<CGUIStateManager>& manager)
{
    // The settings slot holds the object weakly, so the subscription does not keep it alive.
    const std::weak_ptr<CGUIState> self = weak_from_this();
    if (const auto settings = rdshared::UserSettingsInstance.Get())
        m_idLabelChanged = settings->ConnectChanged(Keys::CGSIDLabelContent, [self](const std::wstring&, int32_t) {
            if (const auto held = self.lock())
                held->Notify();
        });
    if (manager)
        for (const int32_t stateId : kHandledStates)
            manager->RegisterState(stateId, self);
    // Set only after the registrations, because Update reads no phase value before this flag is
    // true. The Notify that follows asks for the first line.
    m_registered = true;
    Notify();
}

void CStatusTextState::Stop()
{
    // Under the lock, so a TimerExpired running at the same time either finishes first or sees
    // m_stopped and neither clears nor arms again.
    std::lock_guard lock(m_messageLock);
    m_messageTimer.reset();
    m_stopped = true;
}

std::wstring CStatusTextState::GetStatusMessageText(const std::wstring& key, const std::wstring& first,
                                                    const std::wstring& second)
{
    return FormatStatusText(GetLocalizedWString(key), first, second);
}

std::wstring CStatusTextState::FormatStatusText(const std::wstring& text, const std::wstring& first,
                                                const std::wstring& second)
{
    // Without a first argument nothing is parsed: a second one is ignored and "%%" stays doubled.
    if (first.empty())
        return text;
    // The table's texts hold "%1%", "%2%" and "%%" only: filled here without a format object.
    std::wstring formatted;
    formatted.reserve(text.size() + first.size() + second.size());
    bool usedSecond = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%') {
            formatted += text[i];
            continue;
        }
        // "%%" is tested before the placeholders and gives one percent sign: "%1% at 50%%" with
        // first "A" becomes "A at 50%".
        if (i + 1 < text.size() && text[i + 1] == L'%') {
            formatted += L'%';
            ++i;
        } else if (i + 2 < text.size() && text[i + 2] == L'%' && (text[i + 1] == L'1' || text[i + 1] == L'2')) {
            const bool isSecond = text[i + 1] == L'2';
            usedSecond |= isSecond;
            formatted += isSecond ? second : first;
            i += 2;
        } else {
            // Any other use of a percent sign, such as a lone one at the end, drops the partial
            // result and starts over with the full format parser.
            return FormatWithBoost(text, first, second);
        }
    }
    // Too few or too many arguments for the text: shown as it stands.
    return usedSecond == !second.empty() ? formatted : text;
}

std::wstring CStatusTextState::FormatWithBoost(const std::wstring& text, const std::wstring& first,
                                               const std::wstring& second)
{
    // The format object throws on a malformed text and on a wrong number of arguments; the text is
    // then logged about and returned unfilled, so a bad translation cannot end the caller.
    try {
        boost::wformat format(text);
        format % first;
        if (!second.empty())
            format % second;
        return format.str();
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CCGUIStateManager::GetStatusMessageText()", e);
        return text;
    }
}

void CStatusTextState::SetStatusMessage(int32_t level, const std::wstring& key, const std::wstring& first,
                                        const std::wstring& second)
{
    SetStatusText(level, GetLocalizedWString(key), first, second);
}

void CStatusTextState::SetStatusText(int32_t level, const std::wstring& text, const std::wstring& first,
                                     const std::wstring& second)
{
    std::lock_guard lock(m_messageLock);
    // SetPendingMessage takes m_messageLock a second time, which works because the mutex is
    // recursive. Message and deadline change under one hold, so the timer cannot clear a new
    // message by the old deadline.
    SetPendingMessage(level, FormatStatusText(text, first, second));
    if (m_stopped)
        return;
    m_deadline = rdhelper::CDeadlineTimer::Clock::now().time_since_epoch() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(kMessageLifetime);
    // A running wait is left alone. A message at 0 s sets the deadline to 8 s, one at 5 s moves it
    // to 13 s; the timer fires at 8 s, finds 8 < 13 and waits again until 13 s.
    if (!m_timerPending)
        ArmTimer();
}

// The caller holds m_messageLock. Without an io_context no wait starts and m_timerPending stays
// false, so the next message tries again.
void CStatusTextState::ArmTimer()
{
    boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
    if (!service)
        return;
    if (!m_messageTimer)
        m_messageTimer = std::make_shared<rdhelper::CDeadlineTimer>(*service);
    m_messageTimer->ExpiresAt(rdhelper::CDeadlineTimer::Clock::time_point(
        std::chrono::duration_cast<rdhelper::CDeadlineTimer::Clock::duration>(m_deadline)));
    m_messageTimer->AsyncWait([self = weak_from_this()](const boost::system::error_code& error) {
        if (const auto state = self.lock())
            static_cast<CStatusTextState*>(state.get())->TimerExpired(error);
    });
    m_timerPending = true;
}

void CStatusTextState::TimerExpired(const boost::system::error_code& error)
{
    std::lock_guard lock(m_messageLock);
    m_timerPending = false;
    // A cancelled wait (the state stopped) does not clear.
    if (error || m_stopped)
        return;
    // A newer message moved the deadline: wait for the rest.
    if (rdhelper::CDeadlineTimer::Clock::now().time_since_epoch() < m_deadline) {
        ArmTimer();
        return;
    }
    // The empty text makes PublishPendingMessage fail, so the next Update falls through to a phase
    // or the default line.
    SetPendingMessage(LevelReady, {});
}

void CStatusTextState::SetPendingMessage(int32_t level, const std::wstring& text)
{
    {
        std::lock_guard lock(m_messageLock);
        m_hasMessage = true;
        m_messageLevel = level;
        m_messageText = text;
    }
    Notify();
}

// Returns whether a message was published. One that passes stays pending and is published again by
// later updates until it is replaced or cleared; one below the minimum is dropped for good, not
// kept until the phase ends.
bool CStatusTextState::PublishPendingMessage(int32_t minimumLevel)
{
    int32_t level = 0;
    std::wstring text;
    {
        std::lock_guard lock(m_messageLock);
        if (!m_hasMessage || m_messageText.empty() || m_messageLevel < minimumLevel) {
            m_hasMessage = false;
            return false;
        }
        level = m_messageLevel;
        text = m_messageText;
    }
    // Works on copies, after the inner lock is released, because observers of the setting may run
    // during the write.
    Publish(level, text);
    return true;
}

void CStatusTextState::Publish(int32_t level, const std::wstring& text)
{
    if (const auto settings = rdshared::UserSettingsInstance.Get())
        settings->SetValue(Keys::CGSComplexStatus, std::vector<std::wstring>{std::to_wstring(level), text}, false,
                           rdhelper::ChangedByLogic);
}

void CStatusTextState::PublishDefault()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    switch (settings ? settings->GetInt(Keys::CGSIDLabelContent) : 0) {
    case 0: Publish(LevelFailure, GetStatusMessageText(L"IDS_STATUS_NOTCONNECTED", {}, {})); break;
    case 1: Publish(LevelReady, GetStatusMessageText(L"IDS_STATUS_READY", {}, {})); break;
    case 2: Publish(LevelReady, GetStatusMessageText(L"IDS_STATUS_ONLYLAN", {}, {})); break;
    // A value outside 0 to 2 publishes an empty line at LevelReady.
    default: Publish(LevelReady, {}); break;
    }
}

void CStatusTextState::Update()
{
    // Keeps two updates from mixing their writes. It is held while publishing and is not
    // recursive, so an observer of the status setting must not call Update on the same thread.
    std::lock_guard updating(m_updateLock);
    // Publishing calls out to the settings' observers: no lock of the state is held.
    const std::vector<StateText> none;
    // Both choices are const vectors of the same type, so the loop refers to the table without
    // copying it.
    for (const StateText& entry : m_registered ? StateTextTable() : none) {
        if (!GetValue(entry.stateId).active)
            continue;
        // A message of this level or higher stays shown over the phase.
        if (PublishPendingMessage(entry.level))
            continue;
        // Reached when no message is level enough: with a phase of level 1 active, a message of
        // level 0 is discarded and the phase is shown, while one of level 2 covers it.
        Publish(entry.level, GetStatusMessageText(entry.key, {}, {}));
        return;
    }
    if (PublishPendingMessage(LevelReady))
        return;
    PublishDefault();
}

} // namespace rdgui
