#include "gui/buddy/CProcessBuddyCOV.h"

#include "core/InstantSupportData.h"
#include "core/Logging.h"
#include "gui/buddy/BuddyListRecords.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/buddy/ChatManager.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/format.hpp>
#include <boost/signals2/connection.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace rdgui {

namespace cprocessbuddycov {

using rdhelper::LogLevel::Info;
namespace ClientKeys = rdclientbase::ClientSettingsKeys;
namespace UserKeys = rdshared::UserSettingsKeys;

// The state is written by the list's events on the main thread and read by the setting slots,
// which the settings may call from another thread: one lock, never held while calling out.
std::mutex g_lock;
CProcessBuddyCOV::State g_state;
CProcessBuddyCOV::InstantSupportDataHandler g_instantSupportDataHandler;

struct Connections {
    boost::signals2::connection receive;
    boost::signals2::connection displayName;
    boost::signals2::connection loggedIn;
    boost::signals2::connection clientId;

    void DisconnectSettings()
    {
        displayName.disconnect();
        loggedIn.disconnect();
        clientId.disconnect();
    }
};
std::mutex g_connectionsLock;
Connections g_connections;
// Counts every Start, Stop and Reset: a setting's consequence posted under one Start runs only while
// that Start stands, so that nothing signs the session in again after Stop has signed it off.
std::atomic<uint64_t> g_generation{0};

std::shared_ptr<rdshared::UserSettings> Settings() { return rdshared::UserSettingsInstance.Get(); }

uint32_t OwnId()
{
    const auto settings = Settings();
    return settings ? uint32_t(settings->GetInt(ClientKeys::kClientIdOfSession)) : 0;
}

// The chosen name of this computer, else its ID in decimal.
std::wstring DisplayText()
{
    const auto settings = Settings();
    std::wstring name = settings ? settings->GetString(UserKeys::COV_DisplayName) : std::wstring();
    return name.empty() ? std::to_wstring(OwnId()) : name;
}

CProcessBuddyCOV::State CopyState()
{
    std::lock_guard lock(g_lock);
    return g_state;
}

// The whole record goes back to its defaults but for the session's account and this computer's
// name.
void UpdateAccountRecord()
{
    const auto root = ListRootInstance.Get();
    if (!root)
        return;
    rdbuddytypes::tAccountProperties record;
    record.accountId = CopyState().temporaryAccountId;
    record.displayName = DisplayText();
    root->SetAccountData(record, false);
}

void ApplyNetworkLogin(bool loggedIn)
{
    if (loggedIn) {
        const bool known = OwnId() != 0;
        {
            std::lock_guard lock(g_lock);
            g_state.waitingForOwnId = !known;
        }
        if (known)
            CBuddyClientSend::OrvatineAccountLogin();
        return;
    }
    {
        std::lock_guard lock(g_lock);
        g_state.temporaryAccountId = 0;
        g_state.partnerBuddyId = 0;
        g_state.temporarySessionId = 0;
        g_state.waitingForOwnId = false;
    }
    if (const auto root = ListRootInstance.Get())
        root->ClearList();
}

// This computer's name in the chat whose members are exactly this computer and the partner.
void UpdateChatWithPartner()
{
    const auto root = ListRootInstance.Get();
    const auto settings = Settings();
    if (!root || !settings)
        return;
    using ChatLogic::ChatManagerTypes::ChatRecipient;
    const ChatRecipient own(root->GetLoggedInAccountID(), 0, 0, root->GetAccountData().displayName, L"");
    const ChatRecipient partner(uint32_t(settings->GetInt(UserKeys::CM_PartnerAccountID)), 0, 0, L"", L"");
    const auto chats = ChatLogic::ChatManager::GetInstance();
    if (const uint32_t chatId = chats->FindChatByRecipients({own, partner}))
        chats->UpdateRecipient(chatId, own);
}

void DisplayNameChanged()
{
    const auto settings = Settings();
    const std::wstring name = settings ? settings->GetString(UserKeys::COV_DisplayName) : std::wstring();
    const CProcessBuddyCOV::State state = CopyState();
    CBuddyClientSend::OrvatineUpdateDisplayName(name, state.temporaryAccountId, state.partnerBuddyId);
    UpdateAccountRecord();
    UpdateChatWithPartner();
}

void SwitchChat(bool enable)
{
    CMainThreadCall::RunAndWait([enable] {
        if (const auto window = MainWindowInstance.Get())
            window->EnableChat(enable);
    });
}

void EvaluatePartnerState()
{
    if (!CopyState().onlineSessions.empty()) {
        const auto settings = Settings();
        if (settings && settings->GetBool(UserKeys::COV_ChatInitAllowed))
            SwitchChat(true);
        RD_LOG(Info, L"CProcessBuddyCOV::ReceiveBuddyCmd(): PartnerAccount is online");
    } else {
        SwitchChat(false);
        RD_LOG(Info, L"CProcessBuddyCOV::ReceiveBuddyCmd(): PartnerAccount is offline");
    }
}

void ConnectReceiverLocked()
{
    g_connections.receive.disconnect();
    g_connections.receive = s_BuddyCommandReceived.connect(&CProcessBuddyCOV::ReceiveBuddyCmd);
}

// The list root is changed on the main thread only: a setting that changed elsewhere has its
// consequence run there, judged by the value the change made.
void RunWhileListening(uint64_t generation, std::function<void()> consequence)
{
    CMainThreadCall::RunOrPost([generation, consequence = std::move(consequence)] {
        if (g_generation.load() == generation)
            consequence();
    });
}

void StartListening()
{
    const auto settings = Settings();
    const uint64_t generation = ++g_generation;
    {
        std::lock_guard lock(g_connectionsLock);
        ConnectReceiverLocked();
        g_connections.DisconnectSettings();
        if (settings)
            g_connections.displayName = settings->ConnectChanged(
                UserKeys::COV_DisplayName, [generation](const std::wstring&, const rdhelper::PropertyValue&) {
                    RunWhileListening(generation, DisplayNameChanged);
                });
    }
    ApplyNetworkLogin(settings && settings->GetBool(ClientKeys::kIs_Logged_In));
    if (!settings)
        return;
    std::lock_guard lock(g_connectionsLock);
    g_connections.loggedIn = settings->ConnectChanged(
        ClientKeys::kIs_Logged_In,
        [generation, weak = std::weak_ptr(settings)](const std::wstring&, const rdhelper::PropertyValue&) {
            const auto held = weak.lock();
            const bool loggedIn = held && held->GetBool(ClientKeys::kIs_Logged_In);
            RunWhileListening(generation, [loggedIn] { ApplyNetworkLogin(loggedIn); });
        });
    g_connections.clientId = settings->ConnectChanged(
        ClientKeys::kClientIdOfSession, [generation](const std::wstring&, const rdhelper::PropertyValue&) {
            RunWhileListening(generation, [] {
                if (CopyState().waitingForOwnId && OwnId() != 0)
                    ApplyNetworkLogin(true);
            });
        });
}

void ConnectReceiverOnly()
{
    std::lock_guard lock(g_connectionsLock);
    ConnectReceiverLocked();
}

void SetHandler(CProcessBuddyCOV::InstantSupportDataHandler handler)
{
    std::lock_guard lock(g_lock);
    g_instantSupportDataHandler = std::move(handler);
}

void StopListening()
{
    ++g_generation;
    const CProcessBuddyCOV::State state = CopyState();
    CBuddyClientSend::OrvatineAccountLogout(state.temporaryAccountId, state.temporarySessionId);
    std::lock_guard lock(g_connectionsLock);
    g_connections.receive.disconnect();
    g_connections.DisconnectSettings();
}

void Receive(CBuddyClientReceive::eCmd event, void* payload)
{
    switch (event) {
    case CBuddyClientReceive::eAddMachine:
    case CBuddyClientReceive::eRemoveMachine: {
        if (!payload)
            return;
        const uint32_t sessionId = static_cast<const tMachineRecord*>(payload)->BuddySessionId;
        {
            std::lock_guard lock(g_lock);
            if (event == CBuddyClientReceive::eAddMachine)
                g_state.onlineSessions.insert(sessionId);
            else
                g_state.onlineSessions.erase(sessionId);
        }
        EvaluatePartnerState();
        return;
    }
    case CBuddyClientReceive::eMachineState:
        if (const auto* record = static_cast<const CBListRoot::MachineState*>(payload))
            RD_LOG(Info, boost::wformat(L"CProcessBuddyCOV::ReceiveBuddyCmd(): Machine state of session %1% changed "
                                        L"to %2%") %
                             record->sessionId % record->state);
        return;
    case CBuddyClientReceive::eTemporaryPartnerForAccountAnswer: {
        const auto* answer = static_cast<const CBuddyClientReceive::TemporaryPartnerForAccount*>(payload);
        if (!answer)
            return;
        {
            std::lock_guard lock(g_lock);
            g_state.temporaryAccountId = answer->accountId;
            g_state.partnerBuddyId = answer->buddyId;
            g_state.temporarySessionId = answer->sessionId;
        }
        UpdateAccountRecord();
        RD_LOG(Info, boost::wformat(L"CProcessBuddyCOV::ReceiveBuddyCmd(): Received answer for "
                                    L"TemporaryPartnerForAccount request. AccountID=%1% SessionID=%2% "
                                    L"PartnerBuddyID=%3%") %
                         answer->accountId % answer->sessionId % answer->buddyId);
        return;
    }
    case CBuddyClientReceive::eInstantSupportData: {
        CProcessBuddyCOV::InstantSupportDataHandler handler;
        {
            std::lock_guard lock(g_lock);
            handler = g_instantSupportDataHandler;
        }
        if (handler && payload)
            handler(*static_cast<const rdhelper::InstantSupportData*>(payload));
        return;
    }
    default:
        return;
    }
}

void ResetAll()
{
    ++g_generation;
    {
        std::lock_guard lock(g_connectionsLock);
        g_connections.receive.disconnect();
        g_connections.DisconnectSettings();
    }
    std::lock_guard lock(g_lock);
    g_state = CProcessBuddyCOV::State{};
    g_instantSupportDataHandler = {};
}

} // namespace cprocessbuddycov

void CProcessBuddyCOV::Start() { cprocessbuddycov::StartListening(); }

void CProcessBuddyCOV::ConnectReceiver() { cprocessbuddycov::ConnectReceiverOnly(); }

void CProcessBuddyCOV::SetInstantSupportDataHandler(InstantSupportDataHandler handler)
{
    cprocessbuddycov::SetHandler(std::move(handler));
}

void CProcessBuddyCOV::Stop() { cprocessbuddycov::StopListening(); }

void CProcessBuddyCOV::ReceiveBuddyCmd(CBuddyClientReceive::eCmd event, void* payload)
{
    cprocessbuddycov::Receive(event, payload);
}

CProcessBuddyCOV::State CProcessBuddyCOV::GetState() { return cprocessbuddycov::CopyState(); }

void CProcessBuddyCOV::Reset() { cprocessbuddycov::ResetAll(); }

} // namespace rdgui
