// One side of a private-stream data transfer over the pseudo-socket pair: session and
// participant options aimed at the other side, a transceiver instance whose source answers data
// requests from blocks a test gives it, and a status handler that records how each transfer
// ended. Every packet the side receives is recorded before the instance sees it.
#pragma once

#include "core/BCommand.h"
#include "data/ByteStream.h"
#include "data/DataReceiver.h"
#include "data/DataSender.h"
#include "data/DataTransceiverInstancePrivateStream.h"
#include "data/DataTransceiverPackets.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/DataTransceiverStatusHandler.h"
#include "data/DataTransmissionSink.h"
#include "data/DataTransmissionSource.h"
#include "data/ParticipantOptionsClipboard.h"
#include "data/TransmissionControl.h"
#include "session/CPseudoSocket.h"
#include "support/PseudoSocketPair.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace rdtest {

// Records the end code of every transfer that the handler still knew.
class RecordingStatusHandler : public rddatatransceiver::DataTransceiverStatusHandler {
public:
    RecordingStatusHandler() : DataTransceiverStatusHandler(4, nullptr) {}

    bool EndTransfer(uint32_t transferID, uint32_t completionCode) override
    {
        const bool ended = DataTransceiverStatusHandler::EndTransfer(transferID, completionCode);
        if (ended) {
            std::lock_guard lock(m_lock);
            m_ends.emplace_back(transferID, completionCode);
        }
        return ended;
    }
    std::vector<std::pair<uint32_t, uint32_t>> Ends() const
    {
        std::lock_guard lock(m_lock);
        return m_ends;
    }

protected:
    std::wstring GetProgressText() const override { return L"Transferring data: %1% percent are done."; }
    std::wstring GetCancelText() const override { return L"Cancel the transfer."; }
    bool DecideLogDriver(const std::shared_ptr<rddatatransceiver::DataTransceiverTransferStatus>&, int32_t) override
    {
        return true;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<uint32_t, uint32_t>> m_ends;
};

// Answers a data request with the block given for the transmission, or with "no data"; or,
// once given a maker, with the data it makes and the total size it names.
class BlockSource : public rddatatransceiver::DataTransmissionSource {
public:
    using DataMaker = std::function<std::shared_ptr<rddatatransceiver::ITransmissionData>(rddatatransceiver::TransmissionID)>;
    using DataTransmissionSource::DataTransmissionSource;

    void SetDataMaker(DataMaker maker, uint64_t totalSize)
    {
        std::lock_guard lock(m_lock);
        m_maker = std::move(maker);
        m_totalSize = totalSize;
    }

    void SetBlock(rddatatransceiver::TransmissionID id, std::shared_ptr<const std::vector<uint8_t>> block)
    {
        std::lock_guard lock(m_lock);
        m_blocks[id] = std::move(block);
    }
    void SourceRequestData(rddatatransceiver::TransmissionID id, uint32_t format, uint32_t index) override
    {
        ++requests;
        const auto sender = FindSender(id);
        if (!sender)
            return;
        std::shared_ptr<rddatatransceiver::ITransmissionData> data;
        DataMaker maker;
        uint64_t totalSize = 0;
        {
            std::lock_guard lock(m_lock);
            maker = m_maker;
            totalSize = m_totalSize;
            const auto found = m_blocks.find(id);
            if (found != m_blocks.end() && found->second)
                data = std::make_shared<rddatatransceiver::ByteStream>(found->second);
        }
        if (maker)
            data = maker(id);
        const auto transmitter = sender->MakeTransmitter();
        sender->SetTransmitter(id, transmitter);
        if (!data) {
            transmitter->SignalNoData();
            return;
        }
        transmitter->SetTransmissionData(data);
        // A stream that knows no total size leaves the sizing to its sender.
        if (totalSize != 0)
            sender->GetControl()->SetDynamicChunksByTotalSize(totalSize);
        transmitter->Transmit(format, int32_t(index), 0);
    }

    std::atomic<int> requests{0};

private:
    std::mutex m_lock;
    std::map<rddatatransceiver::TransmissionID, std::shared_ptr<const std::vector<uint8_t>>> m_blocks;
    DataMaker m_maker;
    uint64_t m_totalSize = 0;
};

class TestPrivateStreamInstance : public rddatatransceiver::DataTransceiverInstancePrivateStream {
public:
    static constexpr int32_t kLogType = 4;
    static constexpr int32_t kStreamType = 24;

