// The local IPC against hostile or clumsy peers: a peer that floods the reader with wrong headers,
// one that never reads what is sent to it, ones that talk big, stay silent or crowd in before they
// have proved themselves, a "service" of another user, and a retry that finds no descriptor left.
#include "core/BCommand.h"
#include "core/CStreamData.h"
#include "core/LogRepeatLimiter.h"
#include "ipc/CIOService.h"
#include "ipc/CLocalAcceptServer.h"
#include "ipc/CStrand.h"
#include "ipc/CTcpProcessConnector.h"
#include "ipc/InterProcessBase.h"
#include "ipc/IpcFrame.h"
#include "ipc/IpcHandshake.h"
#include "ipc/UserIdentity.h"
#include "platform/MonotonicClock.h"
#include "transport/AsioSettings.h"
#include "transport/TransportSettings.h"
#include "support/ConnectorRecorder.h"
#include "support/DescriptorShortage.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/FakeServiceConnector.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RawLoopback.h"
#include "IpcTestLink.h"

#include <gtest/gtest.h>

// GCC names the sanitizers with macros, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RD_HEAP_BYTES_KNOWN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RD_HEAP_BYTES_KNOWN 1
#endif
#endif
#ifdef RD_HEAP_BYTES_KNOWN
// The sanitizer's count of heap bytes in use.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::CProcessConnector;
using rdhelper::CTcpProcessConnector;
using rdtest::FakeServiceConnector;
using rdtest::TestLink;
using namespace rdinterprocessbase;

constexpr uint32_t kHostileGui = InterProcessBase::ProcessTypeGUI;
constexpr uint32_t kHostileService = InterProcessBase::ProcessTypeService;

std::string HostileFrame(const BCommand& command)
{
    const rdhelper::ByteArrayTuple frame = rdhelper::BuildIpcFrame(command);
    return std::string(reinterpret_cast<const char*>(frame.data.get()), frame.length);
}

int Logged(const rdtest::LogCapture& log, const std::string& text)
{
    return rdtest::CountContaining(log.Lines(), text);
}

// Until the worker has run what deliveries put on the link's strands.
void Settle()
{
    for (int i = 0; i < 3; ++i)
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
}

std::vector<uint8_t> Types(const std::vector<BCommand>& commands)
{
    std::vector<uint8_t> types;
    for (const BCommand& command : commands)
        types.push_back(command.GetType());
    return types;
}

