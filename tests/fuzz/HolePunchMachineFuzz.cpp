// One hole-punching attempt fed whatever the router and the socket could bring: flows (through the
// router, or from a sender endpoint), pings and punches from a few endpoints, the router's
// CMD_DISCONNECT_SWITCHEDTOUDP, commands of other types and short payloads, datagrams (well
// formed or not) through the machine's outstanding receive, send completions with and without
// errors, receive errors, the negotiation signals, stops, and moves of the manual clock that run
// the due timers. The socket is a stand-in that never touches the network. At the end the attempt
// is stopped and its socket closed: it must have reported exactly once (success 1 with any flag,
// or failure 2 with false), and the closed callback must have followed once: at once after a
// failure, after a success when the receive outstanding at that moment completed (a success
// without one reports no close); never before the result.
//
// The input: one byte of role and route, the remaining parameters, then one operation per byte
// with its operands. Past the end the reads are zeros and the run ends.
#include "../support/QuietLogging.h"
#include "FuzzInput.h"
#include "StrandPool.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/Logging.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "network/HolePunchMachine.h"
#include "platform/MonotonicClock.h"
#include "transport/CUdpConnection.h"
#include "transport/EmergingUdpConnection.h"
#include "transport/IConnection.h"
#include "transport/IUdpCmdBuffer.h"
#include "transport/UdpFlowMessage.h"
#include "transport/UdpPingPacket.h"
#include "transport/UdpSocketHolder.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using rdasiolib::IUdpCmdBuffer;
using rdasiolib::IUdpSocket;
using rdasiolib::UdpFlowMessage;
using rdasiolib::UdpPingPacket;
using rdnetwork::HolePunchMachine;
using Endpoint = IUdpSocket::Endpoint;
using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "HolePunchMachineFuzz: %s\n", what);
    std::abort();
}

void Check(bool condition, const char* what)
{
    if (!condition)
        Fail(what);
}

void RunOnStrand(rdhelper::CStrand& strand, const std::function<void()>& work)
{
    std::promise<void> done;
    strand.Post([&] {
        // Nothing the machine's handle does may throw: the strand would swallow it and the
        // attempt's state would be left half-way.
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "HolePunchMachineFuzz: exception on the strand: %s\n", e.what());
            std::abort();
        } catch (...) {
            Fail("exception on the strand");
        }
        done.set_value();
    });
    done.get_future().wait();
}

void DrainService()
{
    std::promise<void> done;
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [&] { done.set_value(); });
    done.get_future().wait();
}

// The timers whose deadline the manual clock has passed run before this returns: the reactor
// collects every due timer in the pass that finds the probe due.
void RunDueTimers()
{
    auto& service = *rdhelper::CIOService::GetIOService();
    std::promise<void> done;
    auto probe = std::make_shared<rdhelper::CDeadlineTimer>(service);
    probe->ExpiresAfter(rdhelper::CDeadlineTimer::Clock::duration::zero());
    probe->AsyncWait([&service, &done, probe](const boost::system::error_code&) {
        boost::asio::post(service, [&done] { done.set_value(); });
    });
    done.get_future().wait();
}

// Sends and receives wait until the input completes them; nothing leaves the process.
class HeldUdpSocket : public IUdpSocket {
public:
    struct Receive {
        std::shared_ptr<IUdpCmdBuffer> buffer;
        Endpoint* sender;
        CompletionHandler handler;
    };
    struct Send {
        std::shared_ptr<IUdpCmdBuffer> buffer;
        CompletionHandler handler;
    };

    explicit HeldUdpSocket(boost::asio::io_context& service) : m_Holder(service) {}

    bool IsOpen() const override { return open; }
    void Connect(const Endpoint&) override { open = true; }
    void Shutdown(uint64_t) override { open = false; }
    void AsyncSendTo(const std::shared_ptr<IUdpCmdBuffer>& buffer, CompletionHandler handler) override
    {
        sends.push_back({buffer, std::move(handler)});
    }
    void AsyncSendTo(const std::shared_ptr<IUdpCmdBuffer>& buffer, const Endpoint&, CompletionHandler handler) override
    {
        sends.push_back({buffer, std::move(handler)});
    }
    void AsyncReceiveFrom(const std::shared_ptr<IUdpCmdBuffer>& buffer, CompletionHandler handler) override
    {
        AsyncReceiveFrom(buffer, m_Sender, std::move(handler));
    }
    void AsyncReceiveFrom(const std::shared_ptr<IUdpCmdBuffer>& buffer, Endpoint& sender, CompletionHandler handler) override
    {
        receives.push_back({buffer, &sender, std::move(handler)});
    }
    Endpoint& GetRemoteEndpoint() override { return remote; }
    Endpoint GetLocalEndpoint(boost::system::error_code& error) const override
    {
        error = {};
        return {boost::asio::ip::address_v4::loopback(), 40100};
    }
    rdasiolib::UdpSocketHolder& GetSocket() override { return m_Holder; }

