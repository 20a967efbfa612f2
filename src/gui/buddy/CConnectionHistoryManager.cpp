#include "gui/buddy/CConnectionHistoryManager.h"

#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/OpenURL.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/account/LoginKey.h"
#include "gui/buddy/BuddyListRecords.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/client/PartnerText.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/UserIdentity.h"
#include "session/CConnectParam.h"
#include "session/HelperFuncs.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMessageBoxImpl.h"

#include <boost/format.hpp>

#include <mutex>
#include <utility>

namespace rdgui {

namespace {

std::mutex g_instanceLock;
std::shared_ptr<CConnectionHistoryManager> g_instance;

std::mutex g_administratorTestLock;
std::function<bool()> g_administratorTest;

bool IsAdministrator()
{
    std::function<bool()> test;
    {
        std::lock_guard lock(g_administratorTestLock);
        test = g_administratorTest;
    }
    return test ? test() : rdhelper::IsCurrentUserInAdminGroup();
}

// The flags of the two buttons: both close the box when pressed.
constexpr int kButtonFlags = 2;

bool UserSetting(const wchar_t* key)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(key);
}

} // namespace

std::shared_ptr<CConnectionHistoryManager> CConnectionHistoryManager::GetInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CConnectionHistoryManager::GetInstance");
    std::lock_guard lock(g_instanceLock);
    if (!g_instance)
        g_instance.reset(new CConnectionHistoryManager);
    return g_instance;
}

void CConnectionHistoryManager::Reset()
{
    std::shared_ptr<CConnectionHistoryManager> previous;
    {
        std::lock_guard lock(g_instanceLock);
        previous = std::move(g_instance);
    }
    // The stored history is written back here, outside the lock.
}

CConnectionHistoryManager::~CConnectionHistoryManager() = default;

void CConnectionHistoryManager::RecordConnection(uint32_t partnerId, int32_t connectionValue, bool connectionFlag,
                                                 uint32_t partnerAccountId, const std::wstring& connectionText,
                                                 const std::wstring& partnerText1, const std::wstring& partnerText2)
{
    bool added = false;
    {
        m_entriesLock.lock_upgrade();
        auto found = m_entries.find(partnerId);
        m_entriesLock.unlock_upgrade_and_lock();
        const std::unique_lock<rdhelper::UpgradeMutex> exclusive(m_entriesLock, std::adopt_lock);
        if (found == m_entries.end()) {
            if (m_entries.size() >= kMaxEntries) {
                m_entries.erase(m_recordOrder.front());
                m_recordOrder.pop_front();
            }
            found = m_entries.emplace(partnerId, Entry{}).first;
            found->second.partnerId = partnerId;
            m_recordOrder.push_back(partnerId);
            added = true;
        }
        m_history.Add(int32_t(partnerId));
        Entry& entry = found->second;
        entry.connectionValue = connectionValue;
        entry.connectionFlag = connectionFlag;
        entry.partnerAccountId = partnerAccountId;
        entry.connectionText = connectionText;
        entry.partnerText1 = partnerText1;
        entry.partnerText2 = partnerText2;
    }
    // The list's check asks HadConnectionWith, so it runs without the entries lock.
    if (added && UserSetting(rdshared::UserSettingsKeys::BuddyLoginState))
        if (const std::shared_ptr<CBListRoot> root = ListRootInstance.Get())
            root->CheckComputers();
}

std::optional<CConnectionHistoryManager::Entry> CConnectionHistoryManager::GetEntry(uint32_t partnerId) const
{
    std::shared_lock lock(m_entriesLock);
    const auto found = m_entries.find(partnerId);
    if (found == m_entries.end())
        return std::nullopt;
    return found->second;
}

void CConnectionHistoryManager::SetPartnerIsLinuxOrMobile(uint32_t partnerId, bool value)
{
    std::lock_guard lock(m_entriesLock);
    if (const auto found = m_entries.find(partnerId); found != m_entries.end())
        found->second.partnerIsLinuxOrMobile = value;
}

void CConnectionHistoryManager::OnDirectionChange(uint32_t partnerId, bool value)
{
    std::lock_guard lock(m_entriesLock);
    if (const auto found = m_entries.find(partnerId); found != m_entries.end()) {
        found->second.directionChanged = !found->second.directionChanged;
        found->second.directionValue = value;
    }
}

bool CConnectionHistoryManager::HadConnectionWith(uint32_t partnerId) const
{
    std::shared_lock lock(m_entriesLock);
    return m_entries.count(partnerId) != 0 || m_history.HadConnection(partnerId);
}