// Sends what the peer takes of `bytes` until it ends the connection (or stalls); how much went.
size_t SendUntilTheEnd(const rdtest::RawSocket& socket, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd wait{socket.Get(), POLLIN | POLLOUT, 0};
        if (poll(&wait, 1, rdtest::RawSocket::kWaitMilliseconds) != 1 || wait.revents != POLLOUT)
            break;
        const ssize_t n = send(socket.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    return sent;
}

// Transport settings installed for one test.
struct ScopedTransportSettings {
    std::shared_ptr<rdasiolib::AsioSettings> settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    ScopedTransportSettings() { rdasiolib::SetTransportSettings(settings); }
    ~ScopedTransportSettings() { rdasiolib::SetTransportSettings(nullptr); }
    ScopedTransportSettings(const ScopedTransportSettings&) = delete;
    ScopedTransportSettings& operator=(const ScopedTransportSettings&) = delete;
};

// A link whose service end the test plays in memory, up to the link's challenge.
struct PlayedService {
    std::shared_ptr<TestLink> link = std::make_shared<TestLink>(kHostileGui);
    std::shared_ptr<FakeServiceConnector> connector = FakeServiceConnector::Create(link->MakeEventFunction());
    BCommand challenge;

    explicit PlayedService(std::optional<uint32_t> owner = rdhelper::GetCurrentUserID())
    {
        connector->verifiedUid = owner;
        link->StartWithConnector(connector);
        connector->Connect();
        challenge = connector->TakeSent().at(0);
    }
    ~PlayedService()
    {
        link->StopCommunication(DisconnectReason::UserEnd);
        Settle();
    }
    BCommand Answer(bool right) const
    {
        IpcDigest digest = IpcAuthAnswer(challenge.GetParam(IpcAuthParam::Challenge),
                                         GetIpcAuthConstant(IpcAuthConstantKind::Service));
        if (!right)
            digest[0] ^= 1;
        BCommand answer = MakeIpcControl(IpcControl::IPCAuth);
        answer.SetParam(IpcAuthParam::Answer, digest.data(), 16);
        answer.SetParam(IpcAuthParam::Challenge, "0123456789abcdef", 16);
        return answer;
    }
};

// While it lives, the sockets this thread makes (and accepts) belong to `user`; needs root.
class SocketsOfUser {
public:
    explicit SocketsOfUser(uid_t user) { setfsuid(user); }
    ~SocketsOfUser() { setfsuid(geteuid()); }
    SocketsOfUser(const SocketsOfUser&) = delete;
    SocketsOfUser& operator=(const SocketsOfUser&) = delete;
};

// The next framed command from a raw socket; empty when the connection ends first.
std::optional<BCommand> ReceiveCommand(const rdtest::RawSocket& socket)
{
    const std::string header = socket.Receive(8);
    if (header.size() < 8)
        return std::nullopt;
    const uint32_t length = uint8_t(header[4]) | uint8_t(header[5]) << 8 | uint8_t(header[6]) << 16 |
                            uint32_t(uint8_t(header[7])) << 24;
    const std::string body = socket.Receive(length);
    BCommand command;
    if (body.size() < length || command.TryDeserialize(body.data(), int32_t(body.size())) == 0)
        return std::nullopt;
    return command;
}

// A local accept server with one raw peer connected to it and that peer's connection accepted
// (null when the accept did not come).
struct OneAcceptedPeer {
    rdtest::ConnectorRecorder events;
    rdhelper::CLocalAcceptServer server{0, events.Function(), {127, 0, 0, 1}, nullptr};
    rdtest::RawSocket peer = rdtest::RawSocket::Connect(server.GetPort());
    std::shared_ptr<CTcpProcessConnector> accepted = Accepted(server);

    static std::shared_ptr<CTcpProcessConnector> Accepted(const rdhelper::CLocalAcceptServer& server)
    {
        if (!rdtest::Eventually([&] { return !server.GetConnections().empty(); }))
            return nullptr;
        return server.GetConnections().at(0);
    }
};

} // namespace

// Frames

// One wrong header size per few bytes would otherwise dump everything buffered behind each one.
TEST(IpcHostileFrame, AWrongHeaderDumpsOnlyTheStartOfWhatFollows)
{
    rdtest::LogCapture log;
    std::string bytes = rdtest::FromHex("09 00 01 00 02 00 00 00 ff 05 00");
    for (int i = 0; i < 6000; ++i)
        bytes += HostileFrame(BCommand(6));
    rdhelper::CStreamData stream(rdhelper::CStreamData::ModePlain, 0);
    ASSERT_TRUE(stream.Append(bytes.data(), uint32_t(bytes.size()), false));
    rdhelper::IpcFrameReader reader;
    BCommand command;
    ASSERT_EQ(reader.Next(stream, command, 77), rdhelper::IpcFrameReader::Result::Command);
    EXPECT_EQ(command.GetType(), 5);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Received wrong Data from PID 77, size=9, expected 8. Dump:"), std::string::npos);
    EXPECT_NE(text.find("(60011 bytes buffered)"), std::string::npos) << "says how much was not shown";
    EXPECT_LT(text.size(), 16u * 1024) << "not " << bytes.size() << " bytes in hex";
}

// Connector

