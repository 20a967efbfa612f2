#include "gui/account/Sender.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/ISecureNetwork.h"
#include "gui/account/CommandResponseHandler.h"
#include "gui/shell/InterProcessGUI.h"
#include "ipc/ControlCenterIPC.h"
#include "ipc/InterProcessBase.h"

#include <exception>
#include <utility>

namespace rdguibackend::Detail {

// Named, not anonymous: the unity batches put the back end's sources side by side.
namespace accountsender {

using rdhelper::BCommand;
using AccountInfo = Rondelmark_ManagedDevice::ControlCenterImplementationInterface::AccountInfo;

constexpr uint8_t kParamAccountId = 6;
constexpr uint8_t kParamSessionId = 22;
constexpr uint8_t kParamSessionToken = 93;
constexpr uint8_t kParamDeliveryMode = 249;
constexpr uint32_t kDeliveryModeAccount = 2;
constexpr uint32_t kMaskNetwork = 1;

void NumberIfUnset(BCommand& command)
{
    if (command.GetParamU32(BCommand::ParamRequestId).value == 0)
        command.SetParamU32(BCommand::ParamRequestId, BCommand::NextRequestId());
}

// The record leaves this process: the signature key goes in its public form only.
std::shared_ptr<rdencrypt::CryptoKeyRSA> PublicFormOf(const std::shared_ptr<rdencrypt::CryptoKeyRSA>& key)
{
    if (!key)
        return nullptr;
    try {
        return std::make_shared<rdencrypt::CryptoKeyRSA>(key->ExportEncryptionKey());
    } catch (const std::exception& e) {
        rdhelper::LogException(L"Sender::BuildAccountInfo: public signature key", e);
        return nullptr;
    }
}

std::shared_ptr<AccountInfo> BuildAccountInfo(uint32_t accountId, uint32_t sessionId,
                                              const boost::uuids::uuid& deviceId,
                                              const rdhelper::ByteArrayTuple& sessionToken,
                                              const std::shared_ptr<rdencrypt::CryptoKeyRSA>& signatureKey)
{
    auto record = std::make_shared<AccountInfo>();
    record->accountLow = accountId;
    record->accountHigh = sessionId;
    record->guid = deviceId;
    record->data4 = sessionToken;
    record->signatureKey = PublicFormOf(signatureKey);
    return record;
}

} // namespace accountsender


Sender::Sender(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& ipc,
               const std::shared_ptr<rdclientbase::IDispatcher>& dispatcher)
    : m_ipc(ipc), m_responseHandler(CreateCommandResponseHandler(ipc, dispatcher))
{
}

Sender::~Sender() { ReleaseAll(); }

void Sender::ReleaseAll()
{
    m_ipc.reset();
    if (m_responseHandler) {
        m_responseHandler->CancelAll();
        m_responseHandler.reset();
    }
}

void Sender::SetAccountData(uint32_t accountId, uint32_t sessionId, const rdhelper::ByteArrayTuple& sessionToken,
                            const std::shared_ptr<rdencrypt::CryptoKeyRSA>& signatureKey)
{
    m_accountId = accountId;
    m_sessionId = sessionId;
    m_sessionToken = sessionToken;
    m_signatureKey = signatureKey;
}

bool Sender::SendCommand(rdhelper::BCommand& command, uint32_t destinationMask, ReplyCallback reply)
{
    const auto ipc = m_ipc.lock();
    if (!ipc)
        return false;
    rdinterprocessbase::InterProcessBase::ReplyCallback callback;
    if (reply)
        callback = [reply = std::move(reply)](const std::shared_ptr<rdhelper::BCommand>& answer, uint32_t) {
            reply(answer);
        };
    return ipc->SendCommand(command, destinationMask, std::move(callback), 0, false) != 0;
}

bool Sender::SendRequest(rdhelper::BCommand& command, RequestSuccess success, RequestError error,
                         RequestTimeout timeout)
{
    const uint8_t commandClass = command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value;
    if (commandClass != rdhelper::BCommand::ClassNone && commandClass != rdhelper::BCommand::ClassAccount)
        return false;
    if (commandClass == rdhelper::BCommand::ClassNone)
        command.SetParamU8(rdhelper::BCommand::ParamCommandClass, rdhelper::BCommand::ClassAccount);
    if (m_accountId != 0)
        command.SetParamU32(accountsender::kParamAccountId, m_accountId);
    if (m_sessionId != 0)
        command.SetParamU32(accountsender::kParamSessionId, m_sessionId);
    if (m_sessionToken.length != 0)
        command.SetParamBuffer(accountsender::kParamSessionToken, m_sessionToken);

    const auto ipc = m_ipc.lock();
    if (!ipc || !m_responseHandler)
        return false;
    accountsender::NumberIfUnset(command);
    if (command.GetParamU32(accountsender::kParamDeliveryMode).value == 0)
        command.SetParamU32(accountsender::kParamDeliveryMode, accountsender::kDeliveryModeAccount);
    // Registered first: the answer may be dispatched on the link's thread before the send returns.
    m_responseHandler->RegisterRequest(command, std::move(success), std::move(error), std::move(timeout));
    if (ipc->SendCommand(command, accountsender::kMaskNetwork, {}, 0, false) != 0)
        return true;
    // Refused after all: false promises that no callback comes.
    m_responseHandler->TakePendingRequest(command.GetParamU32(rdhelper::BCommand::ParamRequestId).value);
    return false;
}

bool Sender::SendSecureNetworkCommand(rdhelper::BCommand& command, uint32_t destinationId, SecureSuccess success,
                                      SecureError error)
{
    if (command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == rdhelper::BCommand::ClassNone) {
        RD_LOG(rdhelper::LogLevel::Error, L"Undefined CommandClass");
        return false;
    }
    const auto ipc = m_ipc.lock();
    if (!ipc)
        return false;
    accountsender::NumberIfUnset(command);
    // Only the GUI link has a channel.
    const auto gui = std::dynamic_pointer_cast<rdgui::InterProcessGUI>(ipc);
    const std::shared_ptr<rdencrypt::ISecureNetwork> channel = gui ? gui->GetSecureNetwork() : nullptr;
    if (!channel || !m_responseHandler)
        return false;
    channel->SendBCommand(destinationId, command,
                          [handler = m_responseHandler, success = std::move(success), error = std::move(error)](
                              const boost::system::error_code& result, const rdhelper::BCommand& reply) {
                              handler->HandleSecureNetworkResponse(success, error, result, reply);
                          });
    return true;
}

void Sender::SendProviderRequest(uint32_t value, const rdhelper::BCommand& command, ProviderCallback callback)
{
    SendProviderRequest(value, command, boost::uuids::uuid{}, std::move(callback));
}

void Sender::SendProviderRequest(uint32_t value, const rdhelper::BCommand& command, const boost::uuids::uuid& deviceId,
                                 ProviderCallback callback)
{
    const auto record =
        accountsender::BuildAccountInfo(m_accountId, m_sessionId, deviceId, m_sessionToken, m_signatureKey);
    Rondelmark_ManagedDevice::ControlCenterIPC().SendPacket(
        value, command,
        [handler = m_responseHandler, callback = std::move(callback)](const boost::system::error_code& result,
                                                                      const rdhelper::BCommand& reply) {
            if (handler)
                handler->HandleProviderResponse(callback, result, reply);
        },
        record);
}

void Sender::SendProviderCommand(uint32_t argument, uint32_t value, const boost::uuids::uuid& deviceId,
                                 const rdhelper::BCommand& command, ProviderCallback callback)
{
    const auto record =
        accountsender::BuildAccountInfo(m_accountId, m_sessionId, deviceId, m_sessionToken, m_signatureKey);
    Rondelmark_ManagedDevice::ControlCenterIPC().SendPacketEx(value, command, std::move(callback), argument, record);
}

} // namespace rdguibackend::Detail
