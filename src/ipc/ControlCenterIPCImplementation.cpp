#include "ipc/ControlCenterIPCImplementation.h"

#include "core/BCommand.h"
#include "core/ByteBuffer.h"
#include "core/CException.h"
#include "core/CRCmdAck.h"
#include "core/Guid.h"
#include "core/Logging.h"
#include "core/ManagedDeviceError.h"
#include "core/RCmdErrorCategory.h"
#include "crypto/CipherStoredData.h"
#include "crypto/CipherSymetricAuthenticatedBase.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyRSA.h"
#include "ipc/InterProcessBase.h"

#include <boost/format.hpp>
#include <boost/signals2/signal.hpp>

#include <utility>

namespace Rondelmark_ManagedDevice {

struct ControlCenterIPCImplementation::Signal {
    boost::signals2::signal<void(const CallbackData&)> signal;
};

namespace {

using rdhelper::BCommand;

constexpr int kIpcNotAvailable = 16;

BCommand Message(uint32_t function)
{
    BCommand command(ControlCenterIPCbase::CommandControlCenter, BCommand::ClassIpcControl);
    command.SetParamU32(ControlCenterIPCbase::ParamFunction, function);
    return command;
}

std::wstring Braced(const boost::uuids::uuid& id)
{
    return rdhelper::GuidToString(id, rdhelper::GuidBraced);
}

uint8_t ClassOf(const BCommand& command)
{
    return command.GetParamU8(BCommand::ParamCommandClass).value;
}

void SetAccount(BCommand& message, uint8_t id, const std::shared_ptr<ControlCenterImplementationInterface::AccountInfo>& account)
{
    if (account)
        message.SetParamBuffer(id, account->Serialize());
}

// The acknowledgement of an incoming packet goes back to the service as a send result.
void HandlePacketAck(const rdhelper::CRCmdAck::TContent& content, uint32_t acknowledgementId,
                     const boost::uuids::uuid& callbackId)
{
    if (content.result == rdrcmd::AckResult_NotHandled)
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"ControlCenterIPCImplementation::HandlePacketAck(): Not handled, CallbackID: %1%") %
                   Braced(callbackId));
    const boost::system::error_code error = rdrcmd::AckResultToErrorCode(content.result);
    BCommand answer = ControlCenterIPCbase::MakeSendCallbackCommand(
        static_cast<int32_t>(acknowledgementId), error, {content.payloadLength, content.payload});
    const auto link = rdshared::InterProcessSharedInstance.Get();
    if (link)
        link->SendCommand(answer, rdinterprocessbase::InterProcessBase::ProcessTypeService, {}, 0, false);
}

} // namespace

ControlCenterIPCImplementation::ControlCenterIPCImplementation() = default;
ControlCenterIPCImplementation::~ControlCenterIPCImplementation() = default;

uint32_t ControlCenterIPCImplementation::SendToService(BCommand& command, bool onlyIfConnected)
{
    const auto link = rdshared::InterProcessSharedInstance.Get();
    if (!link)
        return 0;
    return link->SendCommand(command, rdinterprocessbase::InterProcessBase::ProcessTypeService, {}, 0,
                             onlyIfConnected);
}

bool ControlCenterIPCImplementation::SendWithCallback(BCommand& command, uint8_t id, SendCallback sendCallback)
{
    int32_t callbackId = 0;
    if (sendCallback) {
        callbackId = RegisterSendCallback(std::move(sendCallback));
        command.SetParamInt32(id, callbackId);
    }
    if (SendToService(command, true) != 0)
        return true;
    if (callbackId != 0)
        InvokeSendCallback(callbackId, MakeErrorCode(kIpcNotAvailable), BCommand());
    return false;
}

template <class Key>
boost::signals2::connection ControlCenterIPCImplementation::Connect(Registry<Key>& registry, const Key& key,
                                                                    PacketReceiver receiver)
{
    std::shared_ptr<Signal> signal;
    {
        std::lock_guard lock(registry.mutex);
        auto& entry = registry.signals[key];
        if (!entry)
            entry = std::make_shared<Signal>();
        signal = entry;
    }
    return signal->signal.connect(std::move(receiver), boost::signals2::at_back);
}

