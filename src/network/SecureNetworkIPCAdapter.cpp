#include "network/SecureNetworkIPCAdapter.h"

#include "core/BCommand.h"
#include "core/CRCmdAck.h"
#include "core/Guid.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "crypto/ISecureNetwork.h"
#include "crypto/SecureNetworkData.h"
#include "crypto/SecureNetworkErrorCategory.h"
#include "ipc/CProcessConnector.h"
#include "network/SecureNetwork.h"
#include "network/SecureNetworkFactory.h"
#include "network/SecureNetworkSender.h"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace rdnetwork {

using rdhelper::BCommand;
using rdhelper::CProcessConnector;

namespace {

// The channel's IPC control types (class 1).
constexpr uint8_t kSend = 75;
constexpr uint8_t kSendAnswer = 76;
constexpr uint8_t kRegister = 78;
constexpr uint8_t kUnregister = 79;
constexpr uint8_t kDelivery = 80;
constexpr uint8_t kDeliveryAnswer = 81;
constexpr uint8_t kDeliveryType = 1;
constexpr uint8_t kDeliveryClass = 17;
constexpr uint8_t kParamRequestNumber = 255;

std::wstring IdText(const boost::uuids::uuid& id) { return rdhelper::GuidToString(id, rdhelper::GuidDashed); }

void SetBytes(BCommand& command, uint8_t id, const rdhelper::ByteArrayTuple& bytes)
{
    command.SetParam(id, bytes.data.get(), static_cast<int32_t>(bytes.data ? bytes.length : 0));
}

void Answer(const std::weak_ptr<CProcessConnector>& to, uint32_t guiAckId, const boost::system::error_code& error,
            const BCommand& response)
{
    const auto connector = to.lock();
    if (!connector)
        return;
    BCommand answer(kSendAnswer, BCommand::ClassIpcControl);
    SetBytes(answer, 1, response.Serialize());
    answer.SetParamU32(2, guiAckId);
    answer.SetParamU32(3, static_cast<uint32_t>(error.value()));
    answer.SetParamByteString(4, error.category().name());
    connector->SendBCommand(answer);
}

} // namespace

SecureNetworkIPCAdapter::ClassAllowList SecureNetworkIPCAdapter::DefaultClassAllowList()
{
    // The GUI's only registration: the answers its upload jobs wait for.
    return {{CProcessConnector::ProcessType_GUI, {30}}};
}

SecureNetworkIPCAdapter::Links SecureNetworkIPCAdapter::Links::Defaults()
{
    Links links;
    links.sender = [](uint32_t halvornId) -> std::shared_ptr<rdencrypt::ISecureNetwork> {
        return SecureNetworkFactory::CreateSender(halvornId);
    };
    auto kept = std::make_shared<std::pair<std::mutex, std::shared_ptr<rdencrypt::ISecureNetwork>>>();
    links.network = [kept]() -> std::shared_ptr<rdencrypt::ISecureNetwork> {
        std::lock_guard held(kept->first);
        if (!kept->second)
            kept->second = SecureNetworkFactory::Create();
        return kept->second;
    };
    return links;
}

SecureNetworkIPCAdapter::SecureNetworkIPCAdapter(Links links)
    : m_links(std::move(links)),
      m_logLimiter(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"SecureNetworkIPCAdapter"); }))
{
}

SecureNetworkIPCAdapter::~SecureNetworkIPCAdapter()
{
    std::lock_guard held(m_lock);
    for (auto& [id, registration] : m_registrations)
        registration.connection.disconnect();
}

bool SecureNetworkIPCAdapter::IsVerified(const CProcessConnector& sender)
{
    // The ID of an OS session is lent to that session's user, or to root.
    const auto uid = sender.GetVerifiedUserID();
    if (uid && (*uid == 0 || static_cast<int64_t>(*uid) == sender.GetSessionID()) && sender.GetProcessType() != 0)
        return true;
    RD_LOG_LIMITED(*m_logLimiter, L"unverified process", rdhelper::LogLevel::Error,
                   boost::wformat(L"SecureNetworkIPCAdapter: process %1% of session %2% is not vouched for by the "
                                  L"kernel; refused") %
                       sender.GetProcessID() % sender.GetSessionID());
    return false;
}

