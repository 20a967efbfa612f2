// The clipboard synchronisation of one side of a session, as a feature of its data-transceiver
// manager. It keeps one clipboard transport per partner: the private stream for a partner of a
// current version in a two-party remote-control session, the legacy text path otherwise; it
// decides per partner whether the clipboard runs at all, registers each transport with the
// process's clipboard controller, and routes the partner's clipboard commands (type 11) and
// clipboard-stream packets (type 63) to the transport of their sender.
//
// While ClipboardSync is off nothing of a partner's clipboard is taken, and a partner that comes
// then gets no transport, so nothing local is announced to it. A partner's legacy text reaches the
// local clipboard only when the partner has a transport, that is, when synchronisation was allowed
// with it; a content whose snapshot is one of this process's own is dropped, so that a clipboard
// never comes back to the side it came from.
//
// Locks: one recursive lock guards the table of transports. The controller's start and stop of a
// recipient run under it; a transport's own operations run outside it, on a copied pointer.
#pragma once

#include "clipboard/ClipboardTransferStatusHandler.h"
#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace rdhelper {
class BCommand;
}

namespace rdclientbase {
class RCAccessControl;
}

namespace rddatatransceiver {

class IClipboardController;
class IDataTransceiverInstanceClipboard;
class ParticipantOptionsClipboard;

class DataTransceiverClipboard {
public:
    // Makes a participant's transport: the private stream when `extended`, else the legacy path.
    using InstanceMaker = std::function<std::shared_ptr<IDataTransceiverInstanceClipboard>(
        const std::shared_ptr<ParticipantOptionsClipboard>& options, bool extended)>;

    // With the process's clipboard controller, taken here (the first holder starts it) and given
    // back by the destructor.
    DataTransceiverClipboard();
    // With this controller (none: nobody to tell), which stays the caller's.
    explicit DataTransceiverClipboard(std::shared_ptr<IClipboardController> controller);
    // Stops and removes every transport, then gives the process's controller back.
    virtual ~DataTransceiverClipboard();
    DataTransceiverClipboard(const DataTransceiverClipboard&) = delete;
    DataTransceiverClipboard& operator=(const DataTransceiverClipboard&) = delete;

    // Replaces how transports are made; the default makes the two real ones.
    void SetInstanceMaker(InstanceMaker maker);

    // Makes the participant's transport when synchronisation is allowed with it. A transport
    // already made stays, with the path chosen then.
    void AddParticipant(const std::shared_ptr<ParticipantOptionsClipboard>& options,
                        const rdclientbase::RCAccessControl& accessControl);
    // Stops and drops the participant's transport.
    void RemoveParticipant(const rdhelper::ParticipantIdentifier& participant);

    // A clipboard command (type 11) of the session: its legacy text (parameter 0) and its
    // announced content (parameter 1). True when either was passed on.
    bool ReceivedClipboard(const std::shared_ptr<rdhelper::BCommand>& command);
    // A clipboard-stream packet (type 63), for the transport of its sender (parameter 248). True
    // when a transport took it.
    bool ReceivedCommand(const std::shared_ptr<rdhelper::BCommand>& command);

    // A connection of the session's parameters, the user's ClipboardSync on, a remote-control,
    // meeting or remote-support session, and the partner allowed to control without asking.
    static bool IsClipboardSyncAllowed(const std::shared_ptr<ParticipantOptionsClipboard>& options,
                                       const rdclientbase::RCAccessControl& accessControl);
    // The private stream: ClipboardSyncExtended on, a remote-control session of exactly two
    // participants, and a partner that announced a clipboard version above 0.
    static bool UseExtendedClipboard(const std::shared_ptr<ParticipantOptionsClipboard>& options);
    // A session on registered streams whose participant list is not synchronised yet.
    static bool AwaitsParticipantList(const std::shared_ptr<ParticipantOptionsClipboard>& options);

    std::shared_ptr<IDataTransceiverInstanceClipboard> GetInstance(const rdhelper::ParticipantIdentifier& participant) const;
    bool HasInstance(const rdhelper::ParticipantIdentifier& participant) const;
    std::size_t InstanceCount() const;

private:
    void CreateInstance(const std::shared_ptr<ParticipantOptionsClipboard>& options, bool extended);

    mutable std::recursive_mutex m_lock;
    std::map<rdhelper::ParticipantIdentifier, std::shared_ptr<IDataTransceiverInstanceClipboard>> m_instances;
    std::shared_ptr<IClipboardController> m_controller;
    const bool m_processController;
    InstanceMaker m_maker;
    // A partner sends what it likes as often as it likes.
    rdhelper::LogRepeatLimiter m_log;
};

} // namespace rddatatransceiver
