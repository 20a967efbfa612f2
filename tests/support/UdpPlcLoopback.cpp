/*
 * Runs one end of a UDP connection over loopback on the transport classes and checks what reaches
 * it against a reproducible series of commands. The public calls post to the strand of State,
 * whose io_context runs on a worker thread; the report and the counters have locks of their own,
 * so other threads can read them. Outgoing commands go from Pump through the send path to Transmit
 * and the socket; incoming datagrams go from Receive through Received to Deliver, which fills the
 * report. ExpectCommands belongs before the partner's first data command, or that command counts
 * as foreign, and Start has to come before SendUpTo, because Pump uses the transmission control
 * that Start creates.
 */
#include "support/UdpPlcLoopback.h"

#include "core/BitScramble.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "ipc/CStrand.h"
#include "transport/CmdStreamBuffer.h"
#include "transport/IUdpCmdBuffer.h"
#include "transport/IUdpControlConnection.h"
#include "transport/NativeUdpSocket.h"
#include "transport/PacketFlowControl.h"
#include "transport/UdpCmdBufferFactory.h"
#include "transport/UdpSendCache.h"
#include "transport/UdpSendPath.h"
#include "transport/UdpStatistics.h"
#include "transport/UdpTransmissionControl.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <zlib.h>

#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

namespace rdtest {

namespace {

// The sequence number sits at offset 4 and the stream number at offset 8; Frame leaves the first
// four bytes zero.
constexpr std::size_t kStreamHeader = 12;
constexpr std::size_t kMinPayload = kStreamHeader + 4;  // the header and the command's index

// A pure function of its input, with unsigned wraparound as part of the mixing. Frame depends on
// that: the same index has to give the same bytes at the sender and in the receiver's CRC table.
uint64_t Mix(uint64_t value)
{
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// Spreads the indices over the streams in turn, so index i and index i + kStreams are neighbours
// in one stream. Indices 0 and kStreams, for example, are sequence numbers 1 and 2 of stream 1.
uint32_t StreamOf(uint32_t index) { return 1 + index % UdpRunCommands::kStreams; }
// Sequence numbers of a stream start at 1.
uint32_t SequenceOf(uint32_t index) { return 1 + index / UdpRunCommands::kStreams; }

uint32_t Crc(const uint8_t* data, std::size_t size)
{
    return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(size)));
}

} // namespace

// Works out the CRC of every frame beforehand, header included, so that Deliver can compare an
// arriving frame without building it again.
UdpRunCommands::UdpRunCommands(uint32_t count) : count(count)
{
    crc.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const std::vector<uint8_t> frame = Frame(i);
        crc.push_back(Crc(frame.data(), frame.size()));
    }
}

// Builds the complete frame, header and payload, from the index alone. No state is involved, so
// frames can be built in any order and repeatedly.
std::vector<uint8_t> UdpRunCommands::Frame(uint32_t index) const
{
    const std::size_t maxPayload = kMaxFrame - rdhelper::CCommand::V1HeaderSize;
    // Mostly small commands, every eighth one of any size up to the largest.
    const uint64_t seed = Mix(index);
    // The low three bits of the seed choose the size class and the bits above them the size, so
    // the two choices use separate bits. With a span of 120 the remainder is 0 to 120 and the
    // payload 16 to 136 bytes; with the large span it reaches exactly maxPayload.
    const std::size_t span = (seed & 7) == 0 ? maxPayload - kMinPayload : 120;
    const std::size_t payload = kMinPayload + static_cast<std::size_t>((seed >> 3) % (span + 1));
    std::vector<uint8_t> frame(rdhelper::CCommand::V1HeaderSize + payload);
    rdhelper::WriteLittleEndian<uint16_t>(frame.data(), rdhelper::CCommand::V1Magic);
    frame[2] = static_cast<uint8_t>(rdhelper::CMD_DATA_STREAM);
    rdhelper::WriteLittleEndian<uint16_t>(frame.data() + 3, static_cast<uint16_t>(payload));
    uint8_t* data = frame.data() + rdhelper::CCommand::V1HeaderSize;
    rdhelper::WriteLittleEndian<uint32_t>(data + 4, SequenceOf(index));
    rdhelper::WriteLittleEndian<uint32_t>(data + 8, StreamOf(index));
    rdhelper::WriteLittleEndian<uint32_t>(data + kStreamHeader, index);
    uint64_t bytes = seed;
    // Filling starts at 16, a multiple of 8, so the first byte already draws a new word. Each word
    // then gives up to eight bytes, lowest first: byte 16 is unshifted, byte 17 is shifted by 8
    // bits.
    for (std::size_t at = kMinPayload; at < payload; ++at) {
        if ((at & 7) == 0)
            bytes = Mix(bytes);
        data[at] = static_cast<uint8_t>(bytes >> (8 * (at & 7)));
    }
    return frame;
}