TEST(IpcHostileConnector, APeerThatReadsNothingIsClosedInsteadOfHoldingEverythingSentToIt)
{
    // Large frames are written where they are, small ones copied together and written in
    // batches: the bound holds for both.
    constexpr uint64_t kMiB = 1u << 20;
    for (const uint32_t body : {uint32_t(kMiB), 3000u}) {
        SCOPED_TRACE(body);
        rdtest::LogCapture log(0);
        OneAcceptedPeer link;
        auto& events = link.events;
        ASSERT_TRUE(link.accepted);
        const auto accepted = link.accepted;

        BCommand command(9);
        command.SetParamByteString(1, std::string(body, 'x'));
        // More than the limit and all the kernel's buffers together.
        const uint64_t sends = (CTcpProcessConnector::kMaxQueuedBytes + 64 * kMiB) / body;
        for (uint64_t i = 0; i < sends; ++i)
            EXPECT_TRUE(accepted->SendBCommand(command));
        ASSERT_TRUE(events.WaitForEvent(CProcessConnector::EventReadFailed));
        EXPECT_EQ(events.EndEvents(), (std::vector<CProcessConnector::EventFuncError>{CProcessConnector::EventReadFailed}));
        EXPECT_EQ(Logged(log, "reads nothing"), 1);
        EXPECT_LT(accepted->GetBytesSent(), CTcpProcessConnector::kMaxQueuedBytes);
    }
}

// A frame's body may go on past its command. The command's parameters must not keep those bytes
// alive: the bounds on kept commands count the command's own size, and would not see them.
TEST(IpcHostileConnector, BytesBehindTheCommandInItsFrameAreNotKeptWithIt)
{
#ifndef RD_HEAP_BYTES_KNOWN
    GTEST_SKIP() << "needs a sanitizer's count of heap bytes";
#else
    BCommand sent(5);
    sent.SetParamU32(1, 77);
    const rdhelper::ByteArrayTuple built = rdhelper::BuildIpcFrame(sent);
    constexpr uint32_t kTail = 1u << 20;
    std::string frame(reinterpret_cast<const char*>(built.data.get()), built.length);
    const uint32_t body = built.length - rdhelper::kIpcFrameHeaderSize + kTail;
    for (int i = 0; i < 4; ++i)
        frame[4 + i] = char(body >> (8 * i));
    frame.append(kTail, 'x');

    BCommand received;
    {
        rdhelper::IpcReceiveBuffer stream;
        ASSERT_TRUE(stream.Append(frame.data(), uint32_t(frame.size())));
        frame = std::string();
        rdhelper::IpcFrameReader reader;
        ASSERT_EQ(reader.Next(stream, received, 9), rdhelper::IpcFrameReader::Result::Command);
        EXPECT_EQ(stream.GetLength(), 0u);
    }
    EXPECT_EQ(received.GetType(), 5);
    EXPECT_EQ(received.GetParamU32(1).value, 77u);
    const auto with = static_cast<long long>(__sanitizer_get_current_allocated_bytes());
    received = BCommand();
    const long long kept = with - static_cast<long long>(__sanitizer_get_current_allocated_bytes());
    EXPECT_LT(kept, kTail / 2) << "the command kept " << kept << " bytes";
#endif
}

// Behind a write the peer does not take, small commands between large ones wait in buffers of
// their own: the memory they hold must stay near the bytes counted against the bound, or a peer
// that reads nothing makes this process hold many times that bound.
TEST(IpcHostileConnector, SmallCommandsBetweenLargeOnesHoldAboutTheirOwnSize)
{
#ifndef RD_HEAP_BYTES_KNOWN
    GTEST_SKIP() << "needs a sanitizer's count of heap bytes";
#else
    OneAcceptedPeer link;
    auto& events = link.events;
    ASSERT_TRUE(link.accepted);
    const auto accepted = link.accepted;

    // More than the kernel takes, so that its write stays in progress and what follows queues.
    BCommand blocker(9);
    blocker.SetParamByteString(1, std::string(16u << 20, 'x'));
    ASSERT_TRUE(accepted->SendBCommand(blocker));
    blocker = BCommand();

    BCommand large(10);
    large.SetParamByteString(1, std::string(4200, 'y'));
    const BCommand small(11);
    constexpr int kPairs = 1000;
    const size_t counted = kPairs * size_t(rdhelper::IpcFrameLength(large) + rdhelper::IpcFrameLength(small));
    std::promise<size_t> grown;
    // On the strand, behind the write of the first frame.
    accepted->GetEventStrand()->Post([&] {
        const size_t before = __sanitizer_get_current_allocated_bytes();
        for (int i = 0; i < kPairs; ++i) {
            accepted->SendBCommand(small);
            accepted->SendBCommand(large);
        }
        grown.set_value(__sanitizer_get_current_allocated_bytes() - before);
    });
    const size_t held = grown.get_future().get();
    EXPECT_LT(held, 2 * counted) << "held " << held << " bytes for " << counted << " queued";
    EXPECT_TRUE(events.EndEvents().empty()) << "within the bound, the connection stays";
#endif
}

