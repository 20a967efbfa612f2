#include "data/ParticipantOptionsClassicalFileTransfer.h"

#include <utility>

namespace rddatatransceiver {

std::shared_ptr<ParticipantOptionsClassicalFileTransfer>
ParticipantOptionsClassicalFileTransfer::Create(std::shared_ptr<DataTransceiverSessionOptions> sessionOptions)
{
    return std::make_shared<ParticipantOptionsClassicalFileTransfer>(std::move(sessionOptions));
}

ParticipantOptionsClassicalFileTransfer::ParticipantOptionsClassicalFileTransfer(
    std::shared_ptr<DataTransceiverSessionOptions> sessionOptions)
    : DataTransceiverBaseParticipantOptions(KindClassicalFileTransfer, std::move(sessionOptions))
{
}

ParticipantOptionsClassicalFileTransfer::~ParticipantOptionsClassicalFileTransfer() = default;

void ParticipantOptionsClassicalFileTransfer::SetFileTransferStatusHandler(
    std::weak_ptr<IClassicalFileTransferStatusHandlerBase> handler)
{
    std::lock_guard guard(m_FileTransferHandlerLock);
    m_FileTransferHandler = std::move(handler);
}

std::shared_ptr<IClassicalFileTransferStatusHandlerBase>
ParticipantOptionsClassicalFileTransfer::GetFileTransferStatusHandler() const
{
    std::lock_guard guard(m_FileTransferHandlerLock);
    return m_FileTransferHandler.lock();
}

} // namespace rddatatransceiver