bool SecureNetworkIPCAdapter::Receive(const BCommand& command, const std::shared_ptr<CProcessConnector>& sender)
{
    if (command.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassIpcControl || !sender)
        return false;
    const uint8_t type = command.GetType();
    if (type != kSend && type != kRegister && type != kUnregister && type != kDeliveryAnswer)
        return false;
    if (!IsVerified(*sender)) {
        // A send is owed its answer all the same.
        if (type == kSend)
            Answer(sender, command.GetParamU32(3).value,
                   rdencrypt::MakeSecureNetworkErrorCode(rdencrypt::SecureNetworkError_CouldNotConnect), BCommand());
        return true;
    }
    switch (type) {
    case kSend: SendBCmd(command, sender); return true;
    case kRegister: RegisterSharedBCmdCallback(command, sender); return true;
    case kUnregister: UnregisterSharedBCmdCallback(command, sender.get()); return true;
    case kDeliveryAnswer: SendSharedBCmdAck(command, sender.get()); return true;
    default: return false;
    }
}

void SecureNetworkIPCAdapter::SendBCmd(const BCommand& command, const std::shared_ptr<CProcessConnector>& sender)
{
    const uint32_t guiAckId = command.GetParamU32(3).value;
    const std::weak_ptr<CProcessConnector> to = sender;
    BCommand forwarded;
    if (forwarded.TryDeserializeShared(command.GetParam(1)) == 0) {
        RD_LOG(rdhelper::LogLevel::Error, L"SecureNetworkIPCAdapter: unreadable command to send");
        Answer(to, guiAckId, rdencrypt::MakeSecureNetworkErrorCode(rdencrypt::SecureNetworkError_WrongData), BCommand());
        return;
    }
    const auto network = m_links.sender ? m_links.sender(sender->GetHalvornID())
                                        : m_links.network ? m_links.network() : nullptr;
    if (!network) {
        Answer(to, guiAckId, rdencrypt::MakeSecureNetworkErrorCode(rdencrypt::SecureNetworkError_CouldNotConnect),
               BCommand());
        return;
    }
    forwarded.SetParamU32(kParamRequestNumber, guiAckId);
    network->SendBCommand(command.GetParamU32(2).value, forwarded,
                          [weak = weak_from_this(), to, guiAckId](const boost::system::error_code& error,
                                                                  const BCommand& response) {
                              if (weak.lock())
                                  Answer(to, guiAckId, error, response);
                          });
}