    // On the strand: the oldest receive gets the datagram, as the native socket hands it over.
    void CompleteReceive(const Bytes& datagram, const Endpoint& from, boost::system::error_code error)
    {
        if (receives.empty())
            return;
        Receive receive = std::move(receives.front());
        receives.pop_front();
        std::size_t copied = 0;
        if (!error)
            for (const auto& range : receive.buffer->PrepareDatagram(65535)) {
                const std::size_t n = std::min(range.size, datagram.size() - copied);
                std::copy_n(datagram.begin() + std::ptrdiff_t(copied), n, range.data);
                copied += n;
            }
        receive.buffer->SetReceivedSize(copied);
        *receive.sender = from;
        receive.handler(error, copied);
    }
    void CompleteSend(boost::system::error_code error)
    {
        if (sends.empty())
            return;
        Send send = std::move(sends.front());
        sends.pop_front();
        send.handler(error, error ? 0 : send.buffer->DatagramData().TotalSize());
    }

    bool open = true;
    Endpoint remote;
    std::deque<Receive> receives;
    std::deque<Send> sends;

private:
    rdasiolib::UdpSocketHolder m_Holder;
    Endpoint m_Sender;
};

const Endpoint& SenderOf(uint8_t choice)
{
    static const std::array<Endpoint, 6> kEndpoints = {
        Endpoint(),
        Endpoint(boost::asio::ip::make_address("127.0.0.1"), 40001),
        Endpoint(boost::asio::ip::make_address("198.51.100.7"), 5938),
        Endpoint(boost::asio::ip::make_address("::1"), 40002),
        Endpoint(boost::asio::ip::make_address("fe80::1%2"), 40003),
        Endpoint(boost::asio::ip::make_address("10.0.0.9"), 0),
    };
    return kEndpoints[choice % kEndpoints.size()];
}

uint32_t U32(rdfuzz::FuzzInput& in)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(in.Byte()) << (8 * i);
    return value;
}

uint16_t U16(rdfuzz::FuzzInput& in) { return uint16_t(in.I16()); }

// Address texts as partners and ping servers write them, and some that are none.
std::string AddressText(rdfuzz::FuzzInput& in)
{
    static const char* const kTexts[] = {"",          "127.0.0.1",    "198.51.100.7", "10.0.0.2",
                                         "::1",       "fe80::1%2",    "not-an-ip",    "255.255.255.255",
                                         "1.2.3",     "0.0.0.0"};
    const uint8_t choice = in.Byte();
    if (choice < 240)
        return kTexts[choice % std::size(kTexts)];
    size_t got = 0;
    const uint8_t* bytes = in.Take(in.Byte() % 17, got);
    return std::string(reinterpret_cast<const char*>(bytes), got);
}

std::string LocalAddresses(rdfuzz::FuzzInput& in)
{
    static const char* const kTexts[] = {"",       "127.0.0.1", "10.0.0.2,192.168.1.5", ",,127.0.0.1,,",
                                         "::1,fe80::2%1", "bad,127.0.0.1", "127.0.0.1,127.0.0.1,127.0.0.1"};
    const uint8_t choice = in.Byte();
    if (choice < 240)
        return kTexts[choice % std::size(kTexts)];
    size_t got = 0;
    const uint8_t* bytes = in.Take(in.Byte() % 80, got);
    return std::string(reinterpret_cast<const char*>(bytes), got);
}

std::vector<uint16_t> Ports(rdfuzz::FuzzInput& in)
{
    std::vector<uint16_t> ports(in.Byte() % 22);
    for (uint16_t& port : ports)
        port = U16(in);
    return ports;
}

