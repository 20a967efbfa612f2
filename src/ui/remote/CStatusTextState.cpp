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
    return std::shared_ptr<CStatusTextState>(new CStatusTextState);
}

void CStatusTextState::RegisterStates(const std::shared_ptr<CGUIStateManager>& manager)
{
    const std::weak_ptr<CGUIState> self = weak_from_this();
    if (const auto settings = rdshared::UserSettingsInstance.Get())
        m_idLabelChanged = settings->ConnectChanged(Keys::CGSIDLabelContent, [self](const std::wstring&, int32_t) {
            if (const auto held = self.lock())
                held->Notify();
        });
    if (manager)
        for (const int32_t stateId : kHandledStates)
            manager->RegisterState(stateId, self);
    {
        std::lock_guard lock(m_stateTextsLock);
        m_stateTexts = StateTextTable();
    }
    Notify();
}

void CStatusTextState::Stop()
{
    std::lock_guard lock(m_messageLock);
    m_messageTimer.reset();
    m_stopped = true;
}

std::wstring CStatusTextState::GetStatusMessageText(const std::wstring& key, const std::wstring& first,
                                                    const std::wstring& second)
{
    const std::wstring text = GetLocalizedWString(key);
    if (first.empty())
        return text;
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
    std::lock_guard lock(m_messageLock);
    SetPendingMessage(level, GetStatusMessageText(key, first, second));
    if (m_stopped)
        return;
    boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
    if (!service)
        return;
    // The previous timer goes with its wait.
    m_messageTimer = std::make_shared<rdhelper::CDeadlineTimer>(*service);
    m_messageTimer->ExpiresAfter(std::chrono::duration_cast<rdhelper::CDeadlineTimer::Clock::duration>(kMessageLifetime));
    m_messageTimer->AsyncWait([self = weak_from_this(), timer = std::weak_ptr<rdhelper::CDeadlineTimer>(m_messageTimer)](
                                  const boost::system::error_code& error) {
        const auto state = self.lock();
        if (error || !state)
            return;
        auto* held = static_cast<CStatusTextState*>(state.get());
        std::lock_guard lock(held->m_messageLock);
        // A newer message replaced this timer just as it expired: that message stays.
        const auto expired = timer.lock();
        if (!expired || expired != held->m_messageTimer)
            return;
        held->SetPendingMessage(LevelReady, {});
    });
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
    default: Publish(LevelReady, {}); break;
    }
}

void CStatusTextState::Update()
{
    std::lock_guard updating(m_updateLock);
    // Walked outside the lock: publishing calls out to the settings' observers.
    std::vector<StateText> stateTexts;
    {
        std::lock_guard lock(m_stateTextsLock);
        stateTexts = m_stateTexts;
    }
    for (const StateText& entry : stateTexts) {
        if (!GetValue(entry.stateId).active)
            continue;
        // A message of this level or higher stays shown over the phase.
        if (PublishPendingMessage(entry.level))
            continue;
        Publish(entry.level, GetStatusMessageText(entry.key, {}, {}));
        return;
    }
    if (PublishPendingMessage(LevelReady))
        return;
    PublishDefault();
}

} // namespace rdgui
