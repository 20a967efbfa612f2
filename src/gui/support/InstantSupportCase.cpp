#include "gui/support/InstantSupportCase.h"

#include "core/BCommand.h"
#include "core/InstantSupportData.h"
#include "core/Logging.h"
#include "gui/account/LoginKey.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/buddy/CProcessBuddyCOV.h"
#include "gui/customizable/CustomConfigurationPaths.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/support/RequestInstantSupportSessionLogic.h"
#include "ipc/InterProcessBase.h"
#include "session/CCurrentUserInfo.h"
#include "session/ClientSettingsKeys.h"
#include "session/IMessageBox.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/sessionwidgets/BackendRoot.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/IDialogViews.h"

#include <boost/format.hpp>

#include <climits>
#include <vector>

namespace rdgui {

namespace {

using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Warning;
namespace Keys = rdshared::UserSettingsKeys;

std::shared_ptr<rdshared::UserSettings> Settings() { return rdshared::UserSettingsInstance.Get(); }

int32_t ReadInt(const wchar_t* key)
{
    const auto settings = Settings();
    return settings ? settings->GetInt(key) : 0;
}

std::wstring ReadString(const wchar_t* key)
{
    const auto settings = Settings();
    return settings ? settings->GetString(key) : std::wstring();
}

void StoreLastSession(int32_t number)
{
    if (const auto settings = Settings())
        settings->SetProperty(Keys::COV_LastInstantSupportSessionId, number, false, rdhelper::ChangedByLogic);
}

bool IsProgramLoggedIn()
{
    const auto settings = Settings();
    return settings && settings->GetBool(rdclientbase::ClientSettingsKeys::kIs_Logged_In);
}

// Codes the identifier cannot hold count as none.
int32_t SessionNumberOf(int64_t code) { return code > 0 && code <= INT32_MAX ? int32_t(code) : 0; }

void ShowBox(const wchar_t* text, const wchar_t* title, int icon, bool modal)
{
    const std::shared_ptr<IDialogViews> views = IDialogViews::Registered();
    const std::shared_ptr<rdshared::IMessageBox> box = views ? views->CreateMessageBox() : nullptr;
    if (!box)
        return;
    box->SetMessage(rdshared::TextKey(text));
    box->SetTitle(rdshared::TextKey(title));
    if (icon != 0)
        box->SetIcon(icon);
    box->SetDefaultButton(rdshared::TextKey(L"IDS_OK"), {});
    if (modal)
        box->ShowModal();
    else
        box->Show();
}

} // namespace

InstantSupportCase::Links InstantSupportCase::Links::Defaults()
{
    Links links;
    links.account = rdviewmodel::GetAccount();
    links.bundleSessionCode = rdcustomizable::SupportSessionCodeNumber(rdcustomizable::ApplicationBundle::Main());
    links.sendToService = [](rdhelper::BCommand& command) {
        if (const auto link = rdshared::InterProcessSharedInstance.Get())
            link->SendCommand(command, CBuddyClientSend::kMaskNetwork, {}, 0, false);
        else
            RD_LOG(Warning, L"InstantSupportCase: no IPC link for the provider registration");
    };
    links.userName = [] {
        const std::shared_ptr<rdshared::CUserInfo> user = rdshared::CreateCurrentUserInfo();
        if (!user)
            return std::wstring();
        const std::wstring full = user->GetFullUserName();
        return full.empty() ? user->GetUserName() : full;
    };
    return links;
}

std::shared_ptr<rdguibackend::Account::ILoginKey>
InstantSupportCase::MakeCustomAccountKey(uint32_t accountId, const rdguibackend::Account::LoginToken& token)
{
    auto key = std::make_shared<rdguibackend::Detail::LoginKey>(true);
    key->SetAccountId(accountId);
    key->SetToken(token);
    key->SetAccountVisibility(kCustomAccountVisibility);
    return key;
}

InstantSupportCase::InstantSupportCase() : InstantSupportCase(Links::Defaults()) {}

InstantSupportCase::InstantSupportCase(Links links) : m_links(std::move(links))
{
    if (const int32_t bundled = SessionNumberOf(m_links.bundleSessionCode); bundled != 0) {
        m_sessionIdentifier = rdhelper::SupportSessionIdentifier(bundled);
        m_fixedSessionCode = true;
    } else if (const int32_t last = ReadInt(Keys::COV_LastInstantSupportSessionId); last > 0) {
        m_sessionIdentifier = rdhelper::SupportSessionIdentifier(last);
    }
}

// The change handler holds the case weakly; the subscription goes with its scoped connection.
InstantSupportCase::~InstantSupportCase() = default;

void InstantSupportCase::Initialize(const std::weak_ptr<CMainWindow>& mainWindow)
{
    m_mainWindow = mainWindow;
    m_customAccountId = uint32_t(ReadInt(Keys::CM_PartnerAccountID));
    rdguibackend::Account::LoginToken token;
    token.tokenId = uint32_t(ReadInt(Keys::CM_PartnerTokenId));
    token.token = ReadString(Keys::CM_PartnerToken);
    m_loginKey = MakeCustomAccountKey(m_customAccountId, token);
    if (GetSessionIdentifier().GetNumber() != 0)
        ConnectWhenLoggedIn(true);
    CProcessBuddyCOV::ConnectReceiver();
    CProcessBuddyCOV::SetInstantSupportDataHandler([weak = weak_from_this()](const rdhelper::InstantSupportData& record) {
        if (const auto self = weak.lock())
            self->OnInstantSupportDataChanged(record);
    });
}

void InstantSupportCase::ConnectWhenLoggedIn(bool queryRecord)
{
    if (IsProgramLoggedIn()) {
        m_loggedInSubscription.disconnect();
        ConnectToSupportSession(queryRecord);
        return;
    }
    if (m_loggedInSubscription.connected())
        return;
    const auto settings = Settings();
    if (!settings)
        return;
    // The setting may change on any thread; the case lives on the main one.
    m_loggedInSubscription = settings->ConnectChanged(
        rdclientbase::ClientSettingsKeys::kIs_Logged_In,
        [weak = weak_from_this(), queryRecord](const std::wstring&, const rdhelper::PropertyValue&) {
            CMainThreadCall::RunOrPost([weak, queryRecord] {
                if (const auto self = weak.lock(); self && self->m_loggedInSubscription.connected())
                    self->ConnectWhenLoggedIn(queryRecord);
            });
        });
}

bool InstantSupportCase::ConnectToSupportSession(bool queryRecord)
{
    const int32_t number = GetSessionIdentifier().GetNumber();
    if (number == 0) {
        RD_LOG(Warning, L"InstantSupportCase::ConnectToSupportSession was called in non-Instant-Support case.");
        return false;
    }
    if (!queryRecord) {
        {
            std::lock_guard lock(m_lock);
            m_sessionActive = true;
        }
        SendSupportData(false);
    }
    SendProviderRegistration(kRegister, number);
    if (queryRecord)
        RunWithCustomAccount([weak = weak_from_this(), number] {
            if (!weak.lock())
                return;
            CBuddyClientSend::QueryInstantSupport(
                uint32_t(number),
                [weak, number](const rdbuddytypes::BuddyResponse& response, const rdhelper::InstantSupportData& record) {
                    const auto self = weak.lock();
                    // An error, or a record of another session, changes nothing.
                    if (!self || response.errorId != 0 || record.GetNumber() != number ||
                        self->GetSessionIdentifier().GetNumber() != number)
                        return;
                    self->SetNameAndDescriptionText(record.text204, record.text206);
                    {
                        std::lock_guard lock(self->m_lock);
                        self->m_sessionActive = true;
                    }
                    self->Changed();
                });
        });
    return true;
}

rdhelper::BCommand InstantSupportCase::ProviderRegistration(uint32_t action, int32_t sessionNumber)
{
    rdhelper::BCommand data(kRegistrationDataType, kRegistrationDataClass);
    data.SetParamU32(1, uint32_t(sessionNumber));
    rdhelper::BCommand registration(kProviderRegistrationType, rdhelper::BCommand::ClassIpcControl);
    registration.SetParamU32(1, action);
    registration.SetParamU32(2, kProviderTypeInstantSupport);
    registration.SetParamBuffer(4, data.Serialize());
    return registration;
}

void InstantSupportCase::SendProviderRegistration(uint32_t action, int32_t sessionNumber)
{
    if (!m_links.sendToService)
        return;
    rdhelper::BCommand registration = ProviderRegistration(action, sessionNumber);
    m_links.sendToService(registration);
}

void InstantSupportCase::SendSupportData(bool nameOnly)
{
    {
        std::lock_guard lock(m_lock);
        if (m_sessionIdentifier.GetNumber() == 0 || !m_sessionActive || m_customAccountId == 0)
            return;
    }
    // The values are read when the action runs, after a login that may have waited.
    RunWithCustomAccount([weak = weak_from_this(), nameOnly] {
        const auto self = weak.lock();
        if (!self)
            return;
        rdhelper::InstantSupportData data;
        {
            std::lock_guard lock(self->m_lock);
            if (self->m_sessionIdentifier.GetNumber() == 0)
                return;
            static_cast<rdhelper::SupportSessionIdentifier&>(data) = self->m_sessionIdentifier;
            data.text204 = self->m_name;
            if (!nameOnly)
                data.text206 = self->m_description;
        }
        CBuddyClientSend::ModifyInstantSupport(data, nameOnly ? kMaskName : kMaskNameAndDescription);
    });
}

void InstantSupportCase::RunWithCustomAccount(Action action)
{
    const auto& account = m_links.account;
    if (m_customAccountId == 0 || !account)
        return;
    if (account->IsLoggingIn() || m_loggingOut) {
        Enqueue(std::move(action));
        return;
    }
    if (account->IsLoggedIn() && account->GetAccountId() == m_customAccountId) {
        action();
        return;
    }
    Enqueue(std::move(action));
    LogIntoCustomAccount();
}

void InstantSupportCase::Enqueue(Action action)
{
    if (m_pendingActions.size() >= kMaxPendingActions) {
        RD_LOG(Warning, L"InstantSupportCase::RunWithCustomAccount: too many actions wait for the login, one dropped");
        return;
    }
    m_pendingActions.push_back(std::move(action));
}

void InstantSupportCase::LogIntoCustomAccount()
{
    const auto account = m_links.account;
    if (!account || m_customAccountId == 0)
        return;
    if (account->IsLoggedIn() && account->GetAccountId() != m_customAccountId) {
        // The logout's completion comes back here.
        LogOut();
        return;
    }
    if (!m_loginKey || !m_loginKey->IsLoginDataAvailable())
        return;
    if (account->IsLoggedIn()) {
        RunPendingActions();
        return;
    }
    if (account->IsLoggingIn())
        return;
    const std::weak_ptr<InstantSupportCase> weak = weak_from_this();
    auto callback = std::make_shared<rdguibackend::Account::LoginCallback>(
        [weak](std::shared_ptr<rdguibackend::Account::LoginResult>) {
            if (const auto self = weak.lock())
                self->RunPendingActions();
        },
        [weak](const rdguibackend::ErrorCode& error) {
            const auto self = weak.lock();
            if (!self)
                return;
            // The actions this login was to run go with it.
            self->m_pendingActions.clear();
            if (error.category == kLimitedLoginCategory && error.code == kLimitedLoginCode)
                ShowBox(L"IDS_COV_LIMITED_LOGIN_FAILED", L"IDS_ERROR", 0, false);
        });
    account->Login(m_loginKey, std::move(callback));
}

void InstantSupportCase::RunPendingActions()
{
    // In the order they came; an action may queue another, which waits for its own turn.
    std::deque<Action> actions;
    actions.swap(m_pendingActions);
    for (Action& action : actions)
        if (action)
            action();
}

void InstantSupportCase::LogOut()
{
    const auto account = m_links.account;
    if (!account || !account->IsLoggedIn())
        return;
    m_loggingOut = true;
    const std::weak_ptr<InstantSupportCase> weak = weak_from_this();
    auto callback = std::make_shared<rdguibackend::ResultAndErrorCallback<rdguibackend::Success>>(
        [weak](rdguibackend::Success) {
            const auto self = weak.lock();
            if (!self)
                return;
            self->m_loggingOut = false;
            if (!self->m_pendingActions.empty())
                self->LogIntoCustomAccount();
        },
        [weak](const rdguibackend::ErrorCode&) {
            if (const auto self = weak.lock())
                self->m_loggingOut = false;
        });
    account->Logout(false, std::move(callback));
}

void InstantSupportCase::CreateNewSupportSession()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"InstantSupportCase::CreateNewSupportSession");
    RunWithCustomAccount([self = shared_from_this()] { self->CreateNewSupportSessionInternal(); });
}