// The record's bytes with the payload's length: mostly the record's own, sometimes longer or
// shorter (a short one is dropped unparsed).
Bytes Payload(const uint8_t* record, std::size_t size, rdfuzz::FuzzInput& in)
{
    Bytes payload(record, record + size);
    switch (in.Byte() % 8) {
    case 0: payload.resize(std::size_t(in.Byte()) % size); break;
    case 1: payload.resize(size + in.Byte()); break;
    case 2: payload.resize(1008); break;
    default: break;
    }
    return payload;
}

Bytes FlowPayload(rdfuzz::FuzzInput& in, uint32_t ownIdentifier)
{
    static const uint8_t kKinds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 0, 10, 13};
    const uint8_t kind = in.Byte();
    UdpFlowMessage flow(kind < 240 ? kKinds[kind % std::size(kKinds)] : kind);
    if (in.Byte() % 4 == 0) {
        // Raw field bytes after the kind.
        size_t got = 0;
        const uint8_t* bytes = in.Take(UdpFlowMessage::kSize - 1, got);
        Bytes raw(flow.Bytes().begin(), flow.Bytes().end());
        std::copy_n(bytes, got, raw.begin() + 1);
        return Payload(raw.data(), raw.size(), in);
    }
    flow.SetWord(in.Byte() % 2 ? ownIdentifier : U32(in));
    flow.SetAddressText(AddressText(in));
    const std::vector<uint16_t> ports = Ports(in);
    flow.SetPorts(ports);
    flow.SetLocalAddresses(LocalAddresses(in));
    flow.SetValue(U16(in));
    flow.SetByteA(in.Byte());
    flow.SetByteB(in.Byte());
    return Payload(flow.Bytes().data(), flow.Bytes().size(), in);
}

Bytes PingPayload(rdfuzz::FuzzInput& in, uint32_t ownIdentifier)
{
    const uint8_t kind = in.Byte();
    UdpPingPacket ping(kind < 240 ? uint8_t(1 + kind % 5) : kind);
    ping.SetConnectivityFlags(U16(in));
    ping.SetSenderId(U32(in));
    ping.SetConnectionIdentifier(in.Byte() % 2 ? ownIdentifier : U32(in));
    ping.SetAddressText(AddressText(in));
    const std::vector<uint16_t> ports = Ports(in);
    ping.SetPorts(ports);
    ping.SetConnectivityByte1(in.Byte());
    ping.SetConnectivityByte2(in.Byte());
    ping.SetConnectivityValue(U16(in));
    static const uint16_t kLengths[] = {80, 448, 1008};
    const uint16_t length = kLengths[in.Byte() % 3];
    ping.SetLength(length);
    Bytes payload(ping.Bytes().begin(), ping.Bytes().end());
    payload.resize(length);
    if (in.Byte() % 8 == 0)
        payload.resize(std::size_t(in.Byte()) % UdpPingPacket::kSize);
    return payload;
}

struct Reports {
    int results = 0;
    int closed = 0;
    int result = 0;
    bool flag = false;
    bool closedBeforeResult = false;
    bool receiveOutstanding = false;
};

class Attempt {
public:
    explicit Attempt(rdfuzz::FuzzInput& in)
    {
        const uint8_t role = in.Byte();
        static const int32_t kVersions[] = {38, 39, 40, 0, -1, 100};
        rdnetwork::HolePunchParameters parameters;
        parameters.partnerProtocolVersion = kVersions[(role >> 2) % std::size(kVersions)];
        parameters.meetingRoute = role & 2;
        parameters.featureFlags = U32(in);
        parameters.pingVersion = in.Byte() % 4;
        parameters.clientId = U32(in);
        parameters.partnerId = U32(in);
        const uint8_t gates = in.Byte();
        if (gates & 1)
            parameters.punchingAllowed = [allowed = bool(gates & 2)] { return allowed; };
        // The master request would leave the process: the attempt asks it only offline, where it
        // fails at once.
        parameters.online = [] { return false; };

        m_Connection = rdasiolib::CUdpConnection::CreatePlc([this](rdasiolib::CUdpConnection&, rdhelper::CStrand& strand) {
            auto created = std::make_unique<HeldUdpSocket>(strand.GetIOService());
            m_Socket = created.get();
            return created;
        });
        if (gates & 4)
            m_Socket->remote = Endpoint(boost::asio::ip::make_address("::1"), 40004);
        m_Emerging = std::make_shared<rdasiolib::EmergingUdpConnection>(
            rdasiolib::MakeUdpConnectionSetup(m_Connection), [](const rdhelper::CCommand&) {});
        m_Machine = HolePunchMachine::Create(
            m_Emerging, parameters, role & 1,
            [this](rdasiolib::ConnectResult result, bool flag) {
                ++m_Reports.results;
                m_Reports.result = int(result);
                m_Reports.flag = flag;
                // Until the result only the machine receives on the socket.
                m_Reports.receiveOutstanding = !m_Socket->receives.empty();
            },
            [this] {
                ++m_Reports.closed;
                m_Reports.closedBeforeResult |= m_Reports.results == 0;
            });
        OnStrand([&] {
            m_Identifier = m_Emerging->GetConnectionId();
            m_Machine->Start();
        });
    }

