#include "transport/PriorizedCommmand.h"

namespace rdasiolib {

PriorizedCommmand::PriorizedCommmand(const rdhelper::CCommand& command, int32_t priority, uint32_t sequenceNumber,
                                     bool streamFlag, uint32_t streamId, uint8_t commandVersion,
                                     const Handler& completionHandler, const Handler& acknowledgeHandler)
    : m_Command(command),
      m_Priority(priority),
      m_CommandVersion(commandVersion),
      m_SequenceNumber(sequenceNumber),
      m_StreamFlag(streamFlag),
      m_StreamId(streamId),
      m_CompletionHandler(completionHandler),
      m_AcknowledgeHandler(acknowledgeHandler)
{
}

} // namespace rdasiolib
