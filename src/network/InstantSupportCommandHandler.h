// The network side's keeper of this computer's instant-support provider registrations: one
// process-wide object. It keeps one registered support code per local client ID with the GUI
// connection that registered it, takes the registration service's commands for those codes over
// the secure channel (a caller to connect, a notification for the GUI, a registration the service
// refused), registers every code again after a new login, and registers a stored code again
// after a remote reboot on behalf of a GUI process that is not running yet. The quick-support
// editions make it at the network start; the network stop releases it.
#pragma once

#include "core/LogRepeatLimiter.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/GenericSessionIdentifier.h"

namespace rdhelper {
class BCommand;
class CProcessConnector;
class ISettings;
} // namespace rdhelper

namespace rdencrypt {
class SecureNetwork;
struct SecureNetworkData;
} // namespace rdencrypt

namespace rdnetwork {

class InstantSupportCommandHandler : public std::enable_shared_from_this<InstantSupportCommandHandler> {
public:
    // The provider kind of instant support in provider registrations.
    static constexpr uint32_t kInstantSupportService = 17;
    // The routing ID of the registration service: registrations go there, and only its commands
    // for the registered codes are taken.
    static constexpr uint32_t kRegistrationServerID = 13;
    // The service's commands and the registration data: command class 21.
    static constexpr uint8_t kCommandClass = 21;
    static constexpr uint8_t kRegistrationDataType = 1;
    static constexpr uint8_t kRequestConnectionType = 2;
    static constexpr uint8_t kNotificationType = 3;
    static constexpr uint8_t kRegistrationErrorType = 4;
    // The registration service's requests: class 19, type 1 register, 3 unregister; parameter 1 the
    // provider kind, 2 the registration data.
    static constexpr uint8_t kRegistrationClass = 19;
    static constexpr uint8_t kRegisterType = 1;
    static constexpr uint8_t kUnregisterType = 3;
    // The notification's code number.
    static constexpr uint8_t kNotificationCodeParam = 200;
    // The IPC provider registration (IPC control class): 1 the action (0 register, 1 unregister),
    // 2 the provider kind, 4 the serialised registration data, 255 the request number.
    static constexpr uint8_t kProviderRegistrationType = 72;
    // To the GUI that registered a code the service refused: 1 the error code, 2 the error text.
    static constexpr uint8_t kRegistrationErrorReportType = 77;
    static constexpr const wchar_t* kLoggedInKey = L"Is_Logged_In";

    struct ProviderRegistration {
        rdhelper::SupportSessionIdentifier SupportSession;
        // 0 in an empty result.
        uint32_t ClientID = 0;
        std::weak_ptr<rdhelper::CProcessConnector> Connector;
    };

    // What the handler talks through. The defaults: the secure network fronts of the network side
    // and its machine settings.
    struct Links {
        // The front on which class-21 commands are taken; may give null.
        std::function<std::shared_ptr<rdencrypt::SecureNetwork>()> commandNetwork;
        // Sends a command to the registration service as that client ID, encrypted; no answer.
        std::function<void(uint32_t clientID, const rdhelper::BCommand& command)> sendToService;
        // Starts the provider side's session creator; by default on the I/O service.
        std::function<void(const rdhelper::BCommand& request, std::shared_ptr<rdhelper::BCommand> metadata,
                           std::shared_ptr<rdhelper::CProcessConnector> connector, std::optional<uint32_t> preset)>
            startProviderSession;
        // Where "Is_Logged_In" is watched; may be null.
        std::shared_ptr<rdhelper::ISettings> settings;

        static Links Defaults();
    };

    // Makes the handler on first use. Any thread.
    static std::shared_ptr<InstantSupportCommandHandler> GetInstance();
    // The handler made and not released yet; never makes one.
    static std::shared_ptr<InstantSupportCommandHandler> GetExistingInstance();
    // Drops the process-wide pointer; users that still hold the handler keep it until they let go.
    static void ReleaseInstance();
    // A handler of its own, not the process-wide one.
    static std::shared_ptr<InstantSupportCommandHandler> Create(Links links);

    virtual ~InstantSupportCommandHandler();
    InstantSupportCommandHandler(const InstantSupportCommandHandler&) = delete;
    InstantSupportCommandHandler& operator=(const InstantSupportCommandHandler&) = delete;

    // After the service accepted the registration (IPC control type 72) that `connector` sent; it
    // replaces that client ID's registration. Registration data that does not parse is dropped.
    virtual void Register(const std::shared_ptr<rdhelper::CProcessConnector>& connector,
                          const rdhelper::BCommand& ipcCommand);
    // At most one registration goes, the others keep their order.
    virtual void Unregister(uint32_t clientID);
    // Takes back what `ipcCommand` registered: that client ID's registration goes only while it
    // still holds the code of `ipcCommand`, so a newer registration of the client stays.
    virtual void Unregister(uint32_t clientID, const rdhelper::BCommand& ipcCommand);
    // A copy of the registration of that code number, or an empty one.
    ProviderRegistration FindRegistration(const rdhelper::SupportSessionIdentifier& code) const;
    std::vector<ProviderRegistration> Registrations() const;

    // Hands a registration of the code to the IPC server as though a GUI process of this
    // machine's client ID had sent it; logs when there is no IPC server.
    virtual void SendProviderRegistrationAfterRemoteReboot(uint32_t codeNumber);

    // A command of the secure channel's class 21, with its envelope.
    void Dispatch(const rdencrypt::SecureNetworkData& data);
    void Received(const rdencrypt::SecureNetworkData& data);
    void Received_Notification(const rdencrypt::SecureNetworkData& data);
    void Received_ProviderRegistrationError(const rdencrypt::SecureNetworkData& data);
    // `previous` is the setting's value before the change.
    void LoginStateChanged(bool previous);

    // The registration data (class 21, type 1) of a code number.
    static rdhelper::BCommand RegistrationData(uint32_t codeNumber);

protected:
    explicit InstantSupportCommandHandler(Links links);

private:
    void Connect();
    void RemoveRegistration(const ProviderRegistration& registration);

    Links m_Links;
    std::shared_ptr<rdencrypt::SecureNetwork> CommandNetwork;
    boost::signals2::scoped_connection m_ClassConnection;
    boost::signals2::scoped_connection m_LoginConnection;
    mutable std::mutex RegistrationsLock;
    std::vector<ProviderRegistration> m_Registrations;
    // The router and any certified machine can send commands that are refused without end.
    rdhelper::LogRepeatLimiter m_LogLimiter{[] { return std::wstring(L"InstantSupportCommandHandler"); }};
};

} // namespace rdnetwork