    explicit TestPrivateStreamInstance(std::shared_ptr<rddatatransceiver::DataTransceiverBaseParticipantOptions> options)
        : DataTransceiverInstancePrivateStream(kLogType, kStreamType, 1, 0, std::move(options))
    {
    }
    void ReceivedPacket(const std::shared_ptr<rdhelper::BCommand>& command) override { ReceivedStreamPacket(command); }
    void StreamReady() override
    {
        SetSource(std::make_shared<BlockSource>(GetOptions(), 1));
        SetSink(std::make_shared<rddatatransceiver::DataTransmissionSink>(GetOptions(), 1));
        ++ready;
    }
    std::shared_ptr<BlockSource> Source() const { return std::static_pointer_cast<BlockSource>(GetSource()); }

    std::atomic<int> ready{0};
};

// What a received packet was, in the words of the private-stream tables.
enum class PacketKind { Package, FinRequest, FinSession, Acknowledgement, DataRequest, Other };

struct ReceivedPacketRecord {
    PacketKind kind = PacketKind::Other;
    uint32_t transmission = 0;
    uint32_t code = 0; // FinRequest or FinSession
    uint32_t size = 0; // Package
};

inline ReceivedPacketRecord Classify(const rdhelper::BCommand& command)
{
    using namespace rddatatransceiver;
    ReceivedPacketRecord record;
    record.transmission = command.GetParamU32(chunkparam::TransmissionId).value;
    if (command.HasParam(chunkparam::Data) || command.HasParam(chunkparam::AppendedItems)) {
        record.kind = PacketKind::Package;
        record.size = command.GetParam(chunkparam::Data).length;
    } else if (command.HasParam(chunkparam::FinRequest)) {
        record.kind = PacketKind::FinRequest;
        record.code = command.GetParamU8(chunkparam::FinRequest).value;
    } else if (command.HasParam(chunkparam::FinSession)) {
        record.kind = PacketKind::FinSession;
        record.code = command.GetParamU8(chunkparam::FinSession).value;
    } else if (command.HasParam(chunkparam::AckMarker)) {
        record.kind = PacketKind::Acknowledgement;
    } else if (command.HasParam(chunkparam::Index)) {
        record.kind = PacketKind::DataRequest;
    }
    return record;
}

inline bool IsAcknowledgement(const rdhelper::BCommand& command)
{
    return command.GetType() == rdhelper::RDCmdDataTransceiverChunks::kType && command.HasParam(rddatatransceiver::chunkparam::AckMarker);
}
inline bool IsFinSession(const rdhelper::BCommand& command)
{
    return command.GetType() == rdhelper::RDCmdDataTransceiverChunks::kType && command.HasParam(rddatatransceiver::chunkparam::FinSession);
}

class PrivateStreamEndpoint {
public:
    PrivateStreamEndpoint(PseudoSocketPair& pair, PseudoSocketPair::Side side, int32_t partnerVersion = 1)
        : session(std::make_shared<rddatatransceiver::DataTransceiverSessionOptions>(
              side == PseudoSocketPair::A ? rddatatransceiver::DataTransceiverSessionOptions::SideControlling
                                          : rddatatransceiver::DataTransceiverSessionOptions::SideIncoming)),
          options(std::make_shared<rddatatransceiver::ParticipantOptionsClipboard>(session)),
          status(std::make_shared<RecordingStatusHandler>())
    {
        session->SetSocket(pair[side].socket);
        session->SetConnectionParameters(pair[side].params);
        options->SetParticipantId(pair[PseudoSocketPair::Other(side)].participant);
        options->SetAnnouncedValue(partnerVersion);
        options->SetStatusHandler(status);
        m_inbox->instance = std::make_shared<TestPrivateStreamInstance>(options);
        // Tracked: a delivery that runs while the endpoint goes keeps what it uses.
        m_connection = pair[side].socket->ConnectReceiveHandler(
            [inbox = m_inbox.get()](const std::shared_ptr<rdhelper::BCommand>& command) {
                if (command->GetType() != rdhelper::RDCmdDataTransceiverChunks::kType)
                    return false;
                std::shared_ptr<TestPrivateStreamInstance> target;
                {
                    std::lock_guard lock(inbox->lock);
                    inbox->received.push_back(Classify(*command));
                    target = inbox->instance;
                }
                if (target)
                    target->ReceivedPacket(command);
                return true;
            },
            m_inbox);
    }
    ~PrivateStreamEndpoint() { m_connection.disconnect(); }

