// What the pseudo router's routing session is built with besides its cache factories (the direct
// reader and writer): participant routers that hand each prioritised command straight to the
// participant's sender, without a queue of their own, and the plain prioritised commands.
#pragma once

#include "network/MeetingFactories.h"
#include "network/ParticipantRouter.h"

#include <cstddef>
#include <cstdint>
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

// The base's commands: the four numbers in the order given and no pre-send hook. The records of
// delivered packets, with the room of their bytes, are kept for the next packets: each routed
// packet would otherwise cost an allocation of its size, made on the receiving thread and freed
// on the loopback strand in batches past what the allocator keeps at hand per thread. A record
// gives up its handlers (and the completion they hold) when released, not when reused.
class CPriorizedCommandUDPDataFactory : public rdasiolib::CPriorizedCommandFactory {
public:
    // At most this many records wait for reuse, each of a packet of at most kKeptBytes.
    static constexpr std::size_t kKeptRecords = 128;
    static constexpr uint32_t kKeptBytes = 16 * 1024;

    CPriorizedCommandUDPDataFactory();
    ~CPriorizedCommandUDPDataFactory() override;
    std::shared_ptr<rdasiolib::PriorizedCommmand> Create(const rdhelper::CCommand& command, int32_t priority,
                                                         uint32_t commandNumber, uint8_t streamFlag, uint32_t streamId,
                                                         const Handler& first, const Handler& second) override;
    // Records waiting for reuse.
    std::size_t KeptRecords() const;

    struct Kept;

private:
    // Outlives the factory while a record made by it is alive.
    std::shared_ptr<Kept> m_Kept;
};

} // namespace rdnetwork
