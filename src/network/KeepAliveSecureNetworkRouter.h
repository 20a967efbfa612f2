// The network side's way for the secure network: routed commands leave as router commands through
// the keep-alive channel, and the time is the router clock of the keep-alive client. The machine
// also answers for the IDs of its local OS sessions.
#pragma once

#include "network/ISecureNetworkRouter.h"

#include <chrono>

namespace rdnetwork {

class KeepAliveSecureNetworkRouter : public ISecureNetworkRouter {
public:
    // How long a routed command waits for its acknowledgement.
    static constexpr std::chrono::seconds kAnswerTimeout{12};

    // Always from this machine's own ID, whatever senderID says; without a keep-alive channel the
    // callback gets the router commands' "Unknown error" at once.
    void SendRouterCommand(uint32_t senderID, uint32_t destinationID, const rdhelper::BCommand& command,
                           ResponseCallback callback) override;
    // Once the router clock has a time; at once with not_a_date_time when there is no clock.
    void RequestRouterTime(TimeCallback callback) override;
    // The terminal server's session IDs.
    std::vector<uint32_t> GetAdditionalIDs() override;
};

} // namespace rdnetwork
