// Runs a partner's private-stream packets, chosen by the input, into one participant's
// transceiver instance with its transmission source and sink, whose senders and receivers record
// what they would send instead of sending it. Between the packets the input adds senders and
// receivers, reads packages, cancels, aborts and removes transmissions and moves the clock past
// the waits. Afterwards every transmission that ended has left no status record and no
// transmitter thread, and once everything is aborted nothing is left at all.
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
#include "data/Transmitter.h"
#include "platform/MonotonicClock.h"
#include "FuzzInput.h"
#include "../support/QuietLogging.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace rddatatransceiver;

constexpr uint32_t kPid = 4321;
constexpr uint32_t kIds = 8; // 0 to 3 are sent, 4 to 7 received

std::atomic<uint64_t> g_written{0};

// Replaces the sender's output: each event is checked and counted, and nothing is sent. It aborts
// on an event code outside PackageRead to Aborted, or on a package larger than the sender's
// control allows.
class RecordingSender : public DataSender {
public:
    using DataSender::DataSender;

protected:
    void WritePacket(const TransmitterEvent& event) override
    {
        if (event.code < TransmitterEvent::PackageRead || event.code > TransmitterEvent::Aborted)
            std::abort();
        if (event.code == TransmitterEvent::PackageRead && GetControl() && event.size > GetControl()->GetPackageSize())
            std::abort();
        ++g_written;
    }
};

class RecordingReceiver : public DataReceiver {
public:
    using DataReceiver::DataReceiver;

protected:
    // Returning true tells the receiver that its packet went out. The Pid must be the registered
    // one even after raw packets that came without it.
    bool SendPacket(const ChunksCommand& packet) override
    {
        if (packet.GetParamU32(chunkparam::Pid).value != kPid)
            std::abort();
        ++g_written;
        return true;
    }
};

class Handler : public DataTransceiverStatusHandler {
public:
    Handler() : DataTransceiverStatusHandler(4, nullptr) {}

protected:
    std::wstring GetProgressText() const override { return L"Transferring data: %1% percent are done."; }
    std::wstring GetCancelText() const override { return L"Cancel the transfer."; }
    bool DecideLogDriver(const std::shared_ptr<DataTransceiverTransferStatus>&, int32_t) override { return true; }
};

// Answers a data request with a made-up block. A request for an ID without a sender is dropped, as
// when it names a receiving ID or one that was never added or is already removed.
class Source : public DataTransmissionSource {
public:
    using DataTransmissionSource::DataTransmissionSource;
    void SourceRequestData(TransmissionID id, uint32_t format, uint32_t index) override
    {
        const auto sender = FindSender(id);
        if (!sender)
            return;
        const auto transmitter = sender->MakeTransmitter();
        sender->SetTransmitter(id, transmitter);
        // A request for another item than the first has nothing to send.
        if (index != 0) {
            transmitter->SignalNoData();
            return;
        }
        // Each byte of the block is the ID, so a blockSize of 40000 and ID 3 give 40000 bytes of
        // value 3. SenderStartTransfer is given the same blockSize, so announced and delivered
        // lengths agree.
        transmitter->SetTransmissionData(
            std::make_shared<ByteStream>(std::make_shared<const std::vector<uint8_t>>(blockSize, uint8_t(id))));
        transmitter->Transmit(format, 0, 0);
    }
    size_t blockSize = 0;
};

class Instance : public DataTransceiverInstancePrivateStream {
public:
    explicit Instance(std::shared_ptr<DataTransceiverBaseParticipantOptions> options)
        : DataTransceiverInstancePrivateStream(4, 24, 1, 0, std::move(options))
    {
    }
    void ReceivedPacket(const std::shared_ptr<rdhelper::BCommand>& command) override { ReceivedStreamPacket(command); }
    // The driver casts the instance's source to Source without a check, which holds because the
    // source is made here.
    void StreamReady() override
    {
        SetSource(std::make_shared<Source>(GetOptions(), 1));
        SetSink(std::make_shared<DataTransmissionSink>(GetOptions(), 1));
    }
};

PrivateStreamHeader Header(uint32_t id) { return {kPid, id, 1, DataTransceiverBaseParticipantOptions::KindClipboard}; }

