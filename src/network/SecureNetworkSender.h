// A secure network front that writes another of the machine's IDs as the sender of its secure
// packets and of its connections' router commands, for the subsystems that speak for that ID.
#pragma once

#include "network/SecureNetwork.h"

#include <cstdint>

namespace rdnetwork {

class SecureNetworkSender : public SecureNetwork {
public:
    SecureNetworkSender(uint32_t senderID, std::shared_ptr<rdhelper::Settings> settings,
                        std::shared_ptr<ISecureNetworkRouter> router, std::shared_ptr<State> state = ProcessState());

    uint32_t GetSenderID() override;

private:
    const uint32_t m_senderID;
};

} // namespace rdnetwork