void CConnectionHistoryManager::OnSessionFinished(const rdshared::CConnectParam& params)
{
    const std::shared_ptr<CMainWindow> mainWindow = MainWindowInstance.Get();
    if (!mainWindow)
        return;
    // The fixed special partner is no partner to connect to again; a session that the account
    // authenticated only counts when the account can sign in again by itself.
    if (params.SpecialPartner || !UserSetting(rdshared::UserSettingsKeys::Is_Not_Running_Test_Connection))
        return;
    if (params.AuthenticationValue == 2 && !rdguibackend::Detail::LoginKey(false).IsLoginDataAvailable())
        return;
    mainWindow->AddMostRecentlyUsedItem(std::to_wstring(params.PartnerServerID), params.GetConnectionMode());
}

void CConnectionHistoryManager::AskToAddComputer(uint32_t accountId, uint32_t partnerId, const std::wstring& name,
                                                 const std::wstring& extra)
{
    // The adder's name and company are theirs to choose: cleaned before the question shows them.
    std::wstring shown = PartnerText(name, kMaxListNameLength);
    if (!extra.empty())
        shown += L" (" + PartnerText(extra, kMaxListNameLength) + L")";
    if (partnerId == 0) {
        std::shared_lock lock(m_entriesLock);
        for (const auto& [id, entry] : m_entries)
            if (entry.partnerAccountId == accountId) {
                partnerId = id;
                break;
            }
    }
    // Only the editions without an installation offer the full version, and only to someone who
    // may install it.
    if (!(rdhelper::IsOrvatineModule() || rdhelper::IsPelloquinModule()) || !IsAdministrator())
        return;
    if (const std::optional<Entry> entry = GetEntry(partnerId); entry && entry->partnerIsLinuxOrMobile)
        return;

    CMessageBoxImpl box(rdshared::TextKey(L"IDS_BUDDY_ADD_QUESTION"), rdshared::TextKey(L""), {1, 0, 0, 0}, 0,
                        rdshared::IMessageBox::AlternateButton);
    const std::shared_ptr<rdshared::IMessageBox> shownBox = box.GetBox();
    std::shared_ptr<rdshared::IMessageBox> older;
    {
        std::lock_guard lock(m_questionLock);
        older = std::exchange(m_question, shownBox).lock();
    }
    // Closed outside the lock: closing may call back into the box's owners.
    if (older && older->IsShown())
        older->Close();
    if (shownBox) {
        shownBox->SetMessage(createMessageString(L"IDS_BUDDY_ADD_REQUEST_INSTALL_FULLVERSION", shown));
        const std::shared_ptr<CConnectionHistoryManager> self = shared_from_this();
        shownBox->SetDefaultButton(GetLocalizedWString(L"IDS_INSTALL_FULL"),
                                   [self] { self->OpenFullVersionDownloadPage(); }, kButtonFlags);
        shownBox->SetAlternateButton(GetLocalizedWString(L"IDS_CANCEL"), {}, kButtonFlags);
        shownBox->SetCancelButton(rdshared::IMessageBox::AlternateButton);
        shownBox->Show();
        if (const auto handler = MessageBoxHandlerInstance.Get())
            handler->AddMessageBox(shownBox);
    }
    if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Info)
        rdhelper::Log(boost::wformat(L"Machine was added by %1%") %
                          rdclientbase::HelperFuncs::LogField(name, rdshared::CConnectParam::kMaxLogFieldLength),
                      rdhelper::LogLevel::Info);
}

std::wstring CConnectionHistoryManager::createMessageString(const std::wstring& key, const std::wstring& text) const
{
    try {
        return (boost::wformat(GetLocalizedWString(key)) % text).str();
    } catch (const boost::io::format_error& error) {
        rdhelper::LogException(L"CConnectionHistoryManager::createMessageString()", error);
        return {};
    }
}

void CConnectionHistoryManager::OpenFullVersionDownloadPage() const
{
    rdhelper::OpenURLText(FullVersionDownloadURL(GetLocalizedWString(L"IDS_LNG"), kWebsiteRoot));
}

void CConnectionHistoryManager::SetAdministratorTestForTesting(std::function<bool()> test)
{
    std::lock_guard lock(g_administratorTestLock);
    g_administratorTest = std::move(test);
}

std::wstring CConnectionHistoryManager::FullVersionDownloadURL(const std::wstring& language,
                                                               const std::wstring& websiteRoot)
{
    std::wstring folder = language + L"/";
    if (folder == L"en/")
        folder.clear();
    return websiteRoot + folder + L"download/index.aspx";
}

} // namespace rdgui