// Apart from the locked report and counters, the connection's working state is used on the strand.
// Pending socket operations hold a shared pointer to it, so it outlives them.
struct UdpPlcLoopbackEnd::State : rdasiolib::IUdpControlConnection, std::enable_shared_from_this<State> {
    State(UdpPlcLoopbackEnd& owner, uint64_t id)
        : owner(owner), id(id), strand(service), socket(service),
          factory(std::make_shared<rdasiolib::UdpCmdBufferFactoryPlc>(statistics)),
          path([this](const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer,
                      rdasiolib::UdpSendPath::CompletionHandlers handlers) { Transmit(buffer, std::move(handlers)); })
    {
        statistics.SetConnectionId(id);
    }

    // IUdpControlConnection, on the strand.
    uint64_t GetConnectionId() const override { return id; }
    // The packet is prepared before it is queued. The call may arrive while Pump is already
    // running; Pump then only notes that another round is needed.
    void SendCommandDirect(const rdhelper::CCommand& command) override
    {
        const std::shared_ptr<rdasiolib::IUdpCmdBuffer> buffer = factory->GetBufferForCommand(command);
        control->PreparePacket(buffer);
        buffer->SetResend(true);
        path.AddToSendQueue({buffer, {}});
        Pump();
    }
    // Queues the buffer as it stands, without another PreparePacket. It returns true even when the
    // end is stopping and Pump sends nothing.
    bool ResendBuffer(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer) override
    {
        buffer->SetResend(true);
        path.AddToSendQueue({buffer, {}});
        Pump();
        return true;
    }
    // Counts twice: in the transport's statistics and in a locked map that GetCounter can read
    // from another thread.
    void AddStatistic(int counter, int amount) override
    {
        statistics.Add(counter, amount);
        std::lock_guard held(countersLock);
        counters[counter] += amount;
    }
    bool IsStopping() const override { return stopping; }
    std::shared_ptr<void> KeepAlive() override { return shared_from_this(); }
    // Only records the request in the owner; the end keeps running until Stop.
    void Close(bool) override { owner.m_Closed = true; }

    void Start(uint16_t remotePort)
    {
        socket.GetRemoteEndpoint() = {boost::asio::ip::address_v4::loopback(), remotePort};
        control.emplace(rdasiolib::UdpTransmissionControl::CreatePlc(*this, &strand));
        path.SetFlowControl(control->GetFlowControl());
        // The callback holds a weak pointer, so a posted Pump does not keep the State alive.
        // Posting also keeps Pump from running inside the control's own notification.
        const std::weak_ptr<State> weak = weak_from_this();
        control->ConnectSendNext([this] { path.SendNext(); });
        control->ConnectRoomAvailable([this, weak] {
            strand.Post([weak] {
                if (const auto self = weak.lock())
                    self->Pump();
            });
        });
        control->Start();
        Receive();
    }

    void Stop()
    {
        if (stopping)
            return;
        // Set before the shutdowns, so that completions they bring about find it set and start no
        // new send or receive.
        stopping = true;
        if (control)
            control->Shutdown();
        socket.Shutdown(id);
    }

