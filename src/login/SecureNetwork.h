// The GUI process's encrypted command channel. The process owns no network connection, so every
// secure send and every registration for a command class goes over the IPC link to the service,
// which holds the secure connections; the service's acknowledgements become the sends'
// completions, and its deliveries reach the registered callbacks with an acknowledgement object
// whose result goes back to the service.
#pragma once

#include "crypto/ISecureNetwork.h"

#include <boost/signals2/connection.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace rdhelper {
class BCommand;
}

namespace rdshared {

// A registration for the deliveries of one command class; destroying it ends the registration.
class SecureNetworkCallbackHandle {
public:
    static std::shared_ptr<SecureNetworkCallbackHandle> Create(const boost::uuids::uuid& registrationId,
                                                               const boost::signals2::connection& connection);
    virtual ~SecureNetworkCallbackHandle();
    SecureNetworkCallbackHandle(const SecureNetworkCallbackHandle&) = delete;
    SecureNetworkCallbackHandle& operator=(const SecureNetworkCallbackHandle&) = delete;

    const boost::uuids::uuid& GetRegistrationId() const { return m_registrationId; }

    SecureNetworkCallbackHandle(const boost::uuids::uuid& registrationId, const boost::signals2::connection& connection);

private:
    // Disconnects and tells the service, when the IPC link still exists.
    void Unregister();

    const boost::uuids::uuid m_registrationId;
    // A connection is a weak reference to its slot.
    boost::signals2::connection m_connection;
};

class SecureNetwork : public rdencrypt::ISecureNetwork {
public:
    // IPC control types (class 1) of the channel.
    static constexpr uint8_t ControlSendBCmd = 75;
    static constexpr uint8_t ControlAck = 76;
    static constexpr uint8_t ControlRegister = 78;
    static constexpr uint8_t ControlUnregister = 79;
    static constexpr uint8_t ControlDelivery = 80;
    static constexpr uint8_t ControlDeliveryAck = 81;
    // The inner command of a delivery: type 1, class 17.
    static constexpr uint8_t DeliveryType = 1;
    static constexpr uint8_t DeliveryClass = 17;

    // The live instance, or a new one when every holder let go.
    static std::shared_ptr<SecureNetwork> GetInstance();

    SecureNetwork();
    ~SecureNetwork() override;
    SecureNetwork(const SecureNetwork&) = delete;
    SecureNetwork& operator=(const SecureNetwork&) = delete;

    // Forwarded to the service; the completion runs when its acknowledgement arrives, or at once
    // with "Could not connect" when the IPC link took nothing.
    void SendBCommand(uint32_t id, const rdhelper::BCommand& command, SendCallback callback) override;
    // The service sends no raw payloads for this process: does nothing.
    void SendData(uint32_t id, uint32_t payloadType, const rdhelper::ByteArrayTuple& data,
                  SendCallback callback) override;
    // An empty connection: this process registers through RegisterBCommandCallbackHandle.
    boost::signals2::connection RegisterBCommandCallback(uint8_t commandClass, DataCallback callback) override;

    // Registers with the service for the class's deliveries; null when the IPC link took nothing.
    std::shared_ptr<SecureNetworkCallbackHandle> RegisterBCommandCallbackHandle(uint8_t commandClass,
                                                                                DataCallback callback);

    // The service's acknowledgement of a send (control type 76).
    void HandleAcknowledge(const rdhelper::BCommand& answer);
    // A delivery for a registration (control type 80).
    void HandleBCmdCallback(const std::shared_ptr<const rdhelper::BCommand>& command);

private:
    struct Registration;

    uint32_t StoreAckCallback(SendCallback callback);
    SendCallback TakeAckCallback(uint32_t ackId);
    boost::signals2::connection ConnectRegistration(const boost::uuids::uuid& registrationId, DataCallback callback);
    void FireRegistration(const boost::uuids::uuid& registrationId, const rdencrypt::SecureNetworkData& data);

    std::mutex m_ackLock;
    std::map<uint32_t, SendCallback> m_pendingAcks;
    uint32_t m_nextAckId = 0;
    std::mutex m_registrationLock;
    std::map<boost::uuids::uuid, std::shared_ptr<Registration>> m_registrations;
};

} // namespace rdshared
