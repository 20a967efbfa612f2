// What users of the secure channel call: send a message to an ID, encrypted and authenticated, and
// register for the messages of a command class. The network layer's fronts implement it, and so
// does the GUI process's channel that forwards over the local IPC link.
#pragma once

#include "core/ByteArrayTuple.h"

#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>

namespace rdhelper {
class BCommand;
}

namespace rdencrypt {

struct SecureNetworkData;

class ISecureNetwork {
public:
    // The outcome of a send and the partner's answer (an empty command with an error).
    using SendCallback = std::function<void(const boost::system::error_code&, const rdhelper::BCommand&)>;
    using DataCallback = std::function<void(const SecureNetworkData&)>;

    virtual ~ISecureNetwork() = default;

    virtual void SendBCommand(uint32_t id, const rdhelper::BCommand& command, SendCallback callback) = 0;
    // An already serialized payload of one of the secure packet's payload types.
    virtual void SendData(uint32_t id, uint32_t payloadType, const rdhelper::ByteArrayTuple& data,
                          SendCallback callback) = 0;
    // Disconnecting the returned connection ends the registration.
    virtual boost::signals2::connection RegisterBCommandCallback(uint8_t commandClass, DataCallback callback) = 0;
};

} // namespace rdencrypt