    // The connection's write loop: tops the queue up from the run's commands and sends what the
    // flow control lets through.
    void Pump()
    {
        if (stopping)
            return;
        // A nested call, from SendCommandDirect, ResendBuffer or a completion, must not start a
        // second write loop. It sets pumpAgain, and the outer call goes round once more, so what
        // was queued in between is not left behind.
        if (writing) {
            pumpAgain = true;
            return;
        }
        writing = true;
        do {
            pumpAgain = false;
            // Building stops at 64 queued packets, so a long run is not held in memory all at
            // once. sendLimit is exclusive and nextCommand is never reset: raising the limit from
            // 40 to 100 goes on to index 99 without repeating earlier commands.
            while (commands && nextCommand < sendLimit && path.GetSendQueueSize() < 64) {
                const std::vector<uint8_t> frame = commands->Frame(nextCommand++);
                // Only the payload is handed over, and the header is built anew on the way. The
                // receiver's CRC covers the whole frame, so that header has to match the one Frame
                // wrote, byte for byte.
                const rdhelper::CCommand command(rdhelper::CMD_DATA_STREAM, frame.data() + rdhelper::CCommand::V1HeaderSize,
                                                 uint32_t(frame.size() - rdhelper::CCommand::V1HeaderSize));
                const std::shared_ptr<rdasiolib::IUdpCmdBuffer> buffer = factory->GetBufferForCommand(command);
                control->PreparePacket(buffer);
                path.AddToSendQueue({buffer, {}});
            }
            path.SendQueuedData();
        } while (pumpAgain && !stopping);
        writing = false;
    }

    void Transmit(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer, rdasiolib::UdpSendPath::CompletionHandlers handlers)
    {
        // The cast is unchecked and relies on CreatePlc supplying a PacketFlowControl.
        const auto& flow = static_cast<const rdasiolib::PacketFlowControl&>(*control->GetFlowControl());
        const uint32_t cached = flow.GetSendCache().GetCachedBytes();
        if (cached > owner.m_PeakCached)
            owner.m_PeakCached = cached;
        if (buffer->IsCacheable() && buffer->GetCCmdType() == rdhelper::CMD_DATA_STREAM) {
            ++owner.m_Sent;
            // Takes the cache as already counting this buffer: with 5000 bytes cached and a buffer
            // of 1000, it held 4000 before. If the buffer were not yet counted, the unsigned
            // subtraction could wrap.
            const uint32_t before = cached - uint32_t(buffer->GetConstStreamBuffer().Size());
            if (before > owner.m_PeakBeforeAdmission)
                owner.m_PeakBeforeAdmission = before;
        }
        // Stamped at the one place where packets go to the socket, resends included; the partner's
        // Receive discards a packet whose tag does not match.
        buffer->SetTag(ownTag);
        const std::shared_ptr<State> self = shared_from_this();
        socket.AsyncSendTo(buffer, [self, buffer, handlers = std::move(handlers)](const boost::system::error_code& error,
                                                                                    std::size_t) {
            // The completion moves to the strand because the path and Pump are used there. The
            // path learns of the finished send before the handlers run and before Pump looks for
            // more to send.
            self->strand.Dispatch([self, buffer, handlers, error] {
                self->path.HandleSent(*buffer);
                for (const auto& handler : handlers)
                    if (handler)
                        handler(error);
                self->Pump();
            });
        });
    }

    // Keeps one receive pending at a time and starts the next only after the datagram has been
    // handled, so the single sender endpoint is never shared by two receives. Stopping or an
    // aborted operation ends the chain; other errors are counted and receiving goes on.
    void Receive()
    {
        if (stopping)
            return;
        const std::shared_ptr<rdasiolib::IUdpCmdBuffer> buffer = factory->GetReceiveBuffer();
        const std::shared_ptr<State> self = shared_from_this();
        socket.AsyncReceiveFrom(buffer, sender, [self, buffer](const boost::system::error_code& error, std::size_t size) {
            self->strand.Dispatch([self, buffer, error, size] {
                if (self->stopping || error == boost::asio::error::operation_aborted)
                    return;
                if (error) {
                    self->AddStatistic(rdasiolib::UdpStatistics::kReadFailed, 1);
                } else {
                    buffer->Commit(size);
                    if (buffer->CheckTag(self->partnerTag))
                        self->Received(buffer);
                    else
                        self->AddStatistic(rdasiolib::UdpStatistics::kWrongAddressee, 1);
                }
                self->Receive();
            });
        });
    }