    // One operation; false once the input has ended.
    bool Step(rdfuzz::FuzzInput& in)
    {
        if (!in.Has(1))
            return false;
        const uint8_t op = in.Byte();
        switch (op % 12) {
        case 0:
        case 1: Deliver(rdhelper::CMD_UDPFLOWCONTROL, FlowPayload(in, m_Identifier), in); break;
        case 2:
        case 3: Deliver(rdhelper::CMD_UDPPING, PingPayload(in, m_Identifier), in); break;
        case 4: Deliver(rdhelper::CMD_DISCONNECT_SWITCHEDTOUDP, Bytes(in.Byte() % 4), in); break;
        case 5: {
            const uint16_t type = U16(in);
            size_t got = 0;
            const uint8_t* bytes = in.Take(in.Byte() % 200, got);
            Deliver(type, Bytes(bytes, bytes + got), in);
            break;
        }
        case 6: {
            static const HolePunchMachine::Signal kSignals[] = {HolePunchMachine::Signal::ReceivedPingOk,
                                                                HolePunchMachine::Signal::PingResponseTimeout,
                                                                HolePunchMachine::Signal::ReceivedFirstPunch};
            const HolePunchMachine::Signal signal = kSignals[in.Byte() % 3];
            OnStrand([&] { m_Machine->Raise(signal); });
            break;
        }
        case 7: {
            // One to four of the sends in flight complete, all of them failed when told.
            const uint8_t how = in.Byte();
            for (int i = 0; i <= how % 4; ++i)
                OnStrand([&] {
                    m_Socket->CompleteSend(how & 0x40 ? boost::asio::error::network_unreachable
                                                      : boost::system::error_code());
                });
            break;
        }
        case 8: {
            // A receive that fails; with the socket closed first, when told.
            const uint8_t how = in.Byte();
            OnStrand([&] {
                if (how & 1)
                    m_Socket->open = false;
                m_Socket->CompleteReceive({}, Endpoint(),
                                          how & 2 ? boost::asio::error::operation_aborted
                                                  : boost::asio::error::connection_refused);
            });
            break;
        }
        case 9: {
            static const uint64_t kSteps[] = {100, 1000, 1999, 2000, 5000, 29999, 30000};
            rdplatform::MonotonicClock::AdvanceManual(kSteps[in.Byte() % std::size(kSteps)]);
            RunDueTimers();
            Settle();
            break;
        }
        case 10: OnStrand([&] { m_Machine->Stop(); }); break;
        default: {
            // The handle's reading side.
            OnStrand([&] {
                (void)m_Machine->ActiveStates();
                (void)m_Machine->IsPartnerSwitchedToUdp();
            });
            break;
        }
        }
        OnStrand([&] { CheckReports(); });
        return true;
    }