void SecureNetworkIPCAdapter::RegisterSharedBCmdCallback(const BCommand& command,
                                                         const std::shared_ptr<CProcessConnector>& sender)
{
    const auto registrationId = command.GetParamGuid(1);
    const auto commandClass = command.GetParamU32(2);
    if (registrationId.length == 0 || commandClass.length == 0) {
        RD_LOG_LIMITED(*m_logLimiter, L"invalid registration", rdhelper::LogLevel::Error,
                       L"SecureNetworkIPCAdapter::RegisterSharedBCmdCallback(): invalid request");
        return;
    }
    const auto ccl = static_cast<uint8_t>(commandClass.value & 0xff);
    const uint32_t type = sender->GetProcessType();
    const auto allowed = m_links.registrable.find(type);
    if (allowed == m_links.registrable.end() || allowed->second.count(ccl) == 0) {
        RD_LOG_LIMITED(*m_logLimiter, L"class not allowed", rdhelper::LogLevel::Error,
                       boost::wformat(L"SecureNetworkIPCAdapter::RegisterSharedBCmdCallback(): CC %1% is not open to "
                                      L"process type %2%; RegistrationID %3% refused") %
                           unsigned(ccl) % type % IdText(registrationId.value));
        return;
    }
    const auto network = m_links.network ? m_links.network() : nullptr;
    if (!network) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"SecureNetworkIPCAdapter::RegisterSharedBCmdCallback(): no secure network");
        return;
    }
    const uint32_t halvornId = sender->GetHalvornID();
    const uint32_t processType = sender->GetProcessType();
    const int32_t sessionId = sender->GetSessionID();
    {
        std::lock_guard held(m_lock);
        const auto found = m_registrations.find(registrationId.value);
        // An ID is its process's: nobody else takes it over.
        if (found != m_registrations.end() && found->second.owner != sender.get()) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"SecureNetworkIPCAdapter::RegisterSharedBCmdCallback(): RegistrationID %1% belongs "
                                  L"to another process") %
                       IdText(registrationId.value));
            return;
        }
        const auto owned = std::count_if(m_registrations.begin(), m_registrations.end(),
                                         [&](const auto& entry) { return entry.second.owner == sender.get(); });
        if (found == m_registrations.end() && std::size_t(owned) >= kMaxRegistrationsPerProcess) {
            RD_LOG_LIMITED(*m_logLimiter, L"registration refused", rdhelper::LogLevel::Error,
                           boost::wformat(L"SecureNetworkIPCAdapter::RegisterSharedBCmdCallback(): process %1% holds "
                                          L"%2% registrations, RegistrationID %3% refused") %
                               sender->GetHalvornID() % kMaxRegistrationsPerProcess % IdText(registrationId.value));
            return;
        }
    }
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"SecureNetworkIPCAdapter::RegisterSharedBCmdCallback(): CC: %1%, RegistrationID: %2%, "
                          L"HalvornID: %3%, ProcessType: %4%, SessionID: %5%") %
               unsigned(ccl) % IdText(registrationId.value) % halvornId % processType % sessionId);
    const boost::uuids::uuid id = registrationId.value;
    boost::signals2::connection connection = network->RegisterBCommandCallback(
        ccl,
        [weak = weak_from_this(), id](const rdencrypt::SecureNetworkData& data) {
            if (const auto self = weak.lock())
                self->SendSharedBCmdCallbackInternal(id, data);
        });
    boost::signals2::connection replaced;
    {
        std::lock_guard held(m_lock);
        Registration& registration = m_registrations[id];
        replaced = registration.connection;
        registration = Registration{connection, sender, sender.get(), halvornId, processType, sessionId};
    }
    replaced.disconnect();
}

void SecureNetworkIPCAdapter::UnregisterSharedBCmdCallback(const BCommand& command, const CProcessConnector* sender)
{
    const auto registrationId = command.GetParamGuid(1);
    boost::signals2::connection connection;
    {
        std::lock_guard held(m_lock);
        const auto found = m_registrations.find(registrationId.value);
        if (found != m_registrations.end() && found->second.owner == sender) {
            connection = found->second.connection;
            m_registrations.erase(found);
        }
    }
    // Any process can name IDs it does not hold without end: those few lines and a summary.
    if (!connection.connected()) {
        RD_LOG_LIMITED(*m_logLimiter, L"unregistration of nothing", rdhelper::LogLevel::Info,
                       boost::wformat(L"SecureNetworkIPCAdapter::UnregisterSharedBCmdCallback(): RegistrationID %1% "
                                      L"is none of the process's") %
                           IdText(registrationId.value));
        return;
    }
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"SecureNetworkIPCAdapter::UnregisterSharedBCmdCallback(): RegistrationID: %1%") %
               IdText(registrationId.value));
    connection.disconnect();
}