void InstantSupportCase::CreateNewSupportSessionInternal()
{
    const std::wstring groupName = ReadString(Keys::CM_PartnerInstantSupportGroupName);
    const int32_t last = ReadInt(Keys::COV_LastInstantSupportSessionId);
    RD_LOG(Info, boost::wformat(L"InstantSupportCase::CreateNewSupportSessionInternal: Requesting dynamic instant "
                                L"support session (last session id was %1%)") %
                     last);
    // One request at a time: the answer of a machine replaced meanwhile is not taken.
    const uint64_t request = ++m_request;
    if (m_requestMachine)
        m_requestMachine->Abandon();
    m_requestMachine = std::make_shared<RequestInstantSupportSessionLogic>(
        groupName, last > 0 ? uint32_t(last) : 0u,
        // Weak: the case holds the machine, and a machine still waiting would otherwise hold it back.
        [weak = weak_from_this(), request](const rdhelper::SupportSessionIdentifier& identifier,
                                           const rdhelper::InstantSupportData& record) {
            if (const auto self = weak.lock())
                self->ReceivedDynamicInstantSupportSession(request, identifier, record);
        });
    // Kept before it starts: a refused first request ends it at once, and the end may replace it.
    const auto machine = m_requestMachine;
    machine->Step0_QueryGroupInfo();
}

