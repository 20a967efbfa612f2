// Obtains the session code of a customer-initiated support session from the account server: the
// contact group of the configured name is found (or made), the code used last time is reused while
// the server still has it open, and otherwise a new session is created in that group. Each step is
// started by the answer to the one before; the result is reported once, an empty identifier on
// failure. Always made shared: every request's completion holds the machine, so it lives until its
// last answer. The machine has no time-out of its own: an answer that never comes leaves it waiting
// until its owner replaces it. Runs on the thread that delivers the account answers (the main one).
#pragma once

#include "core/GenericSessionIdentifier.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdbuddytypes {
struct BuddyResponse;
}
namespace rdhelper {
class InstantSupportData;
}

namespace rdgui {

class RequestInstantSupportSessionLogic : public std::enable_shared_from_this<RequestInstantSupportSessionLogic> {
public:
    using ResultCallback =
        std::function<void(const rdhelper::SupportSessionIdentifier&, const rdhelper::InstantSupportData&)>;

    // The kind of group the sessions are filed under (the contacts list makes kind 0).
    static constexpr uint32_t kSupportGroupKind = 1;

    // Sends nothing yet.
    RequestInstantSupportSessionLogic(std::wstring groupName, uint32_t lastSessionId, ResultCallback callback);

    // Starts the machine; called once, right after construction.
    void Step0_QueryGroupInfo();

    // Replaced by a newer request: sends nothing more and reports nothing.
    void Abandon();

    // For tests: whether it still listens for the add-group answer.
    bool IsWaitingForAddedGroup() const { return m_addGroupListener.connected(); }

private:
    void Step1_ReceivedGroupInfoForGroupName(const rdbuddytypes::BuddyResponse& response, uint32_t groupId,
                                             bool groupKeyAvailable);
    void Step2_AddGroupReceived(int32_t event, void* payload);
    void Step3_QueryOrCreateInstantSupport();
    void Step4_QueryInstantSupportReceived(const rdbuddytypes::BuddyResponse& response,
                                           const rdhelper::InstantSupportData& record);
    void Step5_CreatedInstantSupportSessionReceived(const rdbuddytypes::BuddyResponse& response,
                                                    unsigned int sessionNumber);
    bool RequestCreate();
    void FinishSuccess(const rdhelper::SupportSessionIdentifier& identifier, const rdhelper::InstantSupportData& record);
    void FinishFailure(const std::wstring& reason);

    const std::wstring m_groupName;
    uint32_t m_lastSessionId;
    ResultCallback m_callback;
    uint32_t m_groupId = 0;
    boost::signals2::scoped_connection m_addGroupListener;
    bool m_finished = false;
};

} // namespace rdgui
