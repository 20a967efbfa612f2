// A session's file transfer and file sharing as the interface runs them: the session's
// data-transceiver manager with the interface's features (file box, clipboard and classic file
// transfer), set up once the session has its participant list and socket, started once the
// partner's login announced the data transceiver, and kept told of the participants and their
// transfer rights. The session kinds make and hold one through a shared pointer.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "data/DataTransceiverClassicalFileTransfer.h"
#include "data/DataTransceiverManager.h"
#include "data/IDataTransceiverInstanceFileBox.h"
#include "session/RCAccessControl.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdclientbase {
class ClientSettings;
}

namespace rddatatransceiver {
class DataTransceiverParticipantOptions;
class DataTransceiverSessionOptions;
} // namespace rddatatransceiver

namespace rdshared {
class CConnectParam;
class CParticipantManager;
class CPseudoSocket;
class CServerClientBase;
} // namespace rdshared

namespace rdgui {

class DataTransceiverManagerGUI : public rddatatransceiver::DataTransceiverManager {
public:
    // The side the manager runs for.
    static constexpr int32_t kRoleControlling = 1;
    static constexpr int32_t kRoleIncoming = 2;

    // Partner commands of the data transceiver (class 4): 11, 61 init, 62 infos, 63 chunks.
    static constexpr uint8_t kTypeCommand = 11;
    static constexpr uint8_t kTypeInit = 61;
    static constexpr uint8_t kTypeInfos = 62;
    static constexpr uint8_t kTypeChunks = 63;
    // The transfer kind of the classic file transfer.
    static constexpr int32_t kTransferKindClassic = 0;
    // Partner commands of the classic file transfer are of this type and above.
    static constexpr uint8_t kFirstClassicType = 200;
    // The features of the interface's sessions: file box, clipboard and classic file transfer
    // (flags 1, 4, 8 and 0x10).
    static constexpr uint32_t kInterfaceFeatures = 0x1D;

    ~DataTransceiverManagerGUI() override;

    static bool IsDataTransceiverCommand(const rdhelper::BCommand& command);

    // Makes the interface's features (Init with kInterfaceFeatures) and the session options of the
    // role. The manager must be owned by a shared pointer.
    virtual void Initialize(int32_t role, const std::shared_ptr<rdshared::CParticipantManager>& participantManager,
                            const std::shared_ptr<rdclientbase::ClientSettings>& settings,
                            const std::weak_ptr<rdshared::CConnectParam>& connectParam,
                            const std::shared_ptr<rdshared::CPseudoSocket>& socket);
    // The partner announced its data transceiver: a file-box widget that waited is wired now.
    virtual void Start(const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                       const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                       const std::weak_ptr<rdshared::CServerClientBase>& session);
    // Wires the session's file-box widget to the file controllers, in remote-control and meeting
    // sessions only ((mode | 8) == 9), once the session's file-box instance (made here when there
    // is none) is started. A call that finds the instance not yet started is remembered and
    // repeated when the partner's Init starts it. Registering again replaces the earlier wiring.
    void ConnectFileBoxWidget(const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                              const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                              const std::shared_ptr<rdshared::CServerClientBase>& session);
    static bool WiresFileBox(uint32_t connectionMode) { return (connectionMode | 8) == 9; }
    virtual void SetSocket(const std::shared_ptr<rdshared::CPseudoSocket>& socket);
    // The partner's data-transceiver parameters from its Info command.
    virtual void ReceivedInfo(const std::shared_ptr<rdhelper::BCommand>& command);
    virtual void ReceivedInfoForSession(const rdhelper::ParticipantIdentifier& participant,
                                        const rdclientbase::RCAccessControl& accessControl);
    // Each listed participant gets its options (the classic file transfer serves only known
    // partners); then as DataTransceiverManager::UpdateParticipants.
    virtual void UpdateParticipants(const std::vector<rdhelper::ParticipantIdentifier>& participants,
                                    const rdclientbase::RCAccessControl& accessControl);
    virtual void SetParticipantRight(const rdhelper::ParticipantIdentifier& participant, uint32_t kind, bool value,
                                     const rdclientbase::RCAccessControl& accessControl);
    virtual void SetParticipantInfo(const rdhelper::ParticipantIdentifier& participant, uint32_t value);
    // A partner's cloud file list (type 88) goes to the cloud-storage file controller; true when
    // there is one, and the session then opens its file box.
    virtual bool AcceptNewRemoteFile(const std::shared_ptr<rdhelper::BCommand>& command);
    // A partner's data-transceiver command, for the side of the role.
    virtual void ReceiveCommand(const std::shared_ptr<rdhelper::BCommand>& command, int32_t role);
    // The service's transceiver control for the session (session control type 29).
    virtual void ReceiveControlCommand(const std::shared_ptr<rdhelper::BCommand>& command, int32_t value);
    // A classic file-transfer command (type 200 and above) for the recipient kind: 0 session,
    // 1 client (the controlling side), 2 server (the incoming side).
    virtual void ReceivedLegacyCommand(const std::shared_ptr<rdhelper::BCommand>& command, int32_t recipientKind);
    static bool IsClassicFileTransferCommand(const rdhelper::BCommand& command);

    // The session's file-box instance, as the file-box widget needs it: in remote-control and
    // meeting sessions only, with the session's socket and connection parameters and the file
    // box's size limit; the file controller installs the event callback. True when one was made.
    bool CreateFileBoxInstance();

    // Whether transfers of a kind are running, and clearing them; the controlling side has none.
    virtual bool HasActiveTransfers(int32_t kind, int32_t flags);
    virtual bool HasAnyActiveTransfers(int32_t flags);
    virtual void ResetTransfers();

protected:
    // Called by Initialize once the classic file transfer and the session options exist.
    virtual void ClassicalFileTransferMade(rddatatransceiver::DataTransceiverClassicalFileTransfer&) {}
    void FileBoxInstanceStarted() override;

private:
    // The file box's instance, made for the session when it has none yet.
    std::shared_ptr<rddatatransceiver::IDataTransceiverInstanceFileBox>
    FileBoxInstance(const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                    const std::shared_ptr<rdshared::CPseudoSocket>& socket);

    // The last wiring that waited for the instance to start.
    std::mutex m_waitingLock;
    std::weak_ptr<rdshared::CConnectParam> m_waitingParams;
    std::weak_ptr<rdshared::CPseudoSocket> m_waitingSocket;
    std::weak_ptr<rdshared::CServerClientBase> m_waitingSession;
};

} // namespace rdgui