void InstantSupportCase::ReceivedDynamicInstantSupportSession(uint64_t request,
                                                              const rdhelper::SupportSessionIdentifier& identifier,
                                                              const rdhelper::InstantSupportData&)
{
    if (request != m_request)
        return;
    if (identifier.GetNumber() != 0) {
        const bool needsName = GetName().empty();
        const std::wstring userName = needsName && m_links.userName ? m_links.userName() : std::wstring();
        {
            std::lock_guard lock(m_lock);
            m_sessionIdentifier = rdhelper::SupportSessionIdentifier(identifier.GetNumber());
            if (needsName)
                m_name = userName;
            m_sessionActive = true;
        }
        SendSupportData(false);
        ConnectToSupportSession(false);
        Changed();
        StoreLastSession(identifier.GetNumber());
        return;
    }
    LogOut();
    RD_LOG(Error, L"InstantSupportCase::ReceivedDynamicInstantSupportSession: requesting the instant support session "
                  L"failed, exit Rondelmark");
    ShowBox(L"IDS_COV_REQUEST_INSTANTSUPPORT_SESSION_FAILED", L"IDS_RONDELMARK_OV_TITLE", 1, true);
}

void InstantSupportCase::SetName(const std::wstring& name)
{
    bool changed = false;
    {
        std::lock_guard lock(m_lock);
        changed = m_name != name;
        m_name = name;
    }
    if (changed)
        SendSupportData(true);
}

