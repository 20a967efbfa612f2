// A handle on the process-wide control-centre IPC: the first handle creates the instance, every
// handle keeps only a weak reference and forwards while the instance lives. The IPC link holds
// one and passes it each control-centre message from the service.
#pragma once

#include "ipc/ControlCenterIPCImplementation.h"

#include <memory>

namespace Rondelmark_ManagedDevice {

class ControlCenterIPC {
public:
    using CallbackData = ControlCenterImplementationInterface::CallbackData;
    using AccountInfo = ControlCenterImplementationInterface::AccountInfo;
    using PacketReceiver = ControlCenterImplementationInterface::PacketReceiver;
    using SendCallback = ControlCenterImplementationInterface::SendCallback;

    ControlCenterIPC();

    void ReceiveIpcCommand(const rdhelper::BCommand& command) const;

    // An empty connection once the instance is gone.
    boost::signals2::connection RegisterPacketCallback(uint8_t commandClass, uint8_t commandType,
                                                       PacketReceiver receiver) const;
    void SendPacket(uint32_t value, const rdhelper::BCommand& packet, SendCallback sendCallback,
                    const std::shared_ptr<AccountInfo>& account) const;
    void SendPacketEx(uint32_t firstValue, const rdhelper::BCommand& packet, SendCallback sendCallback,
                      uint32_t secondValue, const std::shared_ptr<AccountInfo>& account) const;
    void SendAccountRequest(uint32_t value, const rdhelper::BCommand& packet,
                            const std::shared_ptr<AccountInfo>& account,
                            ControlCenterImplementationInterface::AccountReplyCallback replyCallback,
                            SendCallback sendCallback) const;
    void SendManagedPacket(uint32_t value1, uint32_t value2, uint32_t value3, const boost::uuids::uuid& id,
                           const rdhelper::BCommand& packet, SendCallback sendCallback) const;
    void SendPublicKey(uint32_t value1, uint32_t value2, uint32_t value3,
                       const std::shared_ptr<rdencrypt::CryptoKeyRSA>& key) const;
    void SendFunction7(uint32_t value1, uint32_t value2) const;
    void SendFunction8() const;
    void GetRights(const boost::uuids::uuid& managementId,
                   ControlCenterImplementationInterface::RightsCallback callback) const;
    void GetKey(const boost::uuids::uuid& managementId, ControlCenterImplementationInterface::KeyCallback callback) const;
    void SetAccountProvider(ControlCenterIPCImplementation::AccountProvider provider) const;
    boost::signals2::connection RegisterManagedDeviceCallback(uint8_t commandClass, uint8_t commandType,
                                                              PacketReceiver receiver) const;

private:
    std::weak_ptr<ControlCenterIPCImplementation> m_instance;
};

} // namespace Rondelmark_ManagedDevice
