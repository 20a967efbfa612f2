#include "data/DataTransceiverParticipantOptions.h"

#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "data/ParticipantOptionsClipboard.h"

namespace rddatatransceiver {

DataTransceiverParticipantOptions::DataTransceiverParticipantOptions(
    const std::shared_ptr<DataTransceiverSessionOptions>& sessionOptions)
    : m_ClipboardOptions(std::make_shared<ParticipantOptionsClipboard>(sessionOptions)),
      m_ClassicalFileTransferOptions(std::make_shared<ParticipantOptionsClassicalFileTransfer>(sessionOptions))
{
}

DataTransceiverParticipantOptions::~DataTransceiverParticipantOptions() = default;

} // namespace rddatatransceiver