    std::shared_ptr<TestPrivateStreamInstance> Instance() const
    {
        std::lock_guard lock(m_inbox->lock);
        return m_inbox->instance;
    }
    // Drops the instance (which removes its stream); packets are still recorded.
    void Close()
    {
        std::shared_ptr<TestPrivateStreamInstance> gone;
        std::lock_guard lock(m_inbox->lock);
        gone = std::move(m_inbox->instance);
    }
    std::vector<ReceivedPacketRecord> Received() const
    {
        std::lock_guard lock(m_inbox->lock);
        return m_inbox->received;
    }
    std::vector<PacketKind> ReceivedKinds() const
    {
        std::vector<PacketKind> kinds;
        for (const auto& record : Received())
            kinds.push_back(record.kind);
        return kinds;
    }
    size_t CountReceived(PacketKind kind, uint32_t code = 0) const
    {
        size_t count = 0;
        for (const auto& record : Received())
            count += record.kind == kind && (code == 0 || record.code == code);
        return count;
    }

    // A sender of the id whose source answers requests with the block.
    std::shared_ptr<rddatatransceiver::DataSender> Offer(rddatatransceiver::TransmissionID id,
                                                         std::shared_ptr<const std::vector<uint8_t>> block)
    {
        auto sender = std::make_shared<rddatatransceiver::DataSender>(id, options, 1,
                                                                      rddatatransceiver::TransmissionControl::kModePrivateStream);
        const uint64_t size = block ? block->size() : 0;
        sender->SenderStartTransfer(id, uint32_t(size), uint32_t(size >> 32), 0);
        Instance()->Source()->SetBlock(id, std::move(block));
        Instance()->GetSource()->AddSender(id, sender);
        return sender;
    }
    // A receiver of the id that has asked the partner for the item.
    std::shared_ptr<rddatatransceiver::DataReceiver> Request(rddatatransceiver::TransmissionID id, uint64_t size,
                                                             uint32_t format = 3, uint32_t index = 0)
    {
        auto receiver = std::make_shared<rddatatransceiver::DataReceiver>(
            id, options, 1, rddatatransceiver::TransmissionControl::kModePrivateStream);
        receiver->ReceiverStartTransfer(id, uint32_t(size), uint32_t(size >> 32), 0);
        Instance()->GetSink()->AddReceiver(id, receiver);
        receiver->ReceiverRequestData(id, format, index);
        return receiver;
    }

    std::shared_ptr<rddatatransceiver::DataTransceiverSessionOptions> session;
    std::shared_ptr<rddatatransceiver::ParticipantOptionsClipboard> options;
    std::shared_ptr<RecordingStatusHandler> status;

private:
    struct Inbox {
        std::mutex lock;
        std::shared_ptr<TestPrivateStreamInstance> instance;
        std::vector<ReceivedPacketRecord> received;
    };
    const std::shared_ptr<Inbox> m_inbox = std::make_shared<Inbox>();
    boost::signals2::connection m_connection;
};

// Reads a receiver until its reception ends; the bytes and how it ended.
struct ReadOutcome {
    std::vector<uint8_t> bytes;
    rddatatransceiver::ReceivingBuffer::ReadResult::Status status = rddatatransceiver::ReceivingBuffer::ReadResult::Ended;
    rddatatransceiver::CompletionCode code = rddatatransceiver::CompletionCode::Aborted;
    uint32_t packages = 0;
};

inline ReadOutcome ReadToEnd(rddatatransceiver::DataReceiver& receiver)
{
    ReadOutcome outcome;
    for (;;) {
        auto result = receiver.Read();
        if (result.status != rddatatransceiver::ReceivingBuffer::ReadResult::Data) {
            outcome.status = result.status;
            outcome.code = result.code;
            return outcome;
        }
        ++outcome.packages;
        outcome.bytes.insert(outcome.bytes.end(), result.data.begin(), result.data.end());
    }
}

} // namespace rdtest
