// Data-stream packets of CStreamManager: cut from the commands queued on an own stream, and put
// back in order and parsed into commands on an incoming stream.
#include "network/CStreamManager.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "network/CDataStreamIn.h"
#include "network/CDataStreamOut.h"

namespace rdnetwork {

bool CStreamManager::BuildStreamPacket(CDataStreamOut&, uint32_t, rdhelper::CCommand&, std::vector<SendAcknowledgeTask>&)
{
    return false;
}

void CStreamManager::FillStreamBuffer(CDataStreamOut&, uint16_t, uint8_t&, uint16_t&) {}

void CStreamManager::IncomingStreamCommand(const rdhelper::CCommand&, bool) {}

void CStreamManager::ProcessCachedPackets(const std::shared_ptr<CDataStreamIn>&) {}

void CStreamManager::DeliverCompletedCommands(const std::shared_ptr<CDataStreamIn>&) {}

void CStreamManager::DeliverCommand(rdhelper::BCommand&, const std::weak_ptr<CDataStreamIn>&) {}

} // namespace rdnetwork
