// A session's file transfer and file sharing as the interface runs them: set up once the session
// has its participant list and socket, started once the partner's login announced the data
// transceiver, and kept told of the participants and their transfer rights. Until the data
// transceiver exists every operation does nothing; the session kinds make and hold one.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "session/RCAccessControl.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdclientbase {
class ClientSettings;
}

namespace rdshared {
class CConnectParam;
class CParticipantManager;
class CPseudoSocket;
class CServerClientBase;
} // namespace rdshared

namespace rdgui {

class DataTransceiverManagerGUI {
public:
    // The side the manager runs for.
    static constexpr int32_t kRoleControlling = 1;
    static constexpr int32_t kRoleIncoming = 2;

    virtual ~DataTransceiverManagerGUI() = default;

    virtual void Initialize(int32_t role, const std::shared_ptr<rdshared::CParticipantManager>& participantManager,
                            const std::shared_ptr<rdclientbase::ClientSettings>& settings,
                            const std::weak_ptr<rdshared::CConnectParam>& connectParam,
                            const std::shared_ptr<rdshared::CPseudoSocket>& socket);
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
};

} // namespace rdgui