    // Stops the attempt, closes its socket (the outstanding operations end aborted) and checks
    // what it reported.
    void Finish()
    {
        OnStrand([&] { m_Machine->Stop(); });
        Settle();
        OnStrand([&] {
            CheckReports();
            Check(m_Reports.results == 1, "the stopped attempt did not report its result");
        });
        m_Connection->Close(false);
        Settle();
        // What a closed socket does with its outstanding operations; the handlers may start more.
        bool pending = true;
        for (int round = 0; round < 8 && pending; ++round) {
            OnStrand([&] {
                while (!m_Socket->sends.empty())
                    m_Socket->CompleteSend(boost::asio::error::operation_aborted);
                while (!m_Socket->receives.empty())
                    m_Socket->CompleteReceive({}, Endpoint(), boost::asio::error::operation_aborted);
            });
            Settle();
            OnStrand([&] { pending = !m_Socket->receives.empty() || !m_Socket->sends.empty(); });
        }
        OnStrand([&] {
            CheckReports();
            // The stand-in's handlers hold the connection: none may be left.
            Check(!pending, "operations left on the closed socket");
            if (m_Reports.result == rdasiolib::ConnectResult_Failed)
                Check(m_Reports.closed == 1, "a failed attempt did not report closed once");
            else
                Check(m_Reports.closed == (m_Reports.receiveOutstanding ? 1 : 0),
                      m_Reports.receiveOutstanding ? "a success with a receive outstanding did not report closed once"
                                                   : "a success without a receive outstanding reported closed");
        });
    }

private:
    void OnStrand(const std::function<void()>& work) { RunOnStrand(m_Connection->GetStrand(), work); }
    void Settle()
    {
        for (int round = 0; round < 3; ++round) {
            OnStrand([] {});
            DrainService();
        }
    }

    void CheckReports() const
    {
        Check(m_Reports.results <= 1, "the result callback ran twice");
        Check(m_Reports.closed <= 1, "the closed callback ran twice");
        Check(!m_Reports.closedBeforeResult, "the closed callback came before the result");
        if (m_Reports.results == 1) {
            Check(m_Reports.result == rdasiolib::ConnectResult_Connected ||
                      m_Reports.result == rdasiolib::ConnectResult_Failed,
                  "a result other than success or failure");
            Check(m_Reports.result != rdasiolib::ConnectResult_Failed || !m_Reports.flag,
                  "a failure with the prepare-switch flag");
        }
    }

    // Through the router, from one of the endpoints, or as a datagram into the receive.
    void Deliver(uint16_t type, const Bytes& payload, rdfuzz::FuzzInput& in)
    {
        const uint8_t route = in.Byte();
        const rdhelper::CCommand command(type, payload.data(), uint32_t(payload.size()));
        if (route % 3 == 0) {
            OnStrand([&] { m_Machine->DispatchCmd(command, Endpoint()); });
            return;
        }
        const Endpoint& sender = SenderOf(in.Byte());
        if (route % 3 == 1) {
            OnStrand([&] { m_Machine->DispatchCmd(command, sender); });
            return;
        }
        // As the partner's connection frames it (a type it cannot frame goes as the bare payload);
        // sometimes one byte is changed on the way.
        const uint8_t damage = in.Byte();
        const uint8_t value = in.Byte();
        OnStrand([&] {
            Bytes datagram = Frame(command);
            if (damage < 32 && !datagram.empty())
                datagram[damage % datagram.size()] ^= value | 1;
            m_Socket->CompleteReceive(datagram, sender, {});
        });
    }

    Bytes Frame(const rdhelper::CCommand& command)
    {
        Bytes datagram;
        std::shared_ptr<IUdpCmdBuffer> buffer;
        try {
            buffer = m_Emerging->MakeDatagram(command);
        } catch (const std::exception&) {
            return Bytes(command.GetData(), command.GetData() + command.GetLength());
        }
        if (buffer)
            for (const auto& range : buffer->DatagramData())
                datagram.insert(datagram.end(), range.data, range.data + range.size);
        return datagram;
    }

    std::shared_ptr<rdasiolib::CUdpConnection> m_Connection;
    HeldUdpSocket* m_Socket = nullptr;
    std::shared_ptr<rdasiolib::EmergingUdpConnection> m_Emerging;
    std::shared_ptr<HolePunchMachine> m_Machine;
    uint32_t m_Identifier = 0;
    Reports m_Reports;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::FillStrandPool();
    rdtest::SwitchLoggingOff();
    // The timers run on a clock that only the input moves; it is never removed.
    rdplatform::MonotonicClock::InstallManual(1000000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    // Every line is formatted (for nothing), so that the log's texts run too.
    rdtest::KeepLogLevelFromFirstInput(rdhelper::LogLevel::Verbose);
    rdfuzz::FuzzInput in(data, size);
    Attempt attempt(in);
    for (int steps = 0; steps < 256 && attempt.Step(in); ++steps) {
    }
    attempt.Finish();
    return 0;
}
