// The managed-device (control-centre) interface: GUI-side components send packets for an account's
// devices through the service, ask it for keys and rights and receive packets addressed to them.
// The records travel over the IPC link as serialised commands; the IPC layer implements the
// interface.
#pragma once

#include "core/ByteArrayTuple.h"

#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
class CRCmdAck;
} // namespace rdhelper

namespace rdencrypt {
class CryptoKeyMAC;
class CryptoKeyRSA;
} // namespace rdencrypt

namespace Rondelmark_ManagedDevice {

class ControlCenterImplementationInterface {
public:
    // A packet or command received for the account, with its sender. Fields are zero or empty
    // where the serialised form lacks them.
    struct CallbackData {
        CallbackData() = default;
        // A damaged form is logged; the fields read before the damage keep their values.
        explicit CallbackData(const rdhelper::ByteArrayTuple& bytes);
        void Deserialize(const rdhelper::ByteArrayTuple& bytes);

        uint32_t value1 = 0;
        std::shared_ptr<rdhelper::BCommand> packet;   // 2
        uint64_t senderId = 0;                        // 3, 32 bits on the wire
        std::shared_ptr<rdhelper::BCommand> command;  // 4, the second command
        boost::uuids::uuid guid{};                    // 5
        uint32_t value6 = 0;
        uint32_t accountLow = 0;                      // 7
        uint32_t accountHigh = 0;                     // 8
        // Not serialised: set when the carrying command asked for an acknowledgement.
        std::shared_ptr<rdhelper::CRCmdAck> acknowledgement;
        uint32_t value9 = 0;
        uint32_t value10 = 0;
    };

    // The account whose managed devices are handled, with its keys; serialised as a command of
    // type 1 and class 17.
    struct AccountInfo {
        static constexpr uint8_t CommandType = 1;
        static constexpr uint8_t CommandClass = 17;

        AccountInfo() = default;
        // Empty bytes give an empty record; a damaged form or key is logged.
        explicit AccountInfo(const rdhelper::ByteArrayTuple& bytes);
        void Deserialize(const rdhelper::ByteArrayTuple& bytes);
        rdhelper::ByteArrayTuple Serialize() const;

        uint32_t accountLow = 0;   // 1
        uint32_t accountHigh = 0;  // 2
        boost::uuids::uuid guid{}; // 3
        rdhelper::ByteArrayTuple data4;
        std::shared_ptr<rdencrypt::CryptoKeyRSA> signatureKey;  // 5, with its private part
        std::shared_ptr<rdencrypt::CryptoKeyMAC> macKey;        // 7
        uint32_t value6 = 0;
        rdhelper::ByteArrayTuple data8;
        rdhelper::ByteArrayTuple data9;
    };

    using PacketReceiver = std::function<void(const CallbackData&)>;
    // The service's answer to a send: an error code and the answer command (empty when none).
    using SendCallback = std::function<void(const boost::system::error_code&, const rdhelper::BCommand&)>;
    using AccountReplyCallback = std::function<void(const std::shared_ptr<AccountInfo>&, bool)>;
    using RightsCallback = std::function<void(uint32_t rights)>;
    using KeyCallback = std::function<void(const std::shared_ptr<rdencrypt::CryptoKeyRSA>&)>;

    ControlCenterImplementationInterface() = default;
    virtual ~ControlCenterImplementationInterface() = default;
    ControlCenterImplementationInterface(const ControlCenterImplementationInterface&) = delete;
    ControlCenterImplementationInterface& operator=(const ControlCenterImplementationInterface&) = delete;

    // Packets of (class, type) for this receiver until the connection is disconnected.
    virtual boost::signals2::connection RegisterPacketCallback(uint8_t commandClass, uint8_t commandType,
                                                               PacketReceiver receiver) = 0;
    // The account, when given, goes with the packet.
    virtual void SendPacket(uint32_t value, const rdhelper::BCommand& packet, SendCallback sendCallback,
                            const std::shared_ptr<AccountInfo>& account) = 0;
    virtual void SendPacketEx(uint32_t firstValue, const rdhelper::BCommand& packet, SendCallback sendCallback,
                              uint32_t secondValue, const std::shared_ptr<AccountInfo>& account) = 0;
    virtual void SendAccountRequest(uint32_t value, const rdhelper::BCommand& packet,
                                    const std::shared_ptr<AccountInfo>& account, AccountReplyCallback replyCallback,
                                    SendCallback sendCallback) = 0;
    virtual void SendManagedPacket(uint32_t value1, uint32_t value2, uint32_t value3, const boost::uuids::uuid& id,
                                   const rdhelper::BCommand& packet, SendCallback sendCallback) = 0;
    // The key may be empty.
    virtual void SendPublicKey(uint32_t value1, uint32_t value2, uint32_t value3,
                               const std::shared_ptr<rdencrypt::CryptoKeyRSA>& key) = 0;
    virtual void SendFunction7(uint32_t value1, uint32_t value2) = 0;
    virtual void SendFunction8() = 0;
    // Kept for the order of the operations; sends nothing.
    virtual void ReservedOperation() {}
    virtual void GetRights(const boost::uuids::uuid& managementId, RightsCallback callback) = 0;
    virtual void GetKey(const boost::uuids::uuid& managementId, KeyCallback callback) = 0;
};

} // namespace Rondelmark_ManagedDevice
