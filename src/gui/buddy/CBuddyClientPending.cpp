// The table of our own requests that wait for the account server's answer, its time-out, and the
// small helpers the receive handlers share.
#include "gui/buddy/CBuddyClientReceive.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/buddy/BuddyListRecords.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/CDeadlineTimer.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/ShowOkMessageBox.h"

#include <boost/format.hpp>
#include <boost/system/error_code.hpp>

#include <utility>

namespace rdgui {

std::map<int32_t, CBuddyClientReceive::PendingChange> CBuddyClientReceive::m_pendingchanges;

namespace {

rdhelper::LogRepeatLimiter& FullTableLog()
{
    static rdhelper::LogRepeatLimiter log{[] { return std::wstring(L"BuddyClientSend"); }};
    return log;
}

// Request numbers count on through the sign of the table's key, and a process starts anywhere:
// which one was sent first is told by their distance, not by their order as keys.
bool SentNoLaterThan(int32_t requestId, int32_t newest)
{
    return int32_t(uint32_t(requestId) - uint32_t(newest)) <= 0;
}

void RaiseWaiting(bool waiting)
{
    CMainThreadCall::RunOrPost([waiting] {
        bool value = waiting;
        CBuddyClientReceive::Raise(CBuddyClientReceive::eWaitForResponse, &value);
    });
}

} // namespace

void CBuddyClientReceive::FlushPendingLog() { FullTableLog().Flush(); }

bool CBuddyClientReceive::AddPendingChange(int32_t requestId, uint8_t commandType, bool showBox, uint32_t itemId,
                                           std::shared_ptr<void> handler)
{
    {
        std::lock_guard lock(s_pendingLock);
        // A full table is not restarted either: its time-out still comes and empties it.
        if (m_pendingchanges.size() >= kMaxPendingChanges && m_pendingchanges.count(requestId) == 0) {
            RD_LOG_LIMITED(FullTableLog(), L"table full", rdhelper::LogLevel::Error,
                           boost::wformat(L"BuddyClientSend: %1% requests wait for their answers; request type %2% "
                                          L"not sent") %
                               m_pendingchanges.size() % unsigned(commandType));
            return false;
        }
        if (s_responseTimer) {
            // Restarting ends the wait in progress with "aborted": only the newest request's wait
            // can run out, and it covers every older one.
            s_responseTimer->ExpiresAfter(kResponseTimeout);
            s_responseTimer->AsyncWait(
                [requestId](const boost::system::error_code& error) { OnResponseTimer(error, requestId); });
        }
        m_pendingchanges[requestId] = PendingChange{showBox, commandType, itemId, std::move(handler)};
    }
    RaiseWaiting(true);
    return true;
}

std::optional<CBuddyClientReceive::PendingChange> CBuddyClientReceive::TakePendingChange(int32_t requestId)
{
    std::optional<PendingChange> taken;
    bool emptied = false;
    {
        std::lock_guard lock(s_pendingLock);
        const auto found = m_pendingchanges.find(requestId);
        if (found == m_pendingchanges.end())
            return std::nullopt;
        taken = std::move(found->second);
        m_pendingchanges.erase(found);
        if (m_pendingchanges.empty()) {
            emptied = true;
            if (s_responseTimer)
                s_responseTimer->Cancel();
        }
    }
    if (emptied)
        RaiseWaiting(false);
    return taken;
}

std::map<int32_t, CBuddyClientReceive::PendingChange> CBuddyClientReceive::GetPendingChanges()
{
    std::lock_guard lock(s_pendingLock);
    return m_pendingchanges;
}

void CBuddyClientReceive::OnResponseTimer(const boost::system::error_code& error, int32_t lastRequestId)
{
    if (error)
        return;
    CMainThreadCall::Post([lastRequestId] { ResponseTimeout(lastRequestId); });
}

void CBuddyClientReceive::ResponseTimeout(int32_t lastRequestId)
{
    {
        // Recursive: the new list request below registers itself in this table.
        std::lock_guard lock(s_pendingLock);
        if (!m_pendingchanges.empty()) {
            std::wstring text = (boost::wformat(L"BuddyList: Response timeout reached. Missing responses (%1%): ") %
                                 m_pendingchanges.size())
                                    .str();
            bool showBox = ListRootInstance.Get() ? IsAccountLoggedIn() : false;
            bool anyFlagged = false;
            for (auto entry = m_pendingchanges.begin(); entry != m_pendingchanges.end();) {
                if (!SentNoLaterThan(entry->first, lastRequestId)) {
                    ++entry;
                    continue;
                }
                const PendingChange& change = entry->second;
                if (entry->first == lastRequestId &&
                    (change.commandType == kTypeBuddyList || change.commandType == kTypeNoRetry))
                    showBox = false;
                text += std::to_wstring(change.commandType) + L", ";
                anyFlagged = anyFlagged || change.showBox;
                entry = m_pendingchanges.erase(entry);
            }
            RD_LOG(rdhelper::LogLevel::Error, text);
            if (showBox) {
                if (anyFlagged)
                    ShowOkMessageBox(MessageBoxHandlerInstance.Get(),
                                     GetLocalizedWString(L"IDS_BUDDY_RESPONSE_TIMEOUT"),
                                     GetLocalizedWString(L"IDS_ERROR"));
                CBuddyClientSend::RequestBuddyList();
            }
        }
    }
    RaiseWaiting(false);
}

void CBuddyClientReceive::ResetPendingChanges()
{
    {
        std::lock_guard lock(s_pendingLock);
        if (s_responseTimer)
            s_responseTimer->Cancel();
        m_pendingchanges.clear();
    }
    if (const auto settings = rdshared::UserSettingsInstance.Get())
        settings->SetValue(rdclientbase::ClientSettingsKeys::kExtCommunicationEnabled, false, false,
                           rdhelper::ChangedByLogic);
}

void CBuddyClientReceive::NotifyItemDeleted(uint32_t accountId, uint32_t halvornId)
{
    if (accountId != 0)
        Raise(eContactDeleted, &accountId);
    else if (halvornId != 0)
        Raise(eComputerDeleted, &halvornId);
}

void CBuddyClientReceive::ApplyItemProperty(const CBListRoot::ItemProperty& property)
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    if (root->SetItemProperty(property)) {
        CBListRoot::ItemProperty copy = property;
        Raise(eChangeProperties, &copy);
    } else {
        RD_LOG(rdhelper::LogLevel::Error, L"BuddyClientReceive.BC_PROPERTY: SetItemProperty failed");
    }
}

void CBuddyClientReceive::ApplyConnectionProperties(const rdhelper::BCommand& command,
                                                    const CBListRoot::ConnectionProperty& templateRecord)
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    std::vector<CBListRoot::ConnectionProperty> properties;
    for (const uint8_t id : tConnectionProperties::kApplyOrder) {
        const auto value = command.GetParamU32(id);
        if (value.length != 4)
            continue;
        CBListRoot::ConnectionProperty property = templateRecord;
        property.propertyId = id;
        property.value = int32_t(value.value);
        properties.push_back(std::move(property));
    }
    root->SetConnectionProperties(properties);
}

} // namespace rdgui