void InstantSupportCase::SetDescriptionText(const std::wstring& text)
{
    bool changed = false;
    {
        std::lock_guard lock(m_lock);
        changed = m_description != text;
        m_description = text;
    }
    if (changed)
        SendSupportData(false);
}

void InstantSupportCase::SetNameAndDescriptionText(const std::wstring& name, const std::wstring& text)
{
    bool changed = false;
    {
        std::lock_guard lock(m_lock);
        changed = m_name != name || m_description != text;
        m_name = name;
        m_description = text;
    }
    if (changed)
        SendSupportData(false);
}

void InstantSupportCase::DeleteSession()
{
    int32_t number = 0;
    bool wasActive = false;
    {
        std::lock_guard lock(m_lock);
        number = m_sessionIdentifier.GetNumber();
        m_sessionIdentifier = rdhelper::SupportSessionIdentifier();
        m_description.clear();
        m_fixedSessionCode = false;
        wasActive = m_sessionActive;
        m_sessionActive = false;
    }
    StoreLastSession(0);
    if (wasActive)
        SendProviderRegistration(kUnregister, number);
    Changed();
}

void InstantSupportCase::OnInstantSupportDataChanged(const rdhelper::InstantSupportData& record)
{
    {
        std::lock_guard lock(m_lock);
        // Only the case's own session: a push of another one neither renames nor ends it.
        if (m_sessionIdentifier.GetNumber() == 0 || record.GetNumber() != m_sessionIdentifier.GetNumber())
            return;
        m_name = record.text204;
        m_description = record.text206;
    }
    if (!record.time227.is_not_a_date_time())
        DeleteSession();
    else
        Changed();
    LogOut();
}

