// What the meeting control is built with besides its cache factories: the maker of a joining
// participant's router, the maker of the prioritised commands that carry routed packets, and the
// handler of stream commits. The network side gives its own; the defaults here make the base
// router with its send queue and a plain prioritised command.
#pragma once

#include "transport/PriorizedCommmand.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
class CCommand;
} // namespace rdhelper

namespace rdasiolib {

class CParticipantRouter;
class IRemoteSender;

class IParticipantRouterFactory {
public:
    virtual ~IParticipantRouterFactory() = default;
    // The router of the participant that a participant command (type 4) describes.
    virtual std::shared_ptr<CParticipantRouter> CreateRouter(const rdhelper::BCommand& participantCommand) = 0;
};

class CPriorizedCommandFactory {
public:
    using Handler = PriorizedCommmand::Handler;
    virtual ~CPriorizedCommandFactory() = default;
    virtual std::shared_ptr<PriorizedCommmand> Create(const rdhelper::CCommand& command, int32_t priority,
                                                      uint32_t commandNumber, uint8_t streamFlag, uint32_t streamId,
                                                      const Handler& first, const Handler& second);
};

class IStreamCommitHandler {
public:
    virtual ~IStreamCommitHandler() = default;
    virtual void HandleCommit(const rdhelper::BCommand& command, const std::shared_ptr<IRemoteSender>& sender) = 0;
    // Taken by no command here; kept for the network side.
    virtual void HandleSecond(const rdhelper::BCommand& command, const std::shared_ptr<IRemoteSender>& sender) = 0;
};

// Makes the base CParticipantRouter, whose send queue batches routed packets.
class ParticipantRouterFactory : public IParticipantRouterFactory {
public:
    std::shared_ptr<CParticipantRouter> CreateRouter(const rdhelper::BCommand& participantCommand) override;
};

} // namespace rdasiolib
