// One side of a clipboard exchange over the pseudo-socket pair: session and clipboard options
// aimed at the other side, and a hook on the side's socket that hands every clipboard command
// (type 11) and stream packet (type 63) that arrives to what the test set, a clipboard feature or
// a single transport. It keeps the clipboard commands; the stream packets it only counts, for a
// file's worth of them would be kept as well.
#pragma once

#include "clipboard/ClipboardRecords.h"
#include "clipboard/IDataTransceiverInstanceClipboard.h"
#include "core/BCommand.h"
#include "data/DataTransceiverClipboard.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/ParticipantOptionsClipboard.h"
#include "session/CPseudoSocket.h"
#include "support/PseudoSocketPair.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace clipboardtest {

class ClipboardStreamEnd {
public:
    ClipboardStreamEnd(rdtest::PseudoSocketPair& pair, rdtest::PseudoSocketPair::Side side)
        : session(std::make_shared<rddatatransceiver::DataTransceiverSessionOptions>(
              side == rdtest::PseudoSocketPair::A ? rddatatransceiver::DataTransceiverSessionOptions::SideControlling
                                                  : rddatatransceiver::DataTransceiverSessionOptions::SideIncoming)),
          options(std::make_shared<rddatatransceiver::ParticipantOptionsClipboard>(session)),
          own(pair[side].participant), partner(pair[rdtest::PseudoSocketPair::Other(side)].participant)
    {
        session->SetSocket(pair[side].socket);
        session->SetConnectionParameters(pair[side].params);
        options->SetParticipantId(partner);
        options->SetAnnouncedValue(1);
        m_connection = pair[side].socket->ConnectReceiveHandler(
            [inbox = m_inbox.get()](const std::shared_ptr<rdhelper::BCommand>& command) {
                if (command->GetType() != 11 && command->GetType() != 63)
                    return false;
                std::shared_ptr<rddatatransceiver::DataTransceiverClipboard> feature;
                std::shared_ptr<rddatatransceiver::IDataTransceiverInstanceClipboard> instance;
                {
                    std::lock_guard lock(inbox->lock);
                    if (command->GetType() == 11)
                        inbox->received.push_back(*command);
                    else
                        ++inbox->packets;
                    feature = inbox->feature;
                    instance = inbox->instance;
                }
                if (feature && command->GetType() == 11)
                    feature->ReceivedClipboard(command);
                else if (feature)
                    feature->ReceivedCommand(command);
                else if (instance && command->GetType() == 63)
                    instance->ReceivedCommand(command);
                return true;
            },
            m_inbox);
    }
    ~ClipboardStreamEnd() { m_connection.disconnect(); }

    void Deliver(std::shared_ptr<rddatatransceiver::DataTransceiverClipboard> feature)
    {
        std::lock_guard lock(m_inbox->lock);
        m_inbox->feature = std::move(feature);
    }
    void Deliver(std::shared_ptr<rddatatransceiver::IDataTransceiverInstanceClipboard> instance)
    {
        std::lock_guard lock(m_inbox->lock);
        m_inbox->instance = std::move(instance);
    }
    // Lets go of what the packets were handed to.
    void Close()
    {
        std::shared_ptr<rddatatransceiver::DataTransceiverClipboard> feature;
        std::shared_ptr<rddatatransceiver::IDataTransceiverInstanceClipboard> instance;
        std::lock_guard lock(m_inbox->lock);
        feature = std::move(m_inbox->feature);
        instance = std::move(m_inbox->instance);
    }

    // The clipboard commands that arrived, in order.
    std::vector<rdhelper::BCommand> ClipboardCommands() const
    {
        std::lock_guard lock(m_inbox->lock);
        return m_inbox->received;
    }
    uint64_t StreamPackets() const
    {
        std::lock_guard lock(m_inbox->lock);
        return m_inbox->packets;
    }
    // The contents announced to this side, as they arrived.
    std::vector<std::shared_ptr<rddatatransceiver::ClipboardContent>> Announced() const
    {
        std::vector<std::shared_ptr<rddatatransceiver::ClipboardContent>> contents;
        for (const auto& command : ClipboardCommands())
            if (command.HasParam(1))
                contents.push_back(rddatatransceiver::ClipboardContent::FromBuffer(command.GetParam(1)));
        return contents;
    }

    std::shared_ptr<rddatatransceiver::DataTransceiverSessionOptions> session;
    std::shared_ptr<rddatatransceiver::ParticipantOptionsClipboard> options;
    const rdhelper::ParticipantIdentifier own;
    const rdhelper::ParticipantIdentifier partner;

private:
    struct Inbox {
        std::mutex lock;
        std::shared_ptr<rddatatransceiver::DataTransceiverClipboard> feature;
        std::shared_ptr<rddatatransceiver::IDataTransceiverInstanceClipboard> instance;
        std::vector<rdhelper::BCommand> received;
        uint64_t packets = 0;
    };
    const std::shared_ptr<Inbox> m_inbox = std::make_shared<Inbox>();
    boost::signals2::connection m_connection;
};

} // namespace clipboardtest
