// What the pseudo router's routing session is built with besides its cache factories (the direct
// reader and writer): participant routers that hand each prioritised command straight to the
// participant's sender, without a queue of their own, and the plain prioritised commands.
#pragma once

#include "network/MeetingFactories.h"
#include "network/ParticipantRouter.h"

#include <memory>

namespace rdhelper {
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdnetwork {

class CParticipantPseudoRouter : public rdasiolib::CParticipantRouter {
public:
    explicit CParticipantPseudoRouter(const rdhelper::BCommand& participantCommand);
    ~CParticipantPseudoRouter() override;

    // To the participant's sender at once; without one the handlers complete with the AsioLib
    // "no gateway session" error.
    void SendPriorizedCommand(const CommandPtr& command) override;

private:
    // Every routed packet to a participant without a sender would log.
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_LogLimiter;
};

class CParticipantPseudoRouterFactory : public rdasiolib::IParticipantRouterFactory {
public:
    std::shared_ptr<rdasiolib::CParticipantRouter> CreateRouter(const rdhelper::BCommand& participantCommand) override;
};

// The base's commands: the four numbers in the order given and no pre-send hook.
class CPriorizedCommandUDPDataFactory : public rdasiolib::CPriorizedCommandFactory {
};

} // namespace rdnetwork
