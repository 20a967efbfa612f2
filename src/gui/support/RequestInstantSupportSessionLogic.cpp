#include "gui/support/RequestInstantSupportSessionLogic.h"

#include "core/InstantSupportData.h"
#include "core/Logging.h"
#include "gui/account/AccountTypes.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/shell/GuiSingletons.h"
#include "session/HelperFuncs.h"

#include <boost/format.hpp>

#include <utility>

namespace rdgui {

namespace {

using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;

std::wstring Field(const std::wstring& text)
{
    return rdclientbase::HelperFuncs::LogField(text, rdguibackend::ErrorCode::kMaxLoggedMessageLength);
}

} // namespace

RequestInstantSupportSessionLogic::RequestInstantSupportSessionLogic(std::wstring groupName, uint32_t lastSessionId,
                                                                     ResultCallback callback)
    : m_groupName(std::move(groupName)), m_lastSessionId(lastSessionId), m_callback(std::move(callback))
{
}

void RequestInstantSupportSessionLogic::Step0_QueryGroupInfo()
{
    RD_LOG(Info, boost::wformat(L"RequestInstantSupportSessionForCOVLogic::Step0_QueryGroupInfo: Requesting group "
                                L"info for group '%1%'") %
                     Field(m_groupName));
    const auto self = shared_from_this();
    const uint32_t sent = CBuddyClientSend::RequestGroupInfoForGroupName(
        m_groupName, [self](const rdbuddytypes::BuddyResponse& response,
                            const CBuddyClientSend::GroupInfoForGroupName& info, bool groupKeyAvailable) {
            self->Step1_ReceivedGroupInfoForGroupName(response, info.groupId, groupKeyAvailable);
        });
    if (sent == 0)
        FinishFailure(L"RequestInstantSupportSessionForCOVLogic::Step0_QueryGroupInfo: "
                      L"CBuddyClientSend::RequestGroupInfoForGroupName failed");
}

void RequestInstantSupportSessionLogic::Abandon()
{
    m_finished = true;
    m_callback = {};
    m_addGroupListener.disconnect();
}

void RequestInstantSupportSessionLogic::Step1_ReceivedGroupInfoForGroupName(const rdbuddytypes::BuddyResponse& response,
                                                                            uint32_t groupId, bool groupKeyAvailable)
{
    if (m_finished)
        return;
    if (response.errorId == 0) {
        m_groupId = groupId;
        RD_LOG(Info, boost::wformat(L"RequestInstantSupportSessionForCOVLogic::Step1_ReceivedGroupInfoForGroupName: "
                                    L"Successfully received group info, group '%1%' has id %2%") %
                         Field(m_groupName) % m_groupId);
    } else {
        RD_LOG(Info, L"RequestInstantSupportSessionForCOVLogic::Step1_ReceivedGroupInfoForGroupName: No group info "
                     L"received, group must be created");
    }
    if (m_groupId != 0) {
        if (groupKeyAvailable)
            Step3_QueryOrCreateInstantSupport();
        else
            FinishFailure(L"RequestInstantSupportSessionForCOVLogic::Step1_ReceivedGroupInfoForGroupName: no Groupkey "
                          L"and could not Set Groupkey");
        return;
    }
    // A new group gets a new session: the last one belonged to a group that is gone.
    m_lastSessionId = 0;
    // The listener must not own the machine: destroying the machine cuts it.
    m_addGroupListener = s_BuddyCommandReceived.connect(
        [weak = weak_from_this()](CBuddyClientReceive::eCmd event, void* payload) {
            if (const auto self = weak.lock())
                self->Step2_AddGroupReceived(event, payload);
        });
    CBuddyClientSend::GroupAddData group;
    group.name = m_groupName;
    group.kind = kSupportGroupKind;
    if (CBuddyClientSend::RequestAddGroup(group) == 0) {
        m_addGroupListener.disconnect();
        FinishFailure(L"RequestInstantSupportSessionForCOVLogic::Step1_ReceivedGroupInfoForGroupName: "
                      L"CBuddyClientSend::RequestAddGroup failed");
    }
}

void RequestInstantSupportSessionLogic::Step2_AddGroupReceived(int32_t event, void* payload)
{
    if (event != CBuddyClientReceive::eAccountResponse || !payload)
        return;
    const auto* response = static_cast<const rdbuddytypes::BuddyResponse*>(payload);
    if (response->commandType != CBuddyClientSend::kTypeAddGroup)
        return;
    m_addGroupListener.disconnect();
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    const std::shared_ptr<CBListGroup> group = root ? root->FindGroupByName(m_groupName) : nullptr;
    if (!group) {
        FinishFailure(L"RequestInstantSupportSessionForCOVLogic::Step2_AddGroupReceived: g_BuddyList->GetGroupByName "
                      L"return NULL, no group was created");
        return;
    }
    m_groupId = group->GetID();
    RD_LOG(Info, boost::wformat(L"RequestInstantSupportSessionForCOVLogic::Step2_AddGroupReceived: Group added with "
                                L"id %1%, now create session") %
                     m_groupId);
    Step3_QueryOrCreateInstantSupport();
}

void RequestInstantSupportSessionLogic::Step3_QueryOrCreateInstantSupport()
{
    if (m_lastSessionId != 0) {
        RD_LOG(Info, boost::wformat(L"RequestInstantSupportSessionForCOVLogic::Step3_QueryOrCreateInstantSupport: last "
                                    L"session was '%1%', check if we can reuse it") %
                         m_lastSessionId);
        const auto self = shared_from_this();
        const uint32_t sent = CBuddyClientSend::QueryInstantSupport(
            m_lastSessionId,
            [self](const rdbuddytypes::BuddyResponse& response, const rdhelper::InstantSupportData& record) {
                self->Step4_QueryInstantSupportReceived(response, record);
            });
        if (sent == 0)
            FinishFailure(L"RequestInstantSupportSessionForCOVLogic::Step3_QueryOrCreateInstantSupport: "
                          L"CBuddyClientSend::QueryInstantSupport failed");
        return;
    }
    RD_LOG(Info, L"RequestInstantSupportSessionForCOVLogic::Step3_QueryOrCreateInstantSupport: no last session "
                 L"provided (or reset during the process), creating new session");
    if (!RequestCreate())
        FinishFailure(L"RequestInstantSupportSessionForCOVLogic::Step3_QueryOrCreateInstantSupport: "
                      L"CBuddyClientSend::RequestCreateInstantSupport failed");
}

void RequestInstantSupportSessionLogic::Step4_QueryInstantSupportReceived(const rdbuddytypes::BuddyResponse& response,
                                                                          const rdhelper::InstantSupportData& record)
{
    if (m_finished)
        return;
    // The expiry is tested before the state: an open session past its expiry is not reused.
    // A record of another session than the one asked for is no answer to the question.
    if (response.errorId != 0 || record.GetNumber() != int32_t(m_lastSessionId)) {
        RD_LOG(Info, L"RequestInstantSupportSessionForCOVLogic::Step4_QueryInstantSupportReceived: existing session "
                     L"not found");
    } else if (record.IsExpired()) {
        RD_LOG(Info, boost::wformat(L"RequestInstantSupportSessionForCOVLogic::Step4_QueryInstantSupportReceived: "
                                    L"Session %1% is already expired") %
                         record.ToString());
    } else if (record.state == rdhelper::InstantSupportData::StateOpen) {
        FinishSuccess(rdhelper::SupportSessionIdentifier(record.GetNumber()), record);
        return;
    } else {
        RD_LOG(Info, boost::wformat(L"RequestInstantSupportSessionForCOVLogic::Step4_QueryInstantSupportReceived: "
                                    L"Session %1% is already closed") %
                         record.ToString());
    }
    if (!RequestCreate())
        FinishFailure(L"RequestInstantSupportSessionForCOVLogic::Step4_QueryInstantSupportReceived: "
                      L"CBuddyClientSend::RequestCreateInstantSupport failed");
}

void RequestInstantSupportSessionLogic::Step5_CreatedInstantSupportSessionReceived(
    const rdbuddytypes::BuddyResponse& response, unsigned int sessionNumber)
{
    if (m_finished)
        return;
    // Numbers the identifier cannot hold are no session either.
    if (response.errorId != 0 || sessionNumber == 0 || sessionNumber > uint32_t(INT32_MAX)) {
        FinishFailure((boost::wformat(L"RequestInstantSupportSessionForCOVLogic::Step5_"
                                      L"CreatedInstantSupportSessionReceived: Failed to create InstantSupport-Session, "
                                      L"error %1% ('%2%')") %
                       response.errorId % Field(response.errorText))
                          .str());
        return;
    }
    FinishSuccess(rdhelper::SupportSessionIdentifier(int32_t(sessionNumber)), rdhelper::InstantSupportData());
}

bool RequestInstantSupportSessionLogic::RequestCreate()
{
    const auto self = shared_from_this();
    return CBuddyClientSend::RequestCreateInstantSupport(
               m_groupId, false, [self](const rdbuddytypes::BuddyResponse& response, unsigned int sessionNumber) {
                   self->Step5_CreatedInstantSupportSessionReceived(response, sessionNumber);
               }) != 0;
}

void RequestInstantSupportSessionLogic::FinishSuccess(const rdhelper::SupportSessionIdentifier& identifier,
                                                      const rdhelper::InstantSupportData& record)
{
    if (m_finished)
        return;
    m_finished = true;
    RD_LOG(Info, boost::wformat(L"RequestInstantSupportSessionForCOVLogic::FinishSuccess: InstantSupport-Session %1% "
                                L"successfully requested") %
                     identifier.GetNumber());
    // Let go once called: the callback may hold the machine's owner.
    if (const ResultCallback callback = std::exchange(m_callback, {}))
        callback(identifier, record);
}

void RequestInstantSupportSessionLogic::FinishFailure(const std::wstring& reason)
{
    if (m_finished)
        return;
    m_finished = true;
    RD_LOG(Error, reason);
    if (const ResultCallback callback = std::exchange(m_callback, {}))
        callback(rdhelper::SupportSessionIdentifier(), rdhelper::InstantSupportData());
}

} // namespace rdgui
