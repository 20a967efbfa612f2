// A session's file transfer and file sharing as the interface runs them: set up once the session
// has its participant list and socket, started once the partner's login announced the data
// transceiver, and kept told of the participants and their transfer rights. Until the data
// transceiver exists every operation does nothing; the session kinds make and hold one.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "data/DataTransceiverClassicalFileTransfer.h"
#include "session/RCAccessControl.h"

#include <cstddef>
#include <cstdint>
#include <map>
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

class DataTransceiverManagerGUI : public rddatatransceiver::IClassicalFileTransferManager,
                                  public std::enable_shared_from_this<DataTransceiverManagerGUI> {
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
    // Feature flags of Initialize: the classic file transfer; the interface's set-up uses 0x1D.
    static constexpr uint32_t kFeatureClassicalFileTransfer = 0x10;
    static constexpr uint32_t kInterfaceFeatures = 0x1D;
    // Participants whose options are kept; a session has far fewer.
    static constexpr std::size_t kMaxParticipants = 1024;

    ~DataTransceiverManagerGUI() override;

    static bool IsDataTransceiverCommand(const rdhelper::BCommand& command);

    // Makes the session options of the role and the interface's features (InitializeFeatures
    // with kInterfaceFeatures). The manager must be owned by a shared pointer.
    virtual void Initialize(int32_t role, const std::shared_ptr<rdshared::CParticipantManager>& participantManager,
                            const std::shared_ptr<rdclientbase::ClientSettings>& settings,
                            const std::weak_ptr<rdshared::CConnectParam>& connectParam,
                            const std::shared_ptr<rdshared::CPseudoSocket>& socket);
    // Flag 0x10 makes the classic file transfer (in place of an earlier one) and hands it the
    // session options.
    void InitializeFeatures(uint32_t features);
    virtual void Start(const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                       const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                       const std::weak_ptr<rdshared::CServerClientBase>& session);
    virtual void SetSocket(const std::shared_ptr<rdshared::CPseudoSocket>& socket);
    // The partner's data-transceiver parameters from its Info command.
    virtual void ReceivedInfo(const std::shared_ptr<rdhelper::BCommand>& command);
    virtual void ReceivedInfoForSession(const rdhelper::ParticipantIdentifier& participant,
                                        const rdclientbase::RCAccessControl& accessControl);
    virtual void UpdateParticipants(const std::vector<rdhelper::ParticipantIdentifier>& participants,
                                    const rdclientbase::RCAccessControl& accessControl);
    virtual void SetParticipantRight(const rdhelper::ParticipantIdentifier& participant, uint32_t kind, bool value,
                                     const rdclientbase::RCAccessControl& accessControl);
    virtual void SetParticipantInfo(const rdhelper::ParticipantIdentifier& participant, uint32_t value);
    // True when its file controller takes the command.
    virtual bool AcceptNewRemoteFile(const std::shared_ptr<rdhelper::BCommand>& command);
    // A partner's data-transceiver command, for the side of the role.
    virtual void ReceiveCommand(const std::shared_ptr<rdhelper::BCommand>& command, int32_t role);
    // The service's transceiver control for the session (session control type 29).
    virtual void ReceiveControlCommand(const std::shared_ptr<rdhelper::BCommand>& command, int32_t value);
    // A classic file-transfer command (type 200 and above) for the recipient kind: 0 session,
    // 1 client (the controlling side), 2 server (the incoming side).
    virtual void ReceivedLegacyCommand(const std::shared_ptr<rdhelper::BCommand>& command, int32_t recipientKind);
    static bool IsClassicFileTransferCommand(const rdhelper::BCommand& command);

    // Whether transfers of a kind are running, and clearing them; the controlling side has none.
    virtual bool HasActiveTransfers(int32_t kind, int32_t flags);
    virtual bool HasAnyActiveTransfers(int32_t flags);
    virtual void ResetTransfers();

    // Empty while the classic file transfer is not enabled.
    std::shared_ptr<rddatatransceiver::DataTransceiverClassicalFileTransfer> GetClassicalFileTransfer() const;
    void SetClassicalFileTransfer(std::shared_ptr<rddatatransceiver::DataTransceiverClassicalFileTransfer> transfer);

    // Empty before Initialize.
    std::shared_ptr<rddatatransceiver::DataTransceiverSessionOptions> GetSessionOptions() const;
    std::shared_ptr<rddatatransceiver::DataTransceiverParticipantOptions>
    GetParticipantOptions(const rdhelper::ParticipantIdentifier& participant) const override;
    // The participant's options, made from the current session options when it has none yet;
    // empty for the zero participant, before Initialize and once kMaxParticipants are known.
    std::shared_ptr<rddatatransceiver::DataTransceiverParticipantOptions>
    AddParticipant(const rdhelper::ParticipantIdentifier& participant);

protected:
    // Called by Initialize once the classic file transfer and the session options exist.
    virtual void ClassicalFileTransferMade(rddatatransceiver::DataTransceiverClassicalFileTransfer&) {}

private:
    mutable std::mutex m_lock;
    std::shared_ptr<rddatatransceiver::DataTransceiverClassicalFileTransfer> m_classicalFileTransfer;
    std::shared_ptr<rddatatransceiver::DataTransceiverSessionOptions> m_sessionOptions;
    std::map<rdhelper::ParticipantIdentifier, std::shared_ptr<rddatatransceiver::DataTransceiverParticipantOptions>>
        m_participants;
};

} // namespace rdgui