// Each connection that has authenticated may send one frame of the largest size; the connection
// must not keep that much memory once the frame has been taken.
TEST(IpcHostileConnector, OneLargeFrameLeavesNoMemoryBehind)
{
#ifndef RD_HEAP_BYTES_KNOWN
    GTEST_SKIP() << "needs a sanitizer's count of heap bytes";
#else
    OneAcceptedPeer link;
    auto& events = link.events;
    auto& peer = link.peer;
    ASSERT_TRUE(link.accepted);
    const auto accepted = link.accepted;
    accepted->SetIPCAuthStatus(CProcessConnector::IPCAuthAuthenticated);
    boost::asio::io_context& io = *rdhelper::CIOService::GetIOService();
    rdtest::DrainService(io);

    // A body that does not parse (its parameter claims more bytes than there are) is dropped.
    std::string frame = rdtest::FromHex("08 00 01 00 00 00 00 04 05 01 01 ff ff ff ff");
    frame.resize(8 + rdhelper::kIpcFrameMaxBodyLength);
    const size_t before = __sanitizer_get_current_allocated_bytes();
    peer.Send(frame);
    ASSERT_TRUE(rdtest::Eventually([&] { return accepted->GetBytesReceived() == frame.size(); }));
    for (int i = 0; i < 3; ++i)
        rdtest::DrainService(io);
    frame = std::string();
    const size_t after = __sanitizer_get_current_allocated_bytes();
    EXPECT_LT(after, before + (4u << 20)) << "kept " << (after - before) << " bytes";
    EXPECT_TRUE(events.EndEvents().empty()) << "the connection stays";
#endif
}

// The reader ends a connection whose frame is above the bound, so the sender does not send one.
TEST(IpcHostileConnector, ACommandAboveTheFrameBoundIsRefusedAndTheConnectionStays)
{
    rdtest::ConnectorRecorder serverEvents;
    rdtest::ConnectorRecorder clientEvents;
    rdhelper::CLocalAcceptServer server(0, serverEvents.Function(), {127, 0, 0, 1}, nullptr);
    const auto client = CTcpProcessConnector::Create(clientEvents.Function());
    ASSERT_TRUE(client->StartClient(server.GetPort(), false, 0x7f000001));
    ASSERT_TRUE(clientEvents.WaitForEvent(CProcessConnector::EventNoError));
    ASSERT_TRUE(rdtest::Eventually([&] { return !server.GetConnections().empty(); }));
    server.GetConnections().at(0)->SetIPCAuthStatus(CProcessConnector::IPCAuthAuthenticated);

    // A body is the type, the count, the parameter's id and length, then its bytes.
    constexpr uint32_t kOverhead = 2 + 5;
    struct Case {
        uint32_t body;
        bool sent;
    } cases[] = {{rdhelper::kIpcFrameMaxBodyLength, true}, {rdhelper::kIpcFrameMaxBodyLength + 1, false}};
    size_t arrived = 0;
    for (const Case& c : cases) {
        BCommand big(8);
        big.SetParamByteString(1, std::string(c.body - kOverhead, 'x'));
        ASSERT_EQ(big.GetSerializedSize(), c.body);
        EXPECT_EQ(client->SendBCommand(big), c.sent) << c.body;
        EXPECT_TRUE(client->SendBCommand(BCommand(9)));
        arrived += c.sent ? 2 : 1;
        ASSERT_TRUE(serverEvents.WaitForCommands(arrived)) << c.body;
        EXPECT_EQ(serverEvents.Commands().back()->GetType(), 9);
    }
    EXPECT_TRUE(serverEvents.EndEvents().empty());
}