void SecureNetworkIPCAdapter::SendSharedBCmdCallbackInternal(const boost::uuids::uuid& registrationId,
                                                             const rdencrypt::SecureNetworkData& data)
{
    std::shared_ptr<CProcessConnector> connector;
    uint32_t ackId = 0;
    uint32_t halvornId = 0;
    uint32_t processType = 0;
    int32_t sessionId = 0;
    {
        std::lock_guard held(m_lock);
        const auto found = m_registrations.find(registrationId);
        if (found == m_registrations.end() || data.destinationID != found->second.halvornId)
            return;
        connector = found->second.connector.lock();
        if (!connector)
            return;
        const auto pending = std::count_if(m_acks.begin(), m_acks.end(),
                                           [&](const auto& entry) { return entry.second.owner == connector.get(); });
        if (std::size_t(pending) >= kMaxPendingDeliveriesPerProcess) {
            // The acknowledgement, let go unanswered, goes out "not handled".
            RD_LOG_LIMITED(*m_logLimiter, L"delivery not handled", rdhelper::LogLevel::Error,
                           boost::wformat(L"SecureNetworkIPCAdapter: process %1% has %2% deliveries unanswered, one "
                                          L"more from %3% is not handled") %
                               found->second.halvornId % kMaxPendingDeliveriesPerProcess % data.senderID);
            return;
        }
        ackId = ++m_ackCounter;
        m_acks[ackId] = PendingAck{data.ack, connector.get()};
        halvornId = found->second.halvornId;
        processType = found->second.processType;
        sessionId = found->second.sessionId;
    }
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"SecureNetworkIPCAdapter::SendSharedBCmdCallbackInternal(): BCmd: %1%, RegistrationID: %2%, "
                          L"HalvornID: %3%, ProcessType: %4%, SessionID: %5%, AckID: %6%") %
               data.command.ToString() % IdText(registrationId) % halvornId % processType % sessionId % ackId);
    BCommand inner(kDeliveryType, kDeliveryClass);
    inner.SetParamU32(1, data.senderID);
    inner.SetParamU32(2, data.destinationID);
    SetBytes(inner, 3, data.command.Serialize());
    inner.SetParamU32(4, data.serialNumber);
    inner.SetParamU32(5, ackId);
    BCommand delivery(kDelivery, BCommand::ClassIpcControl);
    delivery.SetParamGuid(1, registrationId);
    SetBytes(delivery, 2, inner.Serialize());
    connector->SendBCommand(delivery);
}

void SecureNetworkIPCAdapter::SendSharedBCmdAck(const BCommand& command, const CProcessConnector* sender)
{
    const uint32_t ackId = command.GetParamU32(1).value;
    const uint32_t code = command.GetParamU32(2).value;
    std::shared_ptr<rdhelper::CRCmdAck> ack;
    {
        std::lock_guard held(m_lock);
        const auto found = m_acks.find(ackId);
        // Only the process the command was delivered to answers it.
        if (found != m_acks.end() && found->second.owner == sender) {
            ack = std::move(found->second.ack);
            m_acks.erase(found);
        }
    }
    // Any process can send these without end.
    if (code == rdrcmd::AckResult_NotHandled)
        RD_LOG_LIMITED(*m_logLimiter, L"not handled", rdhelper::LogLevel::Warning,
                       boost::wformat(L"SecureNetworkIPCAdapter::SendSharedBCmdAck(): Not handled, AckID: %1%") % ackId);
    if (ack)
        ack->SetResult(command.GetParam(3), static_cast<rdrcmd::AckResult>(code));
}

void SecureNetworkIPCAdapter::Forget(const std::shared_ptr<CProcessConnector>& connector)
{
    std::vector<boost::signals2::connection> connections;
    std::vector<std::shared_ptr<rdhelper::CRCmdAck>> acks;
    {
        std::lock_guard held(m_lock);
        for (auto it = m_registrations.begin(); it != m_registrations.end();) {
            if (it->second.owner == connector.get()) {
                connections.push_back(it->second.connection);
                it = m_registrations.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = m_acks.begin(); it != m_acks.end();) {
            if (it->second.owner == connector.get()) {
                acks.push_back(std::move(it->second.ack));
                it = m_acks.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : connections)
        connection.disconnect();
    // Released outside the lock: an acknowledgement that nobody answered goes out "not handled".
    acks.clear();
}

} // namespace rdnetwork