    void Received(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer)
    {
        if (const auto now = control->Process(buffer))
            Deliver(*now);
        // One packet can release others that were waiting for it, so the control is drained until
        // it has nothing more to deliver.
        while (const auto next = control->GetNextDeliverable())
            Deliver(*next);
    }

    void Deliver(const rdasiolib::IUdpCmdBuffer& command)
    {
        const uint8_t* frame = command.Data();
        const std::size_t size = command.GetConstStreamBuffer().Size();
        const uint16_t type = command.GetCCmdType();
        if (type == rdhelper::CMD_UDP_ACKPACKETS || type == rdhelper::CMD_UDP_RESENDPACKETS ||
            type == rdasiolib::UdpTransmissionControl::kUdpAck2) {
            // The length field comes from the datagram, so it is checked against the bytes that
            // arrived before the payload is copied.
            const uint32_t length = rdhelper::ReadLittleEndian<uint16_t>(frame + 3);
            if (size < rdhelper::CCommand::V1HeaderSize + length)
                return;
            // Control payloads travel scrambled, as every command's but the data streams'.
            rdhelper::CCommand received;
            uint8_t* payload = received.AssignUninitialised(type, length);
            if (rdhelper::CCommand::IsScrambledType(type))
                rdhelper::BitDescrambleCopy(frame + rdhelper::CCommand::V1HeaderSize, payload, length);
            else
                std::memcpy(payload, frame + rdhelper::CCommand::V1HeaderSize, length);
            control->ProcessUdpControlCommands(received);
            return;
        }
        std::lock_guard held(reportLock);
        if (type != rdhelper::CMD_DATA_STREAM || !commands || size < rdhelper::CCommand::V1HeaderSize + kMinPayload) {
            ++report.foreign;
            return;
        }
        const uint8_t* data = frame + rdhelper::CCommand::V1HeaderSize;
        const uint32_t index = rdhelper::ReadLittleEndian<uint32_t>(data + kStreamHeader);
        // Keeps the index within seen and the CRC table, both of which hold count entries.
        if (index >= commands->count) {
            ++report.foreign;
            return;
        }
        // Checked before the sequence number, so a repeated command leaves the stream's order
        // untouched.
        if (seen[index]) {
            ++report.duplicates;
            return;
        }
        seen[index] = true;
        ++report.delivered;
        // A corrupt command still counts as delivered; the two counts overlap.
        if (Crc(frame, size) != commands->crc[index])
            ++report.corrupt;
        const uint32_t stream = rdhelper::ReadLittleEndian<uint32_t>(data + 8);
        const uint32_t sequence = rdhelper::ReadLittleEndian<uint32_t>(data + 4);
        // An unseen stream starts at 0, so 1 is expected first. The last number is taken over even
        // after a mismatch, so one swap counts several times: 1, 2, 3, 5, 4, 6 adds three.
        if (sequence != lastSequence[stream] + 1)
            ++report.outOfOrder;
        lastSequence[stream] = sequence;
    }

    UdpPlcLoopbackEnd& owner;
    const uint64_t id;
    // Declared before the strand and the socket, which are constructed from it; members are
    // initialised in order of declaration.
    boost::asio::io_context service;
    // Keeps run() from returning while nothing is pending; the destructor releases it.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(service);
    rdhelper::CStrand strand;
    rdasiolib::UdpStatistics statistics{rdasiolib::UdpStatistics::kConnectionInterval};
    rdasiolib::NativeUdpSocket socket;
    std::shared_ptr<rdasiolib::UdpCmdBufferFactoryPlc> factory;
    rdasiolib::UdpSendPath path;
    std::optional<rdasiolib::UdpTransmissionControl> control;
    rdasiolib::IUdpSocket::Endpoint sender;
    uint16_t ownTag = 0;
    uint16_t partnerTag = 0;
    bool stopping = false;
    bool writing = false;
    bool pumpAgain = false;