// Before authentication

// The largest body announced before a single byte of the handshake: the server ends the connection
// at the header instead of taking the body in, and the peer cannot send most of it.
TEST(IpcHostileBeforeAuthentication, ALargeBodyIsRefusedAtItsHeader)
{
    OneAcceptedPeer link;
    auto& events = link.events;
    auto& peer = link.peer;
    ASSERT_TRUE(link.accepted);
    const auto accepted = link.accepted;

    std::string frame = rdtest::FromHex("08 00 01 00 00 00 00 04");
    ASSERT_EQ(frame.size() + rdhelper::kIpcFrameMaxBodyLength, 8 + (64u << 20)) << "announces the body bound";
    frame.resize(8 + rdhelper::kIpcFrameMaxBodyLength - 1);
    const size_t sent = SendUntilTheEnd(peer, frame);
    EXPECT_LT(sent, frame.size()) << "the server took in all but one byte of the body";
    EXPECT_TRUE(peer.WaitForEnd());
    ASSERT_TRUE(events.WaitForEvent(CProcessConnector::EventReadFailed));
    // At most what the kernel had queued when the connection ended, not the body.
    EXPECT_LT(accepted->GetBytesReceived(), 8u << 20);
}

TEST(IpcHostileBeforeAuthentication, APeerThatHasNotAuthenticatedInTimeIsClosed)
{
    rdplatform::ScopedManualClock clock;
    boost::asio::io_context& io = *rdhelper::CIOService::GetIOService();
    rdtest::ConnectorRecorder events;
    rdhelper::CLocalAcceptServer server(0, events.Function(), {127, 0, 0, 1}, nullptr);
    rdtest::RawSocket silent = rdtest::RawSocket::Connect(server.GetPort());
    ASSERT_TRUE(rdtest::Eventually([&] { return server.GetConnections().size() == 1; }));
    rdtest::RawSocket proven = rdtest::RawSocket::Connect(server.GetPort());
    ASSERT_TRUE(rdtest::Eventually([&] { return server.GetConnections().size() == 2; }));
    server.GetConnections().at(1)->SetIPCAuthStatus(CProcessConnector::IPCAuthAuthenticated);
    rdtest::DrainService(io);

    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        rdhelper::CLocalAcceptServer::kAuthenticationTimeLimit);
    clock.Advance(uint64_t(limit.count()) - 1);
    rdtest::RunDueTimers(io);
    rdtest::DrainService(io);
    EXPECT_TRUE(events.EndEvents().empty()) << "closed before the limit";
    clock.Advance(1);
    rdtest::RunDueTimers(io);
    EXPECT_TRUE(events.WaitForEvent(CProcessConnector::EventReadFailed));
    EXPECT_TRUE(silent.WaitForEnd());

    proven.Send(HostileFrame(BCommand(9)));
    ASSERT_TRUE(events.WaitForCommands(1)) << "the connection that authenticated stays";
    EXPECT_EQ(events.EndEvents(), (std::vector<CProcessConnector::EventFuncError>{CProcessConnector::EventReadFailed}));
}

