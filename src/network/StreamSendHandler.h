// The commit handler of the pseudo router's routing session: the meeting control passes it every
// hand-over command (class 6 type 7). Step 1 from one of the router's two senders ends the local
// routing and sends the router the meeting's whole configuration (participants, streams,
// subscriptions) over the session's connection; step 4 only confirms the router took it.
#pragma once

#include "network/MeetingFactories.h"

#include <cstdint>
#include <memory>

namespace rdasiolib {
class CParticipantRouter;
class DataStreamRouter;
} // namespace rdasiolib

namespace rdnetwork {

class CLoopbackSender;
class CPseudoRouter;
class CRelaySender;

class CStreamSendHandler : public rdasiolib::IStreamCommitHandler {
public:
    using SenderPtr = std::shared_ptr<rdasiolib::IRemoteSender>;

    // Parameter 100 of the hand-over command.
    enum Step : uint32_t {
        StepHandOver = 1,       // received: hand the meeting over
        StepConfigBegins = 2,   // sent
        StepConfigEnds = 3,     // sent
        StepRouterTookOver = 4, // received
    };
    static constexpr uint8_t kParamStep = 100;
    // On step 2: the routing session's option value.
    static constexpr uint8_t kParamOptionValue = 101;
    // Step 3 of a subscription command: subscribed.
    static constexpr uint8_t kSubscribed = 1;

    explicit CStreamSendHandler(std::weak_ptr<CPseudoRouter> router);

    void HandleCommit(const rdhelper::BCommand& command, const SenderPtr& sender) override
    {
        ProcessCommitCommand(command, sender);
    }
    void HandleSecond(const rdhelper::BCommand&, const SenderPtr&) override {}

    // A hand-over command from a sender that is not one of the router's two is ignored.
    void ProcessCommitCommand(const rdhelper::BCommand& command, const SenderPtr& sender);
    // The configuration of the router's current routing session, through the relay sender.
    void SendMeetingControlToRemoteSender(const std::shared_ptr<CLoopbackSender>& loopbackSender,
                                          const std::shared_ptr<CRelaySender>& relaySender);
    void SendParticipantToRemoteSender(const std::shared_ptr<rdasiolib::CParticipantRouter>& participant,
                                       const std::shared_ptr<CRelaySender>& relaySender);
    void SendStreamToRemoteSender(const std::shared_ptr<rdasiolib::DataStreamRouter>& stream,
                                  const std::shared_ptr<CRelaySender>& relaySender);

private:
    const std::weak_ptr<CPseudoRouter> m_Router;
};

} // namespace rdnetwork
