// The clipboard synchronisation as one feature of a session's data-transceiver manager, in its
// least form until the clipboard synchronisation itself exists: it keeps one private-stream
// instance per participant the clipboard runs with, starts and stops them, and hands each
// participant's private-stream packets to its instance by the sender the network side stamped.
// What an instance does with its stream is the instance maker's; without a maker no instance is
// made, so a session registers no clipboard stream.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "clipboard/ClipboardTransferStatusHandler.h"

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

class DataTransceiverInstancePrivateStream;
class ParticipantOptionsClipboard;

class DataTransceiverClipboard {
public:
    using InstanceMaker = std::function<std::shared_ptr<DataTransceiverInstancePrivateStream>(
        const std::shared_ptr<ParticipantOptionsClipboard>&)>;

    DataTransceiverClipboard();
    virtual ~DataTransceiverClipboard();
    DataTransceiverClipboard(const DataTransceiverClipboard&) = delete;
    DataTransceiverClipboard& operator=(const DataTransceiverClipboard&) = delete;

    // Makes and starts the participant's instance when the clipboard may run with it: options
    // naming a participant, the user's ClipboardSync setting on, a remote-control, meeting or
    // remote-support session. True when an instance was made; one already running stays.
    // How the participants' instances are made; without one none is.
    void SetInstanceMaker(InstanceMaker maker);

    bool StartParticipant(const std::shared_ptr<ParticipantOptionsClipboard>& options,
                          const rdclientbase::RCAccessControl& accessControl);
    // Drops the participant's instance, which removes its stream.
    void StopParticipant(const rdhelper::ParticipantIdentifier& participant);
    bool HasInstance(const rdhelper::ParticipantIdentifier& participant) const;
    std::size_t InstanceCount() const;

    // A private-stream packet, for the instance of its sender (parameter 248); true when one took it.
    bool ReceivedChunks(const std::shared_ptr<rdhelper::BCommand>& command);
    // A legacy clipboard command (type 11): nothing takes it until the clipboard exists.
    bool ReceivedLegacyCommand(const std::shared_ptr<rdhelper::BCommand>& command);

private:
    std::shared_ptr<DataTransceiverInstancePrivateStream> Find(const rdhelper::ParticipantIdentifier& participant) const;

    mutable std::mutex m_lock;
    InstanceMaker m_maker;
    std::map<rdhelper::ParticipantIdentifier, std::shared_ptr<DataTransceiverInstancePrivateStream>> m_instances;
};

} // namespace rddatatransceiver
