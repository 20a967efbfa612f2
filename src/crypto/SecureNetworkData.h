// One message received over the secure channel, decrypted and checked by its connection, as the
// front hands it to the callbacks registered for its class or destination. Passed by value.
#pragma once

#include "core/BCommand.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class CRCmdAck;
}

namespace rdencrypt {

class SecureNetwork;

struct SecureNetworkData {
    // Verified by the connection: one of the IDs the peer's certificate covers.
    uint32_t senderID = 0;
    uint32_t destinationID = 0;
    rdhelper::BCommand command;
    uint32_t serialNumber = 0;
    std::shared_ptr<SecureNetwork> network;
    // Answers through this handle leave encrypted.
    std::shared_ptr<rdhelper::CRCmdAck> ack;
};

} // namespace rdencrypt
