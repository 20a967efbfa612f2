// The GUI process's managed-device interface: every operation becomes a control-centre message
// (type 71) for the service, and every such message from the service is decoded here: send
// results, replies to requests and packets from other devices, among them managed-device
// commands encrypted for one account. One process-wide instance, reached through ControlCenterIPC.
#pragma once

#include "session/ControlCenterIPCbase.h"
#include "session/ControlCenterImplementationInterface.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace rdhelper {
class BCommand;
}

namespace Rondelmark_ManagedDevice {

class ControlCenterIPCImplementation : public ControlCenterImplementationInterface,
                                       public ControlCenterIPCbase,
                                       public std::enable_shared_from_this<ControlCenterIPCImplementation> {
public:
    // Functions of the control-centre message, parameter 1. Plain values are 4 bytes, IDs 16,
    // packets and accounts serialised; the parameters from 2 on are those of each function:
    //  1: 2 class, 3 type (1 byte), 4 callback ID      2: 2-4 values, 5 public key
    //  3: 2 value, 3 packet, 4 send callback, 5 account
    //  4: 2 value, 3 packet, 4 send callback, 5 value, 6 account
    //  6: 2 CallbackData, 3 acknowledgement ID, 4 callback ID      7: 2, 3 values
    //  9: 2 value, 3 packet, 4 account, 5 send callback, 6 reply ID
    // 10: 2 account, 3 reply ID, 4 flag (1 byte)
    // 11: 2 packet, 3-5 values, 6 ID, 7 send callback
    // 12: 2 reply ID, 3 management ID / 4 packed RSA key   13: 2 reply ID, 3 management ID / 4 rights
    enum Function : uint32_t {
        FunctionRegisterPacketCallback = 1,
        FunctionPublicKey = 2,
        FunctionSendPacket = 3,
        FunctionSendPacketEx = 4,
        FunctionResult = 5,
        FunctionIncomingPacket = 6,
        Function7 = 7,
        Function8 = 8,
        FunctionAccountRequest = 9,
        FunctionAccountReply = 10,
        FunctionManagedPacket = 11,
        FunctionKey = 12,
        FunctionRights = 13,
    };
    // A packet of this class and type carries a managed-device command: 5 the AES key encrypted
    // with the account's RSA key, 1 the command encrypted with AES-GCM under it.
    static constexpr uint8_t ManagedDeviceClass = 14;
    static constexpr uint8_t ManagedDeviceType = 31;
    static constexpr uint8_t ParamEncryptedKey = 5;
    static constexpr uint8_t ParamEncryptedCommand = 1;

    struct PacketKey {
        uint8_t commandClass;
        uint8_t commandType;
        boost::uuids::uuid callbackId;
        bool operator<(const PacketKey& other) const
        {
            return std::tie(commandClass, commandType, callbackId) <
                   std::tie(other.commandClass, other.commandType, other.callbackId);
        }
    };
    // (command type << 8) | command class.
    using ManagedDeviceKey = uint16_t;
    using AccountProvider = std::function<std::shared_ptr<AccountInfo>()>;
    using SendCallback = ControlCenterImplementationInterface::SendCallback;

    ControlCenterIPCImplementation();
    ~ControlCenterIPCImplementation() override;

    boost::signals2::connection RegisterPacketCallback(uint8_t commandClass, uint8_t commandType,
                                                       PacketReceiver receiver) override;
    void SendPacket(uint32_t value, const rdhelper::BCommand& packet, SendCallback sendCallback,
                    const std::shared_ptr<AccountInfo>& account) override;
    void SendPacketEx(uint32_t firstValue, const rdhelper::BCommand& packet, SendCallback sendCallback,
                      uint32_t secondValue, const std::shared_ptr<AccountInfo>& account) override;
    void SendAccountRequest(uint32_t value, const rdhelper::BCommand& packet,
                            const std::shared_ptr<AccountInfo>& account, AccountReplyCallback replyCallback,
                            SendCallback sendCallback) override;
    void SendManagedPacket(uint32_t value1, uint32_t value2, uint32_t value3, const boost::uuids::uuid& id,
                           const rdhelper::BCommand& packet, SendCallback sendCallback) override;
    void SendPublicKey(uint32_t value1, uint32_t value2, uint32_t value3,
                       const std::shared_ptr<rdencrypt::CryptoKeyRSA>& key) override;
    void SendFunction7(uint32_t value1, uint32_t value2) override;
    void SendFunction8() override;
    void GetRights(const boost::uuids::uuid& managementId, RightsCallback callback) override;
    void GetKey(const boost::uuids::uuid& managementId, KeyCallback callback) override;

    // Whoever wants managed-device commands opened installs the account they are for, and
    // registers receivers for the decrypted commands by their class and type.
    void SetAccountProvider(AccountProvider provider);
    boost::signals2::connection RegisterManagedDeviceCallback(uint8_t commandClass, uint8_t commandType,
                                                              PacketReceiver receiver);

    // A control-centre message from the service.
    void ReceiveIpcCommand(const rdhelper::BCommand& command);

private:
    struct Signal;
    template <class Key>
    struct Registry {
        std::mutex mutex;
        std::map<Key, std::shared_ptr<Signal>> signals;
    };
    template <class Callback>
    struct ReplyTable {
        std::mutex mutex;
        std::map<boost::uuids::uuid, Callback> callbacks;
    };

    // Sends to the service; with `onlyIfConnected` refused (0) while it is not connected.
    static uint32_t SendToService(rdhelper::BCommand& command, bool onlyIfConnected);
    // Registers the send callback, if any, under the message's parameter `id`; sends, refused
    // unless connected; a refused send completes the callback with "IPC not available". False
    // when refused.
    static bool SendWithCallback(rdhelper::BCommand& command, uint8_t id, SendCallback sendCallback);
    template <class Key>
    static boost::signals2::connection Connect(Registry<Key>& registry, const Key& key, PacketReceiver receiver);
    template <class Key>
    static void Deliver(Registry<Key>& registry, const Key& key, const CallbackData& record);
    template <class Callback>
    static boost::uuids::uuid Store(ReplyTable<Callback>& table, Callback callback);
    template <class Callback>
    static Callback Take(ReplyTable<Callback>& table, const boost::uuids::uuid& id);

    void HandleIncomingPacket(const rdhelper::BCommand& command);
    void HandleManagedDeviceCommand(CallbackData record);
    void HandleAccountReply(const rdhelper::BCommand& command);
    void HandleGetKeyCallback(const rdhelper::BCommand& command);
    void HandleRightsCallback(const rdhelper::BCommand& command);

    Registry<PacketKey> m_packetRegistry;
    Registry<ManagedDeviceKey> m_managedDeviceRegistry;
    ReplyTable<AccountReplyCallback> m_accountReplies;
    ReplyTable<KeyCallback> m_keyReplies;
    ReplyTable<RightsCallback> m_rightsReplies;
    std::mutex m_providerMutex;
    AccountProvider m_accountProvider;
};

} // namespace Rondelmark_ManagedDevice