template <class Key>
void ControlCenterIPCImplementation::Deliver(Registry<Key>& registry, const Key& key, const CallbackData& record)
{
    std::shared_ptr<Signal> signal;
    {
        std::lock_guard lock(registry.mutex);
        const auto it = registry.signals.find(key);
        if (it == registry.signals.end())
            return;
        signal = it->second;
    }
    signal->signal(record);
}

template <class Callback>
boost::uuids::uuid ControlCenterIPCImplementation::Store(ReplyTable<Callback>& table, Callback callback)
{
    const boost::uuids::uuid id = rdhelper::CreateGuid();
    std::lock_guard lock(table.mutex);
    table.callbacks[id] = std::move(callback);
    return id;
}

template <class Callback>
Callback ControlCenterIPCImplementation::Take(ReplyTable<Callback>& table, const boost::uuids::uuid& id)
{
    std::lock_guard lock(table.mutex);
    const auto it = table.callbacks.find(id);
    if (it == table.callbacks.end())
        return {};
    Callback callback = std::move(it->second);
    table.callbacks.erase(it);
    return callback;
}

boost::signals2::connection ControlCenterIPCImplementation::RegisterPacketCallback(uint8_t commandClass,
                                                                                   uint8_t commandType,
                                                                                   PacketReceiver receiver)
{
    const boost::uuids::uuid callbackId = rdhelper::CreateGuid();
    BCommand message = Message(FunctionRegisterPacketCallback);
    message.SetParamU32(2, commandClass);
    message.SetParamU8(3, commandType);
    message.SetParamGuid(4, callbackId);
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"ControlCenterIPCImplementation::RegisterPacketCallback(): CC: %1%, CT: %2%, CallbackID: %3%") %
               unsigned(commandClass) % unsigned(commandType) % Braced(callbackId));
    boost::signals2::connection connection =
        Connect(m_packetRegistry, PacketKey{commandClass, commandType, callbackId}, std::move(receiver));
    SendToService(message, false);
    return connection;
}

void ControlCenterIPCImplementation::SendPacket(uint32_t value, const BCommand& packet, SendCallback sendCallback,
                                                const std::shared_ptr<AccountInfo>& account)
{
    BCommand message = Message(FunctionSendPacket);
    message.SetParamU32(2, value);
    message.SetParamBuffer(3, packet.Serialize());
    SetAccount(message, 5, account);
    SendWithCallback(message, 4, std::move(sendCallback));
}

void ControlCenterIPCImplementation::SendPacketEx(uint32_t firstValue, const BCommand& packet,
                                                  SendCallback sendCallback, uint32_t secondValue,
                                                  const std::shared_ptr<AccountInfo>& account)
{
    BCommand message = Message(FunctionSendPacketEx);
    message.SetParamU32(2, firstValue);
    message.SetParamBuffer(3, packet.Serialize());
    message.SetParamU32(5, secondValue);
    SetAccount(message, 6, account);
    SendWithCallback(message, 4, std::move(sendCallback));
}

void ControlCenterIPCImplementation::SendAccountRequest(uint32_t value, const BCommand& packet,
                                                        const std::shared_ptr<AccountInfo>& account,
                                                        AccountReplyCallback replyCallback, SendCallback sendCallback)
{
    BCommand message = Message(FunctionAccountRequest);
    message.SetParamU32(2, value);
    message.SetParamBuffer(3, packet.Serialize());
    SetAccount(message, 4, account);
    boost::uuids::uuid replyId{};
    const bool withReply = static_cast<bool>(replyCallback);
    if (withReply) {
        replyId = Store(m_accountReplies, std::move(replyCallback));
        message.SetParamGuid(6, replyId);
    }
    if (SendWithCallback(message, 5, std::move(sendCallback)) || !withReply)
        return;
    if (AccountReplyCallback callback = Take(m_accountReplies, replyId))
        callback(nullptr, false);
}