// Builds a packet whose fields the input chooses freely. The low two bits of the first byte decide
// the transmission ID: 0 leaves it out, 1 writes only two of its bytes, 2 and 3 write it whole. Up
// to three parameters numbered 0 to 11 follow, with at most 31 bytes each; empty ones are skipped.
std::shared_ptr<rdhelper::BCommand> RawPacket(rdfuzz::FuzzInput& input, uint32_t id)
{
    auto packet = std::make_shared<rdhelper::BCommand>(rdhelper::RDCmdDataTransceiverChunks::Make());
    // Without its transmission now and then, or with a short one.
    if (const uint8_t form = input.Byte() & 3; form == 1)
        packet->SetParam(chunkparam::TransmissionId, &id, 2);
    else if (form != 0)
        packet->SetParamU32(chunkparam::TransmissionId, id);
    const int params = input.Byte() & 3;
    for (int i = 0; i < params; ++i) {
        const uint8_t param = input.Byte() % 12;
        const std::vector<uint8_t> bytes = input.Bytes(input.Byte() & 31);
        if (!bytes.empty())
            packet->SetParam(param, bytes.data(), int32_t(bytes.size()));
    }
    return packet;
}

// Polls in real time, since transmitter threads run on their own whatever the manual clock says. A
// condition still false after 20 seconds ends the process, so a stuck thread shows as a crash and
// not as an endless wait.
template <class Condition>
void WaitOrAbort(Condition condition)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            std::abort();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    // Declared before the session objects, so the manual clock is still in place while they are
    // destroyed.
    rdplatform::ScopedManualClock clock;
    // The low two bits are the announced value, the upper six the block size in steps of 20000
    // bytes: 0x0B gives 3 and 40000. The largest block is 63 * 20000 = 1260000 bytes.
    const uint8_t setup = input.Byte();
    auto session = std::make_shared<DataTransceiverSessionOptions>(DataTransceiverSessionOptions::SideControlling);
    auto options = std::make_shared<ParticipantOptionsClipboard>(session);
    options->SetAnnouncedValue(setup & 3);
    auto status = std::make_shared<Handler>();
    options->SetStatusHandler(status);
    auto instance = std::make_shared<Instance>(options);
    {
        // Plays the answer to the stream's registration. It has to come before the two getters
        // below, because the source and the sink are only created in StreamReady.
        rdhelper::BCommand answer(1, rdhelper::BCommand::ClassMeeting);
        answer.SetParamU32(3, kPid);
        instance->OnStreamRegistered(answer, rdclientbase::CallbackAnswered);
    }
    const auto source = std::static_pointer_cast<Source>(instance->GetSource());
    const auto sink = instance->GetSink();
    // Up to about 40 default packages: enough to fill a window.
    source->blockSize = size_t(setup >> 2) * 20000;

    while (!input.Empty()) {
        // The low three bits choose the operation and the next three the ID: 0x2E is operation 6
        // on ID 5, which adds a receiver. The modulo by 8 makes the top two bits irrelevant.
        const uint8_t choice = input.Byte();
        const uint32_t id = (choice >> 3) % kIds;
        switch (choice & 7) {
        case 0:
            instance->ReceivedStreamPacket(std::make_shared<rdhelper::BCommand>(
                MakeDataRequest(Header(id), input.Byte() & 1, input.Byte())));
            break;
        case 1:
            // One byte yields 1 to 16 acknowledgements in a row, so a short input can acknowledge
            // many packages, or more than were sent.
            for (int n = (input.Byte() & 15) + 1; n > 0; --n)
                instance->ReceivedStreamPacket(
                    std::make_shared<rdhelper::BCommand>(MakeAcknowledgement(Header(id), 0, 0)));
            break;
        case 2: {
            auto packet = std::make_shared<rdhelper::BCommand>(MakeFinSession(Header(id), FinSession::Finished));
            packet->SetParamU8(chunkparam::FinSession, input.Byte() & 3);
            instance->ReceivedStreamPacket(packet);
            break;
        }
        case 3: {
            const uint32_t length = uint32_t(input.Byte()) * 300;
            std::vector<ExtendedData> items;
            for (int n = input.Byte() & 3; n > 0; --n)
                items.emplace_back(input.Byte(), input.Byte(), rdhelper::ByteArrayTuple::Allocate(input.Byte()));
            instance->ReceivedStreamPacket(std::make_shared<rdhelper::BCommand>(
                MakeDataPackage(Header(id), rdhelper::ByteArrayTuple::Allocate(length), items)));
            break;
        }
        case 4: {
            auto packet = std::make_shared<rdhelper::BCommand>(MakeFinRequest(Header(id), FinRequest::DataComplete));
            packet->SetParamU8(chunkparam::FinRequest, input.Byte() & 3);
            instance->ReceivedStreamPacket(packet);
            break;
        }
        case 5:
            instance->ReceivedStreamPacket(RawPacket(input, id));
            break;
        case 6:
            // IDs 0 to 3 become senders, 4 to 7 receivers. Each is started before it is handed to
            // the source or sink, so neither gets one whose transfer has not begun. The same ID
            // can be added repeatedly.
            if (id < kIds / 2) {
                auto sender = std::make_shared<RecordingSender>(id, options, 1, TransmissionControl::kModePrivateStream);
                sender->SenderStartTransfer(id, uint32_t(source->blockSize), 0, 0);
                source->AddSender(id, sender);
            } else {
                auto receiver = std::make_shared<RecordingReceiver>(id, options, 1, TransmissionControl::kModePrivateStream);
                // The expected size is a byte times 4096, chosen independently of what operation 3
                // delivers, so the data can fall short of it or run past it.
                receiver->ReceiverStartTransfer(id, uint32_t(input.Byte()) << 12, 0, 0);
                receiver->ReceiverRequestData(id, 0, 0);
                sink->AddReceiver(id, receiver);
            }
            break;
        default:
            switch (input.Byte() & 7) {
            case 0:
                // Reads only when a package is queued or the buffer has its completion. This same
                // thread delivers the packets, so a read that had to wait here could not be served
                // by a later one.
                if (const auto receiver = sink->FindReceiver(id))
                    if (const auto buffer = receiver->GetBuffer(); buffer && (buffer->QueuedPackages() || buffer->GetCompletion()))
                        receiver->Read();
                break;
            case 1:
                status->CancelTransfer(id);
                break;
            case 2:
                source->RemoveSender(id);
                break;
            case 3:
                sink->RemoveReceiver(id);
                break;
            case 4:
                clock.Advance(TransmissionControl::GetWaitTimeout() + 1);
                break;
            case 5:
                source->AbortAll();
                break;
            case 6:
                sink->AbortAll();
                break;
            default:
                instance->IsTransmissionActive(id);
                instance->HasActiveTransmissions();
                break;
            }
            break;
        }
    }

    // What ended has no thread left: once the transmitters have settled, every thread belongs
    // to a running transmission, and every record to a transmission still kept.
    const auto activeSenders = [&] {
        uint32_t active = 0;
        for (uint32_t id = 0; id < kIds / 2; ++id)
            active += source->IsTransmissionActive(id);
        return active;
    };
    // Both sides are read again on each poll, because a transmitter can finish meanwhile. With IDs
    // 0 and 2 active exactly two threads must live: a third would be a leftover, and a single one
    // would mean an active transmission without its thread.
    WaitOrAbort([&] { return Transmitter::LiveThreads() == activeSenders(); });
    // The check runs one way: a record needs a sender or receiver kept under its ID, but a kept
    // one may lack a record.
    for (uint32_t id = 0; id < kIds; ++id)
        if (status->GetTransfer(id) && !(id < kIds / 2 ? source->HasSender(id) : sink->HasReceiver(id)))
            std::abort();

    // The records must be gone as soon as both calls return, since the count is read without
    // waiting; only the threads get time to end.
    source->AbortAll();
    sink->AbortAll();
    if (status->TransferCount() != 0)
        std::abort();
    instance.reset();
    // The count covers the transmitters of the whole process, so a thread left from this input
    // would upset the comparison in the next one.
    WaitOrAbort([] { return Transmitter::LiveThreads() == 0; });
    if (options->GetTransmitterSlots()->Running() != 0 || options->GetTransmitterSlots()->Waiting() != 0)
        std::abort();
    return 0;
}
