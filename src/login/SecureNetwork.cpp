#include "login/SecureNetwork.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/CRCmdAck.h"
#include "core/Guid.h"
#include "core/Logging.h"
#include "crypto/SecureNetworkData.h"
#include "crypto/SecureNetworkErrorCategory.h"
#include "ipc/InterProcessBase.h"
#include "session/ErrorCodeFromCategoryName.h"

#include <boost/format.hpp>
#include <boost/signals2/signal.hpp>

#include <utility>

namespace rdshared {

using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;

namespace {

std::wstring RegistrationText(const boost::uuids::uuid& id) { return rdhelper::GuidToString(id, rdhelper::GuidDashed); }

// To the service, without a reply callback: answers are matched by the IDs inside. The request
// number the link gave, 0 when it took nothing.
uint32_t SendToServiceProcess(BCommand& command)
{
    const auto ipc = InterProcessSharedInstance.Get();
    if (!ipc)
        return 0;
    return ipc->SendCommand(command, InterProcessBase::ProcessTypeService, {}, 0, false);
}

void AnswerDelivery(uint32_t serviceAckId, const boost::uuids::uuid& registrationId, uint8_t commandClass,
                    const rdhelper::CRCmdAck::TContent& content)
{
    if (content.result == rdrcmd::AckResult_NotHandled)
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"SecureNetwork::HandleBCmdCallback(): Not handled, RegistrationID: %1%, CC: %2%") %
                   RegistrationText(registrationId) % unsigned(commandClass));
    BCommand answer(SecureNetwork::ControlDeliveryAck, BCommand::ClassIpcControl);
    answer.SetParamU32(1, serviceAckId);
    answer.SetParamU32(2, static_cast<uint32_t>(content.result));
    answer.SetParam(3, content.payload.get(), static_cast<int32_t>(content.payload ? content.payloadLength : 0));
    SendToServiceProcess(answer);
}

} // namespace

struct SecureNetwork::Registration {
    boost::signals2::signal<void(rdencrypt::SecureNetworkData)> signal;
};

// ---------------------------------------------------------------------------------------------

SecureNetworkCallbackHandle::SecureNetworkCallbackHandle(const boost::uuids::uuid& registrationId,
                                                         const boost::signals2::connection& connection)
    : m_registrationId(registrationId), m_connection(connection)
{
}

std::shared_ptr<SecureNetworkCallbackHandle> SecureNetworkCallbackHandle::Create(
    const boost::uuids::uuid& registrationId, const boost::signals2::connection& connection)
{
    auto handle = std::make_shared<SecureNetworkCallbackHandle>(registrationId, connection);
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"rdshared::SecureNetworkCallbackHandle created (RegistrationID: %1%)") %
                                         RegistrationText(registrationId));
    return handle;
}

SecureNetworkCallbackHandle::~SecureNetworkCallbackHandle()
{
    Unregister();
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"rdshared::SecureNetworkCallbackHandle destroyed (RegistrationID: %1%)") %
               RegistrationText(m_registrationId));
}

void SecureNetworkCallbackHandle::Unregister()
{
    m_connection.disconnect();
    if (!InterProcessSharedInstance.Get())
        return;
    BCommand command(SecureNetwork::ControlUnregister, BCommand::ClassIpcControl);
    command.SetParamGuid(1, m_registrationId);
    SendToServiceProcess(command);
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<SecureNetwork> SecureNetwork::GetInstance()
{
    static std::mutex lock;
    static std::weak_ptr<SecureNetwork> instance;
    std::lock_guard held(lock);
    if (auto live = instance.lock())
        return live;
    auto created = std::make_shared<SecureNetwork>();
    instance = created;
    return created;
}

SecureNetwork::SecureNetwork() { RD_LOG(rdhelper::LogLevel::Info, L"rdshared::SecureNetwork created"); }

SecureNetwork::~SecureNetwork() { RD_LOG(rdhelper::LogLevel::Info, L"rdshared::SecureNetwork destroyed"); }

void SecureNetwork::SendBCommand(uint32_t id, const BCommand& command, SendCallback callback)
{
    const uint32_t ackId = StoreAckCallback(std::move(callback));
    BCommand forward(ControlSendBCmd, BCommand::ClassIpcControl);
    const rdhelper::ByteArrayTuple serialised = command.Serialize();
    forward.SetParam(1, serialised.data.get(), static_cast<int32_t>(serialised.length));
    forward.SetParamU32(2, id);
    forward.SetParamU32(3, ackId);
    if (SendToServiceProcess(forward) != 0)
        return;
    // Nothing went to the service, so no acknowledgement will come: the sender learns it now.
    if (const SendCallback taken = TakeAckCallback(ackId))
        taken(rdencrypt::MakeSecureNetworkErrorCode(rdencrypt::SecureNetworkError_CouldNotConnect), BCommand());
}

void SecureNetwork::SendData(uint32_t, uint32_t, const rdhelper::ByteArrayTuple&, SendCallback) {}

boost::signals2::connection SecureNetwork::RegisterBCommandCallback(uint8_t, DataCallback) { return {}; }

std::shared_ptr<SecureNetworkCallbackHandle> SecureNetwork::RegisterBCommandCallbackHandle(uint8_t commandClass,
                                                                                           DataCallback callback)
{
    const boost::uuids::uuid registrationId = rdhelper::CreateGuid();
    BCommand command(ControlRegister, BCommand::ClassIpcControl);
    command.SetParamGuid(1, registrationId);
    command.SetParamU32(2, commandClass);
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"SecureNetwork::RegisterBCommandCallback(): CC: %1%, "
                                                       L"RegistrationID: %2%") %
                                            unsigned(commandClass) % RegistrationText(registrationId));
    if (SendToServiceProcess(command) == 0)
        return nullptr;
    return SecureNetworkCallbackHandle::Create(registrationId, ConnectRegistration(registrationId, std::move(callback)));
}

