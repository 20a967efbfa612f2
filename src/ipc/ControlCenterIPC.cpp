#include "ipc/ControlCenterIPC.h"

#include "core/BCommand.h"

#include <mutex>
#include <utility>

namespace Rondelmark_ManagedDevice {
namespace {

// Lives until the process ends.
std::shared_ptr<ControlCenterIPCImplementation> Instance()
{
    static std::once_flag once;
    static std::shared_ptr<ControlCenterIPCImplementation> instance;
    std::call_once(once, [] { instance = std::make_shared<ControlCenterIPCImplementation>(); });
    return instance;
}

} // namespace

ControlCenterIPC::ControlCenterIPC() : m_instance(Instance()) {}

void ControlCenterIPC::ReceiveIpcCommand(const rdhelper::BCommand& command) const
{
    if (const auto instance = m_instance.lock())
        instance->ReceiveIpcCommand(command);
}

boost::signals2::connection ControlCenterIPC::RegisterPacketCallback(uint8_t commandClass, uint8_t commandType,
                                                                     PacketReceiver receiver) const
{
    if (const auto instance = m_instance.lock())
        return instance->RegisterPacketCallback(commandClass, commandType, std::move(receiver));
    return {};
}

void ControlCenterIPC::SendPacket(uint32_t value, const rdhelper::BCommand& packet, SendCallback sendCallback,
                                  const std::shared_ptr<AccountInfo>& account) const
{
    if (const auto instance = m_instance.lock())
        instance->SendPacket(value, packet, std::move(sendCallback), account);
}

void ControlCenterIPC::SendPacketEx(uint32_t firstValue, const rdhelper::BCommand& packet, SendCallback sendCallback,
                                    uint32_t secondValue, const std::shared_ptr<AccountInfo>& account) const
{
    if (const auto instance = m_instance.lock())
        instance->SendPacketEx(firstValue, packet, std::move(sendCallback), secondValue, account);
}

void ControlCenterIPC::SendAccountRequest(uint32_t value, const rdhelper::BCommand& packet,
                                          const std::shared_ptr<AccountInfo>& account,
                                          ControlCenterImplementationInterface::AccountReplyCallback replyCallback,
                                          SendCallback sendCallback) const
{
    if (const auto instance = m_instance.lock())
        instance->SendAccountRequest(value, packet, account, std::move(replyCallback), std::move(sendCallback));
}

void ControlCenterIPC::SendManagedPacket(uint32_t value1, uint32_t value2, uint32_t value3,
                                         const boost::uuids::uuid& id, const rdhelper::BCommand& packet,
                                         SendCallback sendCallback) const
{
    if (const auto instance = m_instance.lock())
        instance->SendManagedPacket(value1, value2, value3, id, packet, std::move(sendCallback));
}

void ControlCenterIPC::SendPublicKey(uint32_t value1, uint32_t value2, uint32_t value3,
                                     const std::shared_ptr<rdencrypt::CryptoKeyRSA>& key) const
{
    if (const auto instance = m_instance.lock())
        instance->SendPublicKey(value1, value2, value3, key);
}

void ControlCenterIPC::SendFunction7(uint32_t value1, uint32_t value2) const
{
    if (const auto instance = m_instance.lock())
        instance->SendFunction7(value1, value2);
}

void ControlCenterIPC::SendFunction8() const
{
    if (const auto instance = m_instance.lock())
        instance->SendFunction8();
}

void ControlCenterIPC::GetRights(const boost::uuids::uuid& managementId,
                                 ControlCenterImplementationInterface::RightsCallback callback) const
{
    if (const auto instance = m_instance.lock())
        instance->GetRights(managementId, std::move(callback));
}

void ControlCenterIPC::GetKey(const boost::uuids::uuid& managementId,
                              ControlCenterImplementationInterface::KeyCallback callback) const
{
    if (const auto instance = m_instance.lock())
        instance->GetKey(managementId, std::move(callback));
}

void ControlCenterIPC::SetAccountProvider(ControlCenterIPCImplementation::AccountProvider provider) const
{
    if (const auto instance = m_instance.lock())
        instance->SetAccountProvider(std::move(provider));
}

boost::signals2::connection ControlCenterIPC::RegisterManagedDeviceCallback(uint8_t commandClass, uint8_t commandType,
                                                                            PacketReceiver receiver) const
{
    if (const auto instance = m_instance.lock())
        return instance->RegisterManagedDeviceCallback(commandClass, commandType, std::move(receiver));
    return {};
}

} // namespace Rondelmark_ManagedDevice