void ControlCenterIPCImplementation::SendManagedPacket(uint32_t value1, uint32_t value2, uint32_t value3,
                                                       const boost::uuids::uuid& id, const BCommand& packet,
                                                       SendCallback sendCallback)
{
    BCommand message = Message(FunctionManagedPacket);
    message.SetParamBuffer(2, packet.Serialize());
    message.SetParamU32(3, value1);
    message.SetParamU32(4, value2);
    message.SetParamU32(5, value3);
    message.SetParamGuid(6, id);
    SendWithCallback(message, 7, std::move(sendCallback));
}

void ControlCenterIPCImplementation::SendPublicKey(uint32_t value1, uint32_t value2, uint32_t value3,
                                                   const std::shared_ptr<rdencrypt::CryptoKeyRSA>& key)
{
    BCommand message = Message(FunctionPublicKey);
    message.SetParamU32(2, value1);
    message.SetParamU32(3, value2);
    message.SetParamU32(4, value3);
    if (key)
        message.SetParamBuffer(5, key->ExportEncryptionKey().GetTuple());
    SendToService(message, false);
}

void ControlCenterIPCImplementation::SendFunction7(uint32_t value1, uint32_t value2)
{
    BCommand message = Message(Function7);
    message.SetParamU32(2, value1);
    message.SetParamU32(3, value2);
    SendToService(message, false);
}

void ControlCenterIPCImplementation::SendFunction8()
{
    BCommand message = Message(Function8);
    SendToService(message, false);
}

void ControlCenterIPCImplementation::GetRights(const boost::uuids::uuid& managementId, RightsCallback callback)
{
    BCommand message = Message(FunctionRights);
    message.SetParamGuid(2, Store(m_rightsReplies, std::move(callback)));
    message.SetParamGuid(3, managementId);
    SendToService(message, false);
}

void ControlCenterIPCImplementation::GetKey(const boost::uuids::uuid& managementId, KeyCallback callback)
{
    BCommand message = Message(FunctionKey);
    message.SetParamGuid(2, Store(m_keyReplies, std::move(callback)));
    message.SetParamGuid(3, managementId);
    SendToService(message, false);
}

void ControlCenterIPCImplementation::SetAccountProvider(AccountProvider provider)
{
    std::lock_guard lock(m_providerMutex);
    m_accountProvider = std::move(provider);
}

boost::signals2::connection ControlCenterIPCImplementation::RegisterManagedDeviceCallback(uint8_t commandClass,
                                                                                          uint8_t commandType,
                                                                                          PacketReceiver receiver)
{
    const ManagedDeviceKey key = static_cast<ManagedDeviceKey>((commandType << 8) | commandClass);
    return Connect(m_managedDeviceRegistry, key, std::move(receiver));
}

void ControlCenterIPCImplementation::ReceiveIpcCommand(const BCommand& command)
{
    const uint32_t function = command.GetParamU32(ParamFunction).value;
    switch (function) {
    case FunctionResult: HandleSendCallback(command); return;
    case FunctionIncomingPacket: HandleIncomingPacket(command); return;
    case FunctionAccountReply: HandleAccountReply(command); return;
    case FunctionKey: HandleGetKeyCallback(command); return;
    case FunctionRights: HandleRightsCallback(command); return;
    default:
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"ControlCenterIPCImplementation: Received Unexpected packed with function %1%") %
                   function);
    }
}

void ControlCenterIPCImplementation::HandleIncomingPacket(const BCommand& command)
{
    CallbackData record(command.GetParam(2));
    const boost::uuids::uuid callbackId = command.GetParamGuid(4).value;
    if (const uint32_t acknowledgementId = command.GetParamU32(3).value; acknowledgementId != 0)
        record.acknowledgement = rdhelper::CRCmdAck::Create(
            [acknowledgementId, callbackId](rdhelper::CRCmdAck::TContent& content) {
                HandlePacketAck(content, acknowledgementId, callbackId);
            });

    if (record.command) {
        Deliver(m_packetRegistry, PacketKey{ClassOf(*record.command), record.command->GetType(), callbackId}, record);
        return;
    }
    const uint8_t commandClass = record.packet ? ClassOf(*record.packet) : 0;
    const uint8_t commandType = record.packet ? record.packet->GetType() : 0;
    if (commandClass == ManagedDeviceClass && commandType == ManagedDeviceType) {
        HandleManagedDeviceCommand(record);
        return;
    }
    Deliver(m_packetRegistry, PacketKey{commandClass, commandType, callbackId}, record);
}