TEST(IpcHostileBeforeAuthentication, PeersBeyondTheSettingAreClosedAtOnce)
{
    struct Case {
        std::optional<int32_t> setting; // none: no transport settings installed
        uint32_t bound;
    } cases[] = {// One user's share comes first below the default.
                 {std::nullopt, std::min(uint32_t(rdasiolib::AsioSettings::kDefaultMaxConnectionsIPC),
                                         rdhelper::CLocalAcceptServer::kMaxUnauthenticatedPerUser)},
                 {2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? "setting " + std::to_string(*c.setting) : std::string("default"));
        std::optional<ScopedTransportSettings> installed;
        if (c.setting) {
            installed.emplace();
            installed->settings->SetProperty(rdasiolib::AsioSettings::kMaxConnectionsIPC, *c.setting, true,
                                             rdhelper::ChangedByUser);
        }
        rdtest::LogCapture log;
        rdtest::ConnectorRecorder events;
        rdhelper::CLocalAcceptServer server(0, events.Function(), {127, 0, 0, 1}, nullptr);
        std::vector<rdtest::RawSocket> admitted;
        for (uint32_t i = 1; i <= c.bound; ++i) {
            admitted.push_back(rdtest::RawSocket::Connect(server.GetPort()));
            ASSERT_TRUE(rdtest::Eventually([&] { return server.GetConnections().size() == i; })) << i;
        }
        // However many are refused, a few lines tell.
        constexpr int kLines = int(rdhelper::LogRepeatLimiter::kLinesPerWindow);
        for (int i = 0; i < kLines + 3; ++i) {
            rdtest::RawSocket refused = rdtest::RawSocket::Connect(server.GetPort());
            EXPECT_TRUE(refused.WaitForEnd()) << "admitted beyond the bound";
        }
        EXPECT_EQ(server.GetConnections().size(), c.bound);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "as many as allowed; closing"), kLines);

        // One that has authenticated no longer counts.
        server.GetConnections().at(0)->SetIPCAuthStatus(CProcessConnector::IPCAuthAuthenticated);
        admitted.push_back(rdtest::RawSocket::Connect(server.GetPort()));
        EXPECT_TRUE(rdtest::Eventually([&] { return server.GetConnections().size() == c.bound + 1; }));
    }
}

// One user cannot take every place of those waiting for their authentication: the others' processes
// still get theirs.
TEST(IpcHostileBeforeAuthentication, OneUserHoldsOnlyItsShareOfTheWaitingPlaces)
{
    constexpr uint32_t kShare = rdhelper::CLocalAcceptServer::kMaxUnauthenticatedPerUser;
    ScopedTransportSettings installed;
    installed.settings->SetProperty(rdasiolib::AsioSettings::kMaxConnectionsIPC, int32_t(kShare + 4), true,
                                    rdhelper::ChangedByUser);
    rdtest::ConnectorRecorder events;
    rdhelper::CLocalAcceptServer server(0, events.Function(), {127, 0, 0, 1}, nullptr);
    std::vector<rdtest::RawSocket> admitted;
    for (uint32_t i = 1; i <= kShare; ++i) {
        admitted.push_back(rdtest::RawSocket::Connect(server.GetPort()));
        ASSERT_TRUE(rdtest::Eventually([&] { return server.GetConnections().size() == i; })) << i;
    }
    rdtest::RawSocket beyond = rdtest::RawSocket::Connect(server.GetPort());
    EXPECT_TRUE(beyond.WaitForEnd()) << "one user took more than its share";
    EXPECT_EQ(server.GetConnections().size(), kShare);

    if (::geteuid() != 0)
        GTEST_SKIP() << "a connection as another user needs root";
    std::thread([&] {
        if (::syscall(SYS_setresuid, 65534, 65534, 0) != 0)
            return;
        admitted.push_back(rdtest::RawSocket::Connect(server.GetPort()));
        (void)::syscall(SYS_setresuid, 0, 0, 0);
    }).join();
    EXPECT_TRUE(rdtest::Eventually([&] { return server.GetConnections().size() == kShare + 1; }))
        << "another user's process is let in";
}

// Link

