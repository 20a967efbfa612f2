// The classic file transfer as one feature of a session's data-transceiver manager. It owns the
// objects that run a transfer: on the controlling side one client instance (the client thread the
// file-transfer window drives), on the controlled side one server instance per partner
// participant (a server thread that serves that partner's requests). Every RDCmdFT_ command of
// the session comes in here and is handed to the thread of its sender; a partner's session
// request makes its server instance.
//
// The map of server instances is guarded by a reader/writer lock; commands are handed to an
// instance only after the lock is released, so a slow instance never blocks the map. The other
// members are written by the set-up code and read by the command thread: each is copied under a
// short lock of its own, and a command works with the copy it took.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdshared {
class CPseudoSocket;
}

namespace rddatatransceiver {

class CFileTransferThreadClient;
class DataTransceiverParticipantOptions;
class DataTransceiverSessionOptions;
class IClassicalFileTransferOperationHandlerClient;
class IClassicalFileTransferStatusHandlerBase;
class ParticipantOptionsClassicalFileTransfer;

// What the feature asks of the manager that made it.
class IClassicalFileTransferManager {
public:
    virtual ~IClassicalFileTransferManager() = default;
    // The partner's options; empty when the manager knows no such partner.
    virtual std::shared_ptr<DataTransceiverParticipantOptions>
    GetParticipantOptions(const rdhelper::ParticipantIdentifier& participant) const = 0;
};

// The controlling side's instance: the client thread, made and started with the instance.
class DataTransceiverClientInstanceClassicalFileTransfer {
public:
    explicit DataTransceiverClientInstanceClassicalFileTransfer(
        const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& options);
    virtual ~DataTransceiverClientInstanceClassicalFileTransfer();
    DataTransceiverClientInstanceClassicalFileTransfer(const DataTransceiverClientInstanceClassicalFileTransfer&) = delete;
    DataTransceiverClientInstanceClassicalFileTransfer&
    operator=(const DataTransceiverClientInstanceClassicalFileTransfer&) = delete;

    // Queues the command for the thread; false when it is not from the thread's partner.
    virtual bool HandleCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    // The thread as the window drives it; empty without a thread.
    virtual std::shared_ptr<IClassicalFileTransferOperationHandlerClient> GetThread() const;

protected:
    // For doubles that run no thread.
    DataTransceiverClientInstanceClassicalFileTransfer() = default;

private:
    std::shared_ptr<CFileTransferThreadClient> m_Thread;
};

// What the feature asks of a partner's server instance (the server thread's holder,
// DataTransceiverServerInstanceClassicalFileTransfer, behind it; a test gives a double).
class IClassicalFileTransferServerInstance {
public:
    virtual ~IClassicalFileTransferServerInstance() = default;
    // Queues the command for the server; false when it is not from the instance's partner.
    virtual bool HandleCommand(const std::shared_ptr<rdhelper::BCommand>& command) = 0;
    // True while the server thread has not ended.
    virtual bool IsActive() const = 0;
    // Whether the feature holds more than one instance (the server then names its partner).
    virtual void SetMultipleSessions(bool multiple) = 0;
};

class DataTransceiverClassicalFileTransfer {
public:
    // Recipient kinds of a legacy command, as the session passes them.
    static constexpr int32_t kRecipientSession = 0;
    static constexpr int32_t kRecipientClient = 1;
    static constexpr int32_t kRecipientServer = 2;

    static constexpr uint8_t kFirstCommandType = 200;
    static constexpr uint8_t kTypeRequestSession = 200;
    static constexpr uint8_t kTypeEndSession = 255;
    // The session-control command (class 2) that carries the host's confirmation in parameter 1.
    static constexpr uint8_t kTypeTransceiverControl = 29;
    static constexpr uint8_t kParamConfirmed = 1;

    using ServerInstanceFactory = std::function<std::shared_ptr<IClassicalFileTransferServerInstance>(
        const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>&)>;
    using ClientInstanceFactory = std::function<std::shared_ptr<DataTransceiverClientInstanceClassicalFileTransfer>(
        const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>&)>;
    // Sends the reply to a command that found no server (the session-start-failed error).
    using ErrorReplySender = std::function<void(const std::shared_ptr<rdshared::CPseudoSocket>&)>;