    // Sending side.
    const UdpRunCommands* commands = nullptr;
    uint32_t nextCommand = 0;
    uint32_t sendLimit = 0;

    // Receiving side.
    mutable std::mutex reportLock;
    UdpRunReport report;
    std::vector<bool> seen;
    std::map<uint32_t, uint32_t> lastSequence;

    mutable std::mutex countersLock;
    std::map<int, int64_t> counters;

    std::thread worker;
};

UdpPlcLoopbackEnd::UdpPlcLoopbackEnd(uint64_t connectionId) : m_State(std::make_shared<State>(*this, connectionId))
{
    // The thread uses a raw pointer, which stays valid because the destructor joins it before
    // letting go of the State.
    m_State->worker = std::thread([state = m_State.get()] { state->service.run(); });
}

UdpPlcLoopbackEnd::~UdpPlcLoopbackEnd()
{
    Stop();
    // The socket and the timers are closed: the service runs out of work once their aborted
    // completions have run, and nothing of the end is left waiting in it.
    m_State->work.reset();
    if (m_State->worker.joinable())
        m_State->worker.join();
    // Done after the join, when the worker can no longer use either. The path lets go of the flow
    // control before the control that supplied it is destroyed.
    m_State->path.SetFlowControl(nullptr);
    m_State->control.reset();
}

uint16_t UdpPlcLoopbackEnd::GetLocalPort() const
{
    boost::system::error_code error;
    return m_State->socket.GetLocalEndpoint(error).port();
}

// Keeps a pointer to the commands, so they must outlive their use here. Waiting until the strand
// has run the task means the series is in place on return; calling this from the worker thread
// would block forever, as for the other waiting calls.
void UdpPlcLoopbackEnd::ExpectCommands(const UdpRunCommands& commands)
{
    std::promise<void> done;
    m_State->strand.Post([state = m_State.get(), &commands, &done] {
        std::lock_guard held(state->reportLock);
        state->commands = &commands;
        state->seen.assign(commands.count, false);
        done.set_value();
    });
    done.get_future().wait();
}

void UdpPlcLoopbackEnd::SetTags(uint16_t own, uint16_t partner)
{
    std::promise<void> done;
    m_State->strand.Post([state = m_State.get(), own, partner, &done] {
        state->ownTag = own;
        state->partnerTag = partner;
        done.set_value();
    });
    done.get_future().wait();
}

void UdpPlcLoopbackEnd::Start(uint16_t remotePort)
{
    std::promise<void> done;
    m_State->strand.Post([state = m_State.get(), remotePort, &done] {
        state->Start(remotePort);
        done.set_value();
    });
    done.get_future().wait();
}

// Returns without waiting for the sending. The limit is exclusive, and one at or below what has
// already been built sends no new commands. The commands must stay alive while they are being
// sent.
void UdpPlcLoopbackEnd::SendUpTo(const UdpRunCommands& commands, uint32_t upTo)
{
    m_State->strand.Post([state = m_State.get(), &commands, upTo] {
        state->commands = &commands;
        state->sendLimit = upTo;
        state->Pump();
    });
}

// Can be called again, as the destructor does after an explicit Stop: the second pass finds
// stopping set and changes nothing.
void UdpPlcLoopbackEnd::Stop()
{
    if (!m_State->worker.joinable())
        return;
    std::promise<void> done;
    m_State->strand.Post([state = m_State.get(), &done] {
        state->Stop();
        done.set_value();
    });
    done.get_future().wait();
}

UdpRunReport UdpPlcLoopbackEnd::GetReport() const
{
    std::lock_guard held(m_State->reportLock);
    return m_State->report;
}

// A counter that was never touched reads as 0, and looking it up adds no entry.
int64_t UdpPlcLoopbackEnd::GetCounter(int counter) const
{
    std::lock_guard held(m_State->countersLock);
    const auto found = m_State->counters.find(counter);
    return found == m_State->counters.end() ? 0 : found->second;
}

} // namespace rdtest