// A command that comes before the peer has proved itself waits, as any command does before the
// link is initialised; it runs only if that peer's proof then holds.
TEST(IpcHostileLink, CommandsOfAPeerThatFailsItsProofNeverRun)
{
    struct Case {
        bool rightAnswer;
        size_t run;
    } cases[] = {{false, 0}, {true, 1}};
    for (const Case& c : cases) {
        PlayedService service;
        service.connector->Deliver(BCommand(4, BCommand::ClassSessionControl));
        service.connector->Deliver(service.Answer(c.rightAnswer));
        Settle();
        if (c.rightAnswer) {
            BCommand response = MakeInitIpcResponse(kHostileService, 4242, false);
            response.SetParamU32(InitIpcResponseParam::RunningProcesses, kHostileService | kHostileGui);
            service.connector->Deliver(response);
            Settle();
            ASSERT_EQ(service.link->GetState(), InterProcessBase::Initialized);
        } else {
            ASSERT_EQ(service.link->connectFailures.load(), 1);
        }
        service.link->ProcessQueuedCommands(true);
        Settle();
        EXPECT_EQ(service.link->Received().size(), c.run) << "right answer: " << c.rightAnswer;
    }
}

TEST(IpcHostileLink, AReplayedResponseDoesNotCompleteTheLinkAgain)
{
    PlayedService service;
    int initialised = 0;
    service.link->ConnectOnInitialized([&] { ++initialised; });
    service.connector->Deliver(service.Answer(true));
    Settle();
    service.connector->TakeSent();
    BCommand response = MakeInitIpcResponse(kHostileService, 4242, false);
    response.SetParamU32(InitIpcResponseParam::RunningProcesses, kHostileService | kHostileGui);
    for (int i = 0; i < 3; ++i)
        service.connector->Deliver(response);
    Settle();
    EXPECT_EQ(service.link->GetState(), InterProcessBase::Initialized);
    EXPECT_EQ(initialised, 1);
    EXPECT_EQ(Types(service.connector->TakeSent()), std::vector<uint8_t>{IpcControl::IPCConnected});
}

// Anybody may listen on the service's port while no service runs, and the challenge's constants
// are in every copy of the program: only a service of root or of this user is answered.
TEST(IpcHostileLink, AServiceOfAnotherUserIsNotAnswered)
{
    const uint32_t own = rdhelper::GetCurrentUserID();
    const auto answerTo = [](std::optional<uint32_t> owner) {
        PlayedService service(owner);
        service.connector->Deliver(service.Answer(true));
        Settle();
        return Types(service.connector->TakeSent());
    };
    const std::vector<uint8_t> answered{IpcControl::IPCAuth, IpcControl::InitIPC};
    EXPECT_EQ(answerTo(0), answered) << "root";
    EXPECT_EQ(answerTo(own), answered) << "this user";
    EXPECT_EQ(answerTo(own + 1), std::vector<uint8_t>{}) << "another user";
    EXPECT_EQ(answerTo(std::nullopt), std::vector<uint8_t>{}) << "nobody the kernel can name";

    rdtest::LogCapture log(0);
    PlayedService foreign(own + 1);
    foreign.connector->Deliver(foreign.Answer(true));
    Settle();
    EXPECT_EQ(Logged(log, "the service's end belongs to user " + std::to_string(own + 1)), 1);
    EXPECT_EQ(foreign.link->connectFailures.load(), 1);
    EXPECT_TRUE(foreign.connector->IsClosed());
}

// The same with the kernel's word: the listening end belongs to another user.
TEST(IpcHostileLink, AServiceSocketOfAnotherUserIsNotAnswered)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make sockets of another user";
    constexpr uid_t kNobody = 65534;
    std::optional<rdtest::RawListener> listener;
    {
        SocketsOfUser nobody(kNobody);
        listener.emplace();
    }
    auto link = std::make_shared<TestLink>(kHostileGui);
    auto started = std::async(std::launch::async, [&] { return link->StartCommunication(listener->Port(), false); });
    std::optional<rdtest::RawSocket> accepted;
    {
        SocketsOfUser nobody(kNobody);
        accepted.emplace(listener->Accept());
    }
    const std::optional<BCommand> challenge = ReceiveCommand(*accepted);
    ASSERT_TRUE(challenge);
    IpcDigest digest = IpcAuthAnswer(challenge->GetParam(IpcAuthParam::Challenge),
                                     GetIpcAuthConstant(IpcAuthConstantKind::Service));
    BCommand answer = MakeIpcControl(IpcControl::IPCAuth);
    answer.SetParam(IpcAuthParam::Answer, digest.data(), 16);
    answer.SetParam(IpcAuthParam::Challenge, "0123456789abcdef", 16);
    accepted->Send(HostileFrame(answer));

    EXPECT_FALSE(ReceiveCommand(*accepted)) << "the link answered a service of user " << kNobody;
    accepted.reset();
    listener.reset(); // so that a link that went on gives up soon
    EXPECT_FALSE(started.get());
    EXPECT_EQ(link->connectFailures.load(), 1);
    link->StopCommunication(DisconnectReason::UserEnd);
    Settle();
}