rdhelper::SupportSessionIdentifier InstantSupportCase::GetSessionIdentifier() const
{
    std::lock_guard lock(m_lock);
    return m_sessionIdentifier;
}

std::wstring InstantSupportCase::GetName() const
{
    std::lock_guard lock(m_lock);
    return m_name;
}

std::wstring InstantSupportCase::GetDescriptionText() const
{
    std::lock_guard lock(m_lock);
    return m_description;
}

bool InstantSupportCase::HasFixedSessionCode() const
{
    std::lock_guard lock(m_lock);
    return m_fixedSessionCode;
}

bool InstantSupportCase::IsSessionActive() const
{
    std::lock_guard lock(m_lock);
    return m_sessionActive;
}

std::shared_ptr<void> InstantSupportCase::ConnectChanged(std::function<void()> changed)
{
    uint64_t id = 0;
    {
        std::lock_guard lock(m_observers->lock);
        id = ++m_observers->next;
        m_observers->functions.emplace(id, std::move(changed));
    }
    return std::shared_ptr<void>(nullptr, [observers = std::weak_ptr(m_observers), id](void*) {
        if (const auto held = observers.lock()) {
            std::lock_guard lock(held->lock);
            held->functions.erase(id);
        }
    });
}

void InstantSupportCase::Changed()
{
    // Called outside the lock: an observer may read the case or drop its subscription.
    std::vector<std::function<void()>> functions;
    {
        std::lock_guard lock(m_observers->lock);
        for (const auto& [id, function] : m_observers->functions)
            functions.push_back(function);
    }
    for (const auto& function : functions)
        function();
}

namespace {

constexpr uint32_t kHour = 3600;
constexpr std::size_t kDeletionsPerHour = 3;

} // namespace

bool PruneDeletionTimes(std::vector<uint32_t>& times, uint32_t now)
{
    std::size_t old = 0;
    while (old < times.size() && times[old] < now - kHour)
        ++old;
    times.erase(times.begin(), times.begin() + std::ptrdiff_t(old));
    return times.size() < kDeletionsPerHour;
}

bool DeleteSupportSession(const std::shared_ptr<InstantSupportCase>& supportCase, uint32_t now)
{
    namespace Keys = rdshared::UserSettingsKeys;
    const auto settings = rdshared::UserSettingsInstance.Get();
    std::vector<uint32_t> times;
    if (settings) {
        const rdhelper::PropertyValue value = settings->GetValue(Keys::CM_SupportcaseLastDeleted);
        if (const auto* stored = std::get_if<std::vector<int32_t>>(&value))
            times.assign(stored->begin(), stored->end());
    }
    const bool allowed = PruneDeletionTimes(times, now);
    if (allowed) {
        if (supportCase)
            supportCase->DeleteSession();
        times.push_back(now);
    } else {
        RD_LOG(rdhelper::LogLevel::Info, L"SupportSessionDeletion: refused, three session codes were deleted within the hour");
        const auto views = IDialogViews::Registered();
        if (const auto box = views ? views->CreateMessageBox() : nullptr) {
            box->SetTitle(GetLocalizedWString(L"IDS_RONDELMARK_TITLE"));
            box->SetMessage(GetLocalizedWString(L"IDS_DELETED_TOO_MANY_SESSION_CODES"));
            box->SetIcon(1);
            box->ShowModal();
        }
    }
    if (settings)
        settings->SetProperty(Keys::CM_SupportcaseLastDeleted, std::vector<int32_t>(times.begin(), times.end()), false,
                              rdhelper::ChangedByLogic);
    return allowed;
}

} // namespace rdgui
