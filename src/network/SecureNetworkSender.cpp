#include "network/SecureNetworkSender.h"

#include <utility>

namespace rdnetwork {

SecureNetworkSender::SecureNetworkSender(uint32_t senderID, std::shared_ptr<rdhelper::Settings> settings,
                                         std::shared_ptr<ISecureNetworkRouter> router, std::shared_ptr<State> state)
    : SecureNetwork(std::move(settings), std::move(router), std::move(state)), m_senderID(senderID)
{
}

uint32_t SecureNetworkSender::GetSenderID()
{
    return m_senderID;
}

} // namespace rdnetwork