// The service is not there yet and the link retries: a stop meanwhile ends the waiting start.
TEST(IpcHostileLink, AStopWhileTheStartWaitsEndsTheStart)
{
    rdtest::LogCapture log(0);
    rdplatform::ScopedManualClock clock; // the retries never come
    rdtest::RawListener refusing(false);
    auto link = std::make_shared<TestLink>(kHostileGui);
    std::atomic<int> result{-1};
    std::thread starting([&] { result = link->StartCommunication(refusing.Port(), true) ? 1 : 0; });
    ASSERT_TRUE(rdtest::Eventually([&] {
        return Logged(log, "Local TCP connection failed") == 1 && link->GetState() == InterProcessBase::Idle;
    }));
    link->StopCommunication(DisconnectReason::UserEnd);
    const bool ended = rdtest::Eventually([&] { return result.load() >= 0; }, std::chrono::seconds(10));
    if (!ended)
        link->EndStart();
    starting.join();
    EXPECT_TRUE(ended) << "the start waited for ever";
    EXPECT_EQ(result.load(), 0);

    // A stop that no start waits for does not end the next start at once.
    link->StopCommunication(DisconnectReason::UserEnd);
    rdtest::RawListener listening;
    result = -1;
    std::thread again([&] { result = link->StartCommunication(listening.Port(), false) ? 1 : 0; });
    rdtest::RawSocket accepted = listening.Accept();
    EXPECT_TRUE(ReceiveCommand(accepted)) << "the challenge";
    EXPECT_EQ(result.load(), -1) << "still starting";
    link->EndStart();
    again.join();
    link->StopCommunication(DisconnectReason::UserEnd);
    Settle();
}

// A retry whose connect cannot start reports no event; it must count as a failed attempt.
TEST(IpcHostileLink, ARetryWithoutADescriptorLeftEndsTheStart)
{
    rdtest::LogCapture log(0);
    rdplatform::ScopedManualClock clock;
    boost::asio::io_context& io = *rdhelper::CIOService::GetIOService();
    rdtest::RawListener refusing(false);
    auto link = std::make_shared<TestLink>(kHostileGui);
    link->SetMaxRetries(1);
    // The starting thread ends only once the descriptors are back: the sanitizer's first check of
    // a dynamic type (as at a thread's end) needs a pipe.
    std::atomic<int> result{-1};
    std::atomic<bool> release{false};
    std::thread starting([&] {
        result = link->StartCommunication(refusing.Port(), true) ? 1 : 0;
        rdtest::Eventually([&] { return release.load(); });
    });
    ASSERT_TRUE(rdtest::Eventually([&] {
        return Logged(log, "Local TCP connection failed") == 1 && link->GetState() == InterProcessBase::Idle;
    }));
    rdtest::DrainService(io); // the retry is armed
    rdtest::RunDueTimers(io); // once before the shortage, for the same reason

    bool ended = false;
    {
        rdtest::DescriptorShortage shortage(refusing.Get());
        clock.Advance(InterProcessBase::kRetryDelayMilliseconds);
        rdtest::RunDueTimers(io);
        ended = rdtest::Eventually([&] { return result.load() >= 0; }, std::chrono::seconds(10));
    }
    if (!ended)
        link->EndStart();
    release = true;
    starting.join();
    EXPECT_TRUE(ended) << "the start waited for ever";
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(Logged(log, "async_connect failed"), 1);
    link->StopCommunication(DisconnectReason::UserEnd);
    Settle();
}