uint32_t SecureNetwork::StoreAckCallback(SendCallback callback)
{
    std::lock_guard held(m_ackLock);
    const uint32_t ackId = m_nextAckId++;
    m_pendingAcks[ackId] = std::move(callback);
    return ackId;
}

SecureNetwork::SendCallback SecureNetwork::TakeAckCallback(uint32_t ackId)
{
    std::lock_guard held(m_ackLock);
    const auto found = m_pendingAcks.find(ackId);
    if (found == m_pendingAcks.end())
        return {};
    SendCallback callback = std::move(found->second);
    m_pendingAcks.erase(found);
    return callback;
}

void SecureNetwork::HandleAcknowledge(const BCommand& answer)
{
    const uint32_t ackId = answer.GetParamU32(2).value;
    BCommand response;
    boost::system::error_code error(0, boost::system::system_category());
    bool readable = true;
    try {
        const rdhelper::ByteArrayTuple serialised = answer.GetParam(1);
        if (serialised.length != 0)
            response.Deserialize(serialised);
    } catch (const std::exception& e) {
        // The waiting sender still learns of the outcome: the answer was wrong data.
        rdhelper::LogException(L"SecureNetwork::HandleAcknowledge: unreadable response", e);
        readable = false;
        response = BCommand();
        error = rdencrypt::MakeSecureNetworkErrorCode(rdencrypt::SecureNetworkError_WrongData);
    }
    if (readable) {
        try {
            error = rdclientbase::ErrorCodeFromCategoryName(answer.GetParamByteString(4).value,
                                                            static_cast<int32_t>(answer.GetParamU32(3).value));
        } catch (const rdclientbase::CategoryParseError& e) {
            rdhelper::LogException(L"SecureNetwork::HandleAcknowledge", e);
            error = boost::system::error_code(0, boost::system::system_category());
        }
    }
    if (const SendCallback callback = TakeAckCallback(ackId))
        callback(error, response);
}

boost::signals2::connection SecureNetwork::ConnectRegistration(const boost::uuids::uuid& registrationId,
                                                               DataCallback callback)
{
    std::shared_ptr<Registration> registration;
    {
        std::lock_guard held(m_registrationLock);
        auto& entry = m_registrations[registrationId];
        if (!entry)
            entry = std::make_shared<Registration>();
        registration = entry;
    }
    return registration->signal.connect(std::move(callback), boost::signals2::at_back);
}

void SecureNetwork::FireRegistration(const boost::uuids::uuid& registrationId, const rdencrypt::SecureNetworkData& data)
{
    std::shared_ptr<Registration> registration;
    {
        std::lock_guard held(m_registrationLock);
        const auto found = m_registrations.find(registrationId);
        if (found != m_registrations.end())
            registration = found->second;
    }
    if (registration)
        registration->signal(data);
}

void SecureNetwork::HandleBCmdCallback(const std::shared_ptr<const BCommand>& command)
{
    if (!command)
        return;
    const boost::uuids::uuid registrationId = command->GetParamGuid(1).value;
    BCommand inner;
    if (!command->HasParam(2) || inner.TryDeserializeShared(command->GetParam(2)) == 0 ||
        !inner.HasParam(5)) {
        // Without the service's acknowledgement ID there is nothing to answer.
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"SecureNetwork::HandleBCmdCallback(): unreadable delivery, RegistrationID: %1%") %
                   RegistrationText(registrationId));
        return;
    }
    const uint32_t serviceAckId = inner.GetParamU32(5).value;
    rdencrypt::SecureNetworkData data;
    data.senderID = inner.GetParamU32(1).value;
    data.destinationID = inner.GetParamU32(2).value;
    data.serialNumber = inner.GetParamU32(4).value;
    const bool delivered = inner.HasParam(3) && data.command.TryDeserializeShared(inner.GetParam(3)) != 0;
    const uint8_t commandClass = delivered ? data.command.GetParamU8(BCommand::ParamCommandClass).value : 0;
    data.ack = rdhelper::CRCmdAck::Create([serviceAckId, registrationId, commandClass](rdhelper::CRCmdAck::TContent& content) {
        AnswerDelivery(serviceAckId, registrationId, commandClass, content);
    });
    // A delivered command that cannot be read reaches nobody and is answered "not handled".
    if (delivered)
        FireRegistration(registrationId, data);
}

} // namespace rdshared
