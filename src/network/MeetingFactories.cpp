#include "network/MeetingFactories.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "network/ParticipantRouter.h"

namespace rdasiolib {

namespace {
// The routed commands keep no version of their own.
constexpr uint8_t kCommandVersion = 1;
} // namespace

std::shared_ptr<PriorizedCommmand> CPriorizedCommandFactory::Create(const rdhelper::CCommand& command,
                                                                    int32_t priority, uint32_t commandNumber,
                                                                    uint8_t streamFlag, uint32_t streamId,
                                                                    const Handler& first, const Handler& second)
{
    return std::make_shared<PriorizedCommmand>(command, priority, commandNumber, streamFlag != 0, streamId,
                                               kCommandVersion, first, second);
}

std::shared_ptr<CParticipantRouter> ParticipantRouterFactory::CreateRouter(const rdhelper::BCommand& participantCommand)
{
    return std::make_shared<CParticipantRouter>(participantCommand);
}

} // namespace rdasiolib
