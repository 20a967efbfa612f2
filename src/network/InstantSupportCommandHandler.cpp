#include "network/InstantSupportCommandHandler.h"

#include "core/BCommand.h"
#include "core/CRCmdAck.h"
#include "core/Logging.h"
#include "core/RCmdErrorCategory.h"
#include "core/SharedInstance.h"
#include "crypto/SecureNetworkData.h"
#include "ipc/CIOService.h"
#include "ipc/CProcessConnector.h"
#include "network/CCreateInstantSupportSession.h"
#include "network/CInterProcessNetwork.h"
#include "network/DummyProcessConnectorForInstantSupportRegistration.h"
#include "network/NetworkSingletons.h"
#include "network/SecureNetwork.h"
#include "network/SecureNetworkFactory.h"
#include "network/SecureNetworkSender.h"
#include "session/ClientSettings.h"
#include "session/HelperFuncs.h"
#include "settings/ISettings.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <limits>

namespace rdnetwork {

namespace LogLevel = rdhelper::LogLevel;
using rdhelper::BCommand;

namespace {

// Of the registration service's refusal text, what a log line holds.
constexpr std::size_t kLoggedErrorTextLength = 256;

constinit rdhelper::SharedInstance<InstantSupportCommandHandler> g_supportHandler;

std::mutex& SupportCreationLock()
{
    static std::mutex lock;
    return lock;
}

uint32_t SupportOwnClientID()
{
    const auto settings = ClientSettingsInstance.Get();
    return settings ? static_cast<uint32_t>(settings->GetInt(rdhelper::Settings::kClientID)) : 0;
}

// The non-throwing parse of a serialised command; none when the bytes do not hold one.
std::shared_ptr<BCommand> ParseSupportCommand(const rdhelper::ByteArrayTuple& bytes)
{
    if (bytes.length == 0 || !bytes.data || bytes.length > uint32_t(std::numeric_limits<int32_t>::max()))
        return nullptr;
    auto command = std::make_shared<BCommand>();
    if (command->TryDeserialize(bytes.data.get(), int32_t(bytes.length)) == 0)
        return nullptr;
    return command;
}

void SetDeliveryResult(const rdencrypt::SecureNetworkData& data, rdrcmd::AckResult result)
{
    if (data.ack)
        data.ack->SetResultCode(result);
}

rdhelper::SupportSessionIdentifier SupportCodeOf(const BCommand& command, uint8_t param)
{
    return rdhelper::SupportSessionIdentifier(static_cast<int32_t>(command.GetParamU32(param).value));
}

BCommand RegistrationServiceCommand(uint8_t type)
{
    BCommand command(type, InstantSupportCommandHandler::kRegistrationClass);
    command.SetParamU32(1, InstantSupportCommandHandler::kInstantSupportService);
    return command;
}

} // namespace

InstantSupportCommandHandler::Links InstantSupportCommandHandler::Links::Defaults()
{
    Links links;
    links.commandNetwork = [] { return std::static_pointer_cast<rdencrypt::SecureNetwork>(SecureNetworkFactory::Create()); };
    links.sendToService = [](uint32_t clientID, const BCommand& command) {
        if (const auto sender = SecureNetworkFactory::CreateSender(clientID))
            sender->SendBCommand(kRegistrationServerID, command, {});
    };
    links.startProviderSession = [](const BCommand& request, std::shared_ptr<BCommand> metadata,
                                    std::shared_ptr<rdhelper::CProcessConnector> connector,
                                    std::optional<uint32_t> preset) {
        auto creator = std::make_shared<CCreateInstantSupportSession>(request, std::move(metadata),
                                                                      std::move(connector), preset);
        // The router can announce callers without end: each would hold a record and a connection.
        if (!CCreateOutgoingGatewaySession::AdmitToWait(creator))
            return;
        boost::asio::dispatch(*rdhelper::CIOService::GetIOService(), [creator] { creator->Start(creator); });
    };
    links.settings = MachineSettingsInstance.Get();
    return links;
}

InstantSupportCommandHandler::InstantSupportCommandHandler(Links links) : m_Links(std::move(links)) {}

InstantSupportCommandHandler::~InstantSupportCommandHandler() = default;

std::shared_ptr<InstantSupportCommandHandler> InstantSupportCommandHandler::Create(Links links)
{
    std::shared_ptr<InstantSupportCommandHandler> made(new InstantSupportCommandHandler(std::move(links)));
    made->Connect();
    return made;
}

void InstantSupportCommandHandler::Connect()
{
    std::weak_ptr<InstantSupportCommandHandler> weak = weak_from_this();
    CommandNetwork = m_Links.commandNetwork ? m_Links.commandNetwork() : nullptr;
    if (CommandNetwork)
        m_ClassConnection = CommandNetwork->RegisterBCommandCallback(kCommandClass,
                                                                     [weak](const rdencrypt::SecureNetworkData& data) {
                                                                         if (const auto self = weak.lock())
                                                                             self->Dispatch(data);
                                                                     });
    else
        RD_LOG(LogLevel::Error, L"InstantSupportCommandHandler: no secure network, router commands are not taken");
    if (m_Links.settings && m_Links.settings->HasProperty(kLoggedInKey))
        m_LoginConnection = m_Links.settings->ConnectChanged(kLoggedInKey, [weak](const std::wstring&, bool previous) {
            if (const auto self = weak.lock())
                self->LoginStateChanged(previous);
        });
}

std::shared_ptr<InstantSupportCommandHandler> InstantSupportCommandHandler::GetInstance()
{
    if (auto existing = g_supportHandler.Get())
        return existing;
    std::lock_guard held(SupportCreationLock());
    if (auto existing = g_supportHandler.Get())
        return existing;
    std::shared_ptr<InstantSupportCommandHandler> made = Create(Links::Defaults());
    g_supportHandler.Set(made);
    return made;
}

std::shared_ptr<InstantSupportCommandHandler> InstantSupportCommandHandler::GetExistingInstance()
{
    return g_supportHandler.Get();
}

void InstantSupportCommandHandler::ReleaseInstance()
{
    g_supportHandler.Reset();
}

BCommand InstantSupportCommandHandler::RegistrationData(uint32_t codeNumber)
{
    BCommand data(kRegistrationDataType, kCommandClass);
    data.SetParamU32(1, codeNumber);
    return data;
}

void InstantSupportCommandHandler::Register(const std::shared_ptr<rdhelper::CProcessConnector>& connector,
                                            const BCommand& ipcCommand)
{
    if (!connector)
        return;
    const std::shared_ptr<BCommand> data = ParseSupportCommand(ipcCommand.GetParam(4));
    if (!data)
        return;
    const rdhelper::SupportSessionIdentifier code = SupportCodeOf(*data, 1);
    const uint32_t clientID = connector->GetHalvornID();
    std::lock_guard held(RegistrationsLock);
    // One registration per client ID: the new one replaces whatever that ID had registered.
    const auto found = std::find_if(m_Registrations.begin(), m_Registrations.end(),
                                    [clientID](const ProviderRegistration& one) { return one.ClientID == clientID; });
    if (found != m_Registrations.end())
        m_Registrations.erase(found);
    m_Registrations.push_back({code, clientID, connector});
}

void InstantSupportCommandHandler::Unregister(uint32_t clientID)
{
    std::lock_guard held(RegistrationsLock);
    const auto found = std::find_if(m_Registrations.begin(), m_Registrations.end(),
                                    [clientID](const ProviderRegistration& one) { return one.ClientID == clientID; });
    if (found != m_Registrations.end())
        m_Registrations.erase(found);
}

void InstantSupportCommandHandler::Unregister(uint32_t clientID, const BCommand& ipcCommand)
{
    const std::shared_ptr<BCommand> data = ParseSupportCommand(ipcCommand.GetParam(4));
    if (!data)
        return;
    const uint32_t codeNumber = SupportCodeOf(*data, 1).GetNumber();
    std::lock_guard held(RegistrationsLock);
    const auto found = std::find_if(m_Registrations.begin(), m_Registrations.end(),
                                    [clientID, codeNumber](const ProviderRegistration& one) {
                                        return one.ClientID == clientID && one.SupportSession.GetNumber() == codeNumber;
                                    });
    if (found != m_Registrations.end())
        m_Registrations.erase(found);
}

InstantSupportCommandHandler::ProviderRegistration
InstantSupportCommandHandler::FindRegistration(const rdhelper::SupportSessionIdentifier& code) const
{
    std::lock_guard held(RegistrationsLock);
    for (const ProviderRegistration& one : m_Registrations)
        if (one.SupportSession.GetNumber() == code.GetNumber())
            return one;
    return {};
}

std::vector<InstantSupportCommandHandler::ProviderRegistration> InstantSupportCommandHandler::Registrations() const
{
    std::lock_guard held(RegistrationsLock);
    return m_Registrations;
}

void InstantSupportCommandHandler::Dispatch(const rdencrypt::SecureNetworkData& data)
{
    if (data.command.GetParamU8(BCommand::ParamCommandClass).value != kCommandClass)
        return;
    // The secure channel vouches for the sender: only the registration service may announce a
    // caller, a notification or a refusal, or any certified machine could have this computer
    // connect to a router and a case of its choosing.
    if (data.senderID != kRegistrationServerID) {
        RD_LOG_LIMITED(m_LogLimiter, L"not from the registration service", LogLevel::Error,
                       boost::wformat(L"InstantSupportCommandHandler: %1% from %2% ignored, not from the "
                                      L"registration service") %
                           data.command.ToString() % data.senderID);
        return;
    }
    switch (data.command.GetType()) {
    case kRequestConnectionType: Received(data); break;
    case kNotificationType: Received_Notification(data); break;
    case kRegistrationErrorType: Received_ProviderRegistrationError(data); break;
    default: break;
    }
}

void InstantSupportCommandHandler::Received(const rdencrypt::SecureNetworkData& data)
{
    SetDeliveryResult(data, rdrcmd::AckResult_UnknownError);
    const BCommand& command = data.command;
    const rdhelper::SupportSessionIdentifier code = SupportCodeOf(command, CCreateInstantSupportSession::kAnnouncementCode);
    RD_LOG(LogLevel::Verbose, boost::wformat(L"InstantSupportCommandHandler::Received RequestConnection() for session "
                                             L"code %1% and client ID %2%") %
                                  code.ToString() % data.destinationID);
    std::optional<uint32_t> presetValue;
    if (const auto preset = command.GetParamU32(CCreateInstantSupportSession::kAnnouncementPresetValue); preset.length == 4)
        presetValue = preset.value;
    const std::shared_ptr<BCommand> metadata =
        ParseSupportCommand(command.GetParam(CCreateInstantSupportSession::kAnnouncementMetadata));
    if (!metadata) {
        RD_LOG(LogLevel::Error, L"InstantSupportCommandHandler::Received RequestConnection(): Failed to deserialize "
                                L"meta data.");
        return;
    }
    const ProviderRegistration registration = FindRegistration(code);
    if (registration.ClientID == 0 || registration.ClientID != data.destinationID) {
        RD_LOG_LIMITED(m_LogLimiter, L"unknown code of a caller", LogLevel::Error,
                       boost::wformat(L"InstantSupportCommandHandler::Received RequestConnection(): Unknown "
                                      L"session code %1% for client %2%.") %
                           code.ToString() % data.destinationID);
        return;
    }
    const std::shared_ptr<rdhelper::CProcessConnector> connector = registration.Connector.lock();
    if (!connector) {
        RD_LOG(LogLevel::Error, boost::wformat(L"InstantSupportCommandHandler::Received RequestConnection(): GUI "
                                               L"process for client %1% is not running.") %
                                    data.destinationID);
        return;
    }
    if (m_Links.startProviderSession)
        m_Links.startProviderSession(command, metadata, connector, presetValue);
    SetDeliveryResult(data, rdrcmd::AckResult_Success);
}

void InstantSupportCommandHandler::Received_Notification(const rdencrypt::SecureNetworkData& data)
{
    SetDeliveryResult(data, rdrcmd::AckResult_UnknownError);
    const std::shared_ptr<BCommand> notification = ParseSupportCommand(data.command.GetParam(1));
    if (!notification) {
        RD_LOG(LogLevel::Error, L"InstantSupportCommandHandler::Received_Notification(): Failed to deserialize "
                                L"notification data.");
        return;
    }
    const rdhelper::SupportSessionIdentifier code = SupportCodeOf(*notification, kNotificationCodeParam);
    const ProviderRegistration registration = FindRegistration(code);
    if (registration.ClientID == 0 || registration.ClientID != data.destinationID) {
        RD_LOG_LIMITED(m_LogLimiter, L"unknown code of a notification", LogLevel::Error,
                       boost::wformat(L"InstantSupportCommandHandler::Received_Notification(): Unknown "
                                      L"session code %1% for client %2%.") %
                           code.ToString() % data.destinationID);
        return;
    }
    const std::shared_ptr<rdhelper::CProcessConnector> connector = registration.Connector.lock();
    if (!connector) {
        RD_LOG(LogLevel::Error, boost::wformat(L"InstantSupportCommandHandler::Received_Notification(): GUI process "
                                               L"for client %1% is not running.") %
                                    data.destinationID);
        return;
    }
    connector->SendBCommand(*notification);
    SetDeliveryResult(data, rdrcmd::AckResult_Success);
}

void InstantSupportCommandHandler::Received_ProviderRegistrationError(const rdencrypt::SecureNetworkData& data)
{
    const BCommand& command = data.command;
    const rdhelper::SupportSessionIdentifier code = SupportCodeOf(command, 1);
    const std::wstring errorText = command.GetParamString(3).value;
    // The service's own text, and as often as it sends it.
    RD_LOG_LIMITED(m_LogLimiter, L"registration error", LogLevel::Warning,
                   boost::wformat(L"InstantSupportCommandHandler::Received_ProviderRegistrationError(): Session code "
                                  L"%1% is invalid: %2%") %
                       code.ToString() % rdclientbase::HelperFuncs::LogField(errorText, kLoggedErrorTextLength));
    const ProviderRegistration registration = FindRegistration(code);
    if (registration.ClientID != 0) {
        if (const auto connector = registration.Connector.lock()) {
            BCommand report(kRegistrationErrorReportType, BCommand::ClassIpcControl);
            report.SetParamU32(1, command.GetParamU32(2).value);
            report.SetParamString(2, errorText);
            connector->SendBCommand(report);
        }
        RemoveRegistration(registration);
    }
    SetDeliveryResult(data, rdrcmd::AckResult_Success);
}

void InstantSupportCommandHandler::RemoveRegistration(const ProviderRegistration& registration)
{
    const std::shared_ptr<rdhelper::CProcessConnector> connector = registration.Connector.lock();
    Unregister(registration.ClientID);
    if (connector && m_Links.sendToService)
        m_Links.sendToService(connector->GetHalvornID(), RegistrationServiceCommand(kUnregisterType));
}

void InstantSupportCommandHandler::LoginStateChanged(bool previous)
{
    if (previous || !m_Links.settings || !m_Links.settings->GetBool(kLoggedInKey))
        return;
    // Sent outside the lock: the sends may call back into the registrations.
    for (const ProviderRegistration& registration : Registrations()) {
        const auto connector = registration.Connector.lock();
        if (!connector || !m_Links.sendToService)
            continue;
        BCommand command = RegistrationServiceCommand(kRegisterType);
        command.SetParamBuffer(2, RegistrationData(static_cast<uint32_t>(registration.SupportSession.GetNumber()))
                                      .Serialize());
        m_Links.sendToService(connector->GetHalvornID(), command);
    }
}

void InstantSupportCommandHandler::SendProviderRegistrationAfterRemoteReboot(uint32_t codeNumber)
{
    BCommand registration(kProviderRegistrationType, BCommand::ClassIpcControl);
    registration.SetParamU32(BCommand::ParamRequestId, 1);
    registration.SetParamU32(1, 0);
    registration.SetParamU32(2, kInstantSupportService);
    registration.SetParamBuffer(4, RegistrationData(codeNumber).Serialize());

    const std::shared_ptr<CInterProcessNetwork> processes = InterProcessNetworkInstance.Get();
    if (!processes) {
        RD_LOG(LogLevel::Error,
               L"InstantSupportCommandHandler::SendProviderRegistrationAfterRemoteReboot: IPC_Network is NULL");
        return;
    }
    processes->Received_ProviderRegistration(registration,
                                             DummyProcessConnectorForInstantSupportRegistration::Create(SupportOwnClientID()));
}

} // namespace rdnetwork