    // Without factories the instances run the real threads (a server instance made with
    // MakeServerInstance).
    explicit DataTransceiverClassicalFileTransfer(std::weak_ptr<IClassicalFileTransferManager> manager,
                                                  ServerInstanceFactory serverFactory = {},
                                                  ClientInstanceFactory clientFactory = {},
                                                  ErrorReplySender errorReply = {});
    virtual ~DataTransceiverClassicalFileTransfer();
    DataTransceiverClassicalFileTransfer(const DataTransceiverClassicalFileTransfer&) = delete;

    // The partner's server instance with a running server thread.
    static std::shared_ptr<IClassicalFileTransferServerInstance>
    MakeServerInstance(const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& options);
    DataTransceiverClassicalFileTransfer& operator=(const DataTransceiverClassicalFileTransfer&) = delete;

    // Makes the client instance (which starts its thread) in place of any earlier one; the
    // thread as the window drives it.
    std::shared_ptr<IClassicalFileTransferOperationHandlerClient>
    CreateClientInstance(const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& options);
    void ResetClientInstance();
    bool HasClientInstance() const;

    // Every classic command of the session, with the recipient kind the session chose.
    void ReceivedLegacyCommand(const std::shared_ptr<rdhelper::BCommand>& command, int32_t recipientKind);
    void ReceivedLegacySessionCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    void ReceivedLegacyClientCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    void ReceivedLegacyServerCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    // Data-transceiver commands addressed to the classic kind: the classic transfer uses no
    // data-transceiver streams.
    void ReceivedCommand(const std::shared_ptr<rdhelper::BCommand>&) {}

    bool HasActiveServerInstance() const;
    std::size_t GetServerInstanceCount() const;
    void ClearServerInstances();

    void SetServerInstanceOptions(std::shared_ptr<DataTransceiverSessionOptions> options);
    // The host's transfer log (an IClassicalFileTransferStatusHandlerServer), given to every new
    // server instance.
    void SetServerStatusHandler(std::weak_ptr<IClassicalFileTransferStatusHandlerBase> handler);

private:
    using InstanceMap =
        std::map<rdhelper::ParticipantIdentifier, std::shared_ptr<IClassicalFileTransferServerInstance>>;

    using InstanceList = std::vector<std::shared_ptr<IClassicalFileTransferServerInstance>>;

    // Prepares the partner's options and makes its server instance; empty on failure. The caller
    // holds the map's lock exclusively and destroys the ended instances taken out of the map once
    // it has released the lock.
    std::shared_ptr<IClassicalFileTransferServerInstance>
    SetSessionOptions(const rdhelper::ParticipantIdentifier& partner, std::unique_lock<std::shared_mutex>& held,
                      InstanceList& ended);
    // The host's confirmation as it stands for the partner.
    bool IsConfirmedFor(const rdhelper::ParticipantIdentifier& partner) const;

    std::shared_ptr<DataTransceiverSessionOptions> GetServerInstanceOptions() const;

    const std::weak_ptr<IClassicalFileTransferManager> m_Manager;
    const ServerInstanceFactory m_ServerFactory;
    const ClientInstanceFactory m_ClientFactory;
    const ErrorReplySender m_ErrorReply;

    mutable std::mutex m_ClientLock;
    std::shared_ptr<DataTransceiverClientInstanceClassicalFileTransfer> m_ClientInstance;

    mutable std::shared_mutex m_InstancesLock;
    InstanceMap m_ServerInstances;

    // The session-level values of the set-up code and of the host's confirmations.
    mutable std::mutex m_OptionsLock;
    std::shared_ptr<DataTransceiverSessionOptions> m_ServerInstanceOptions;
    std::weak_ptr<IClassicalFileTransferStatusHandlerBase> m_ServerStatusHandler;
    // The last confirmation that named no participant, and those that named one.
    bool m_FileTransferConfirmed = false;
    std::map<rdhelper::ParticipantIdentifier, bool> m_ConfirmedParticipants;

    // The partner decides how often the lines of its commands are logged.
    mutable rdhelper::LogRepeatLimiter m_PartnerLog;
};

} // namespace rddatatransceiver