void ControlCenterIPCImplementation::HandleManagedDeviceCommand(CallbackData record)
{
    AccountProvider provider;
    {
        std::lock_guard lock(m_providerMutex);
        provider = m_accountProvider;
    }
    const std::shared_ptr<AccountInfo> account = provider ? provider() : nullptr;
    if (!account || record.accountLow != account->accountLow || record.accountHigh != account->accountHigh)
        return;

    const uint64_t accountNumber = (uint64_t(record.accountHigh) << 32) | record.accountLow;
    rdhelper::ByteBuffer plaintext;
    try {
        rdencrypt::CipherRSA rsa(account->signatureKey);
        const rdhelper::ByteArrayTuple wrappedKey = record.packet->GetParam(ParamEncryptedKey);
        const auto key = std::make_shared<rdencrypt::CryptoKeyAES>(
            rsa.Decrypt(rdhelper::ByteBuffer(wrappedKey.data, wrappedKey.length, true)));
        rdencrypt::CipherAESGCM gcm(key);
        const rdhelper::ByteArrayTuple sealed = record.packet->GetParam(ParamEncryptedCommand);
        plaintext = gcm.Decrypt(rdhelper::ByteBuffer(sealed.data, sealed.length, true));
    } catch (const rdencrypt::CryptoException& e) {
        rdhelper::LogException(boost::wformat(L"ControlCenterIPCImplementation::HandleManagedDeviceCommand: Could not "
                                              L"decrypt packet from halvornid: %1% for account %2%") %
                                   record.senderId % accountNumber,
                               e);
        return;
    }

    auto parsed = std::make_shared<BCommand>();
    try {
        parsed->DeserializeShared(plaintext.GetTuple());
    } catch (const rdhelper::CException& e) {
        rdhelper::LogException(boost::wformat(L"ControlCenterIPCImplementation::HandleManagedDeviceCommand: Could not "
                                              L"parse packet from halvornid: %1% for account %2%") %
                                   record.senderId % accountNumber,
                               e);
        return;
    }
    const ManagedDeviceKey key = static_cast<ManagedDeviceKey>((parsed->GetType() << 8) | ClassOf(*parsed));
    record.packet = std::move(parsed);
    Deliver(m_managedDeviceRegistry, key, record);
}

void ControlCenterIPCImplementation::HandleAccountReply(const BCommand& command)
{
    AccountReplyCallback callback = Take(m_accountReplies, command.GetParamGuid(3).value);
    if (!callback)
        return;
    auto account = std::make_shared<AccountInfo>(command.GetParam(2));
    callback(account, command.GetParamU8(4).value != 0);
}

void ControlCenterIPCImplementation::HandleGetKeyCallback(const BCommand& command)
{
    KeyCallback callback = Take(m_keyReplies, command.GetParamGuid(2).value);
    if (!callback)
        return;
    std::shared_ptr<rdencrypt::CryptoKeyRSA> key;
    if (command.HasParam(4)) {
        const rdhelper::ByteArrayTuple packed = command.GetParam(4);
        try {
            key = std::make_shared<rdencrypt::CryptoKeyRSA>(rdhelper::ByteBuffer(packed.data, packed.length, true));
        } catch (const rdencrypt::CryptoException& e) {
            rdhelper::LogException(
                L"ControlCenterIPCImplementation::HandleGetKeyCallback: Could not parse Key from Command", e);
        }
    }
    callback(key);
}

void ControlCenterIPCImplementation::HandleRightsCallback(const BCommand& command)
{
    RightsCallback callback = Take(m_rightsReplies, command.GetParamGuid(2).value);
    if (callback)
        callback(command.GetParamU32(4).value);
}

} // namespace Rondelmark_ManagedDevice
