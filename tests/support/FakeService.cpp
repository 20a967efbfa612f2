#include "support/FakeService.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "ipc/CLocalAcceptServer.h"
#include "ipc/CTcpProcessConnector.h"
#include "ipc/InterProcessBase.h"
#include "ipc/IpcHandshake.h"
#include "ipc/IpcServiceHandshake.h"
#include "ipc/UserIdentity.h"
#include "platform/ProcessIdentity.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

namespace rdtest {

namespace {

using rdhelper::BCommand;
using rdhelper::CProcessConnector;
using rdhelper::CTcpProcessConnector;
using namespace rdinterprocessbase;

// The service's own bit, both in a command's destination mask and in the mask of running
// processes.
constexpr uint32_t kServiceType = 1;
constexpr uint8_t kParamDestination = 253;

// Takes the whole text or nothing. Base 0 reads the prefix, so "0x10" is 16 and "010" is 8; "12a"
// is refused because only 2 of its 3 characters were used. Empty text makes stoul throw, which
// also ends as none, and 4294967296 is past the 32-bit limit.
std::optional<uint32_t> ParseNumber(const std::string& text)
{
    try {
        std::size_t used = 0;
        const unsigned long value = std::stoul(text, &used, 0);
        if (used == text.size() && value <= 0xffffffffUL)
            return static_cast<uint32_t>(value);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// " value=<number>:<value>" or " text=<number>:<text>" of a usage value sent to the service.
std::string UsageValueText(const BCommand& command)
{
    const std::string number = std::to_string(command.GetParamU32(InterProcessBase::ParamValueId).value);
    // The parameter's length tells whether the number is there, so a value of 0 is still written
    // as a value and not taken for text.
    if (const auto value = command.GetParamInt64(InterProcessBase::ParamValue); value.length != 0)
        return " value=" + number + ":" + std::to_string(value.value);
    return " text=" + number + ":" + rdhelper::WStringToUtf8(command.GetParamString(InterProcessBase::ParamText).value);
}

} // namespace

// Strict: an unknown name, a missing value or one out of range makes the whole result none.
// "--port 70000", for example, fails its branch's condition and falls through to the last else.
std::optional<FakeServiceOptions> FakeServiceOptions::Parse(const std::vector<std::string>& arguments)
{
    FakeServiceOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        std::optional<uint32_t> number;
        // The next argument is tried as a number whatever the name is; only a branch that uses it
        // moves i past it.
        if (hasValue)
            number = ParseNumber(arguments[i + 1]);
        if (name == "--wrong-digest") {
            options.wrongDigest = true;
        } else if (name == "--no-answer") {
            options.noAnswer = true;
        } else if (name == "--port" && number && *number <= 0xffff) {
            options.port = static_cast<uint16_t>(*number);
            ++i;
        } else if (name == "--disconnect" && number) {
            options.disconnectReason = *number;
            ++i;
        } else if (name == "--running" && number) {
            options.runningProcesses = *number;
            ++i;
        } else if (name == "--record" && hasValue) {
            options.recordPath = arguments[++i];
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Writes what Parse reads back. A port of 0 is left out, whereas a disconnect reason or process
// mask of 0 is written, because those two are optionals tested for presence.
std::vector<std::string> FakeServiceOptions::ToArguments() const
{
    std::vector<std::string> arguments;
    if (port)
        arguments.insert(arguments.end(), {"--port", std::to_string(port)});
    if (wrongDigest)
        arguments.push_back("--wrong-digest");
    if (noAnswer)
        arguments.push_back("--no-answer");
    if (disconnectReason)
        arguments.insert(arguments.end(), {"--disconnect", std::to_string(*disconnectReason)});
    if (runningProcesses)
        arguments.insert(arguments.end(), {"--running", std::to_string(*runningProcesses)});
    if (!recordPath.empty())
        arguments.insert(arguments.end(), {"--record", recordPath});
    return arguments;
}

// Owned through a shared_ptr, so that the server's callbacks can hold it weakly and do nothing
// once it is gone.
struct FakeService::Impl : std::enable_shared_from_this<Impl> {
    struct Peer {
        // Weak, so an entry in the map does not keep a connection alive.
        std::weak_ptr<CTcpProcessConnector> connector;
        std::optional<uint32_t> uid; // the kernel's word; none: the peer cannot be vouched for
        std::unique_ptr<IpcServiceHandshake> handshake;
        // Set once InitIPC was accepted. Until then the process receives no forwarded commands and
        // is missing from the mask of running processes.
        bool accepted = false;
    };

    explicit Impl(const FakeServiceOptions& o) : options(o)
    {
        if (!options.recordPath.empty()) {
            // Opened for appending, so several services run one after the other can add to the
            // same file.
            record = std::fopen(options.recordPath.c_str(), "a");
            if (!record)
                throw std::runtime_error("FakeService: cannot open the record file");
        }
    }
    ~Impl()
    {
        if (record)
            std::fclose(record);
    }

    void Start()
    {
        // This cannot move into the constructor: weak_from_this gives an empty pointer until a
        // shared_ptr owns the object, and then no callback would ever reach it.
        std::weak_ptr<Impl> weak = weak_from_this();
        server = std::make_unique<rdhelper::CLocalAcceptServer>(
            options.port,
            [weak](const std::weak_ptr<CProcessConnector>& connector, CProcessConnector::EventFuncError event) {
                if (const auto self = weak.lock())
                    self->OnEvent(connector.lock(), event);
            },
            std::array<uint8_t, 4>{127, 0, 0, 1},
            [weak](const std::shared_ptr<CTcpProcessConnector>& connector) {
                if (const auto self = weak.lock())
                    self->OnAccepted(connector);
            });
    }

    void Record(const std::string& line)
    {
        // A mutex of its own, under which nothing else is locked, so lines can be recorded with or
        // without the peers' lock held.
        std::lock_guard lock(recordMutex);
        if (!record)
            return;
        std::fputs((line + "\n").c_str(), record);
        // Flushed line by line, so another process can follow the file while the service runs.
        std::fflush(record);
    }

    void OnAccepted(const std::shared_ptr<CTcpProcessConnector>& connector)
    {
        Peer peer;
        peer.connector = connector;
        peer.uid = connector->GetVerifiedUserID();
        // The 0 only fills the argument for a peer without a verified user; Receive closes such a
        // peer before its handshake is used.
        peer.handshake = std::make_unique<IpcServiceHandshake>(peer.uid.value_or(0), connector->GetVerifiedProcessID());
        std::lock_guard lock(peersMutex);
        peers[connector.get()] = std::move(peer);
    }

    void OnEvent(const std::shared_ptr<CProcessConnector>& connector, CProcessConnector::EventFuncError event)
    {
        if (!connector)
            return;
        if (event == CProcessConnector::EventNoError) {
            // One event may stand for several commands, so all that are queued are read. If
            // Receive closes the connection midway, the rest find no peer and are dropped.
            while (const std::shared_ptr<BCommand> command = connector->ReadBCommand())
                Receive(connector, *command);
            return;
        }
        // An event other than EventNoError is taken as the end of the connection.
        Record("closed event=" + std::to_string(event));
        Forget(connector);
    }

    void Forget(const std::shared_ptr<CProcessConnector>& connector)
    {
        if (server)
            server->RemoveConnection(connector);
        std::lock_guard lock(peersMutex);
        peers.erase(connector.get());
    }

    void Close(const std::shared_ptr<CProcessConnector>& connector)
    {
        Record("close");
        connector->Close(CProcessConnector::EventNoError);
        Forget(connector);
    }
    // Ends the connection once what was sent on it has been written.
    void End(const std::shared_ptr<CProcessConnector>& connector)
    {
        Record("end");
        // Unlike Close, this leaves the peer in the map; it goes when the connection's closing
        // event reaches OnEvent.
        connector->Stop();
    }

    void Send(const std::shared_ptr<CProcessConnector>& connector, const std::vector<BCommand>& commands)
    {
        for (const BCommand& command : commands)
            connector->SendBCommand(command);
    }

    void Receive(const std::shared_ptr<CProcessConnector>& connector, BCommand& command)
    {
        // Held while `peer` is in use, because Forget could erase the entry from another thread.
        // It is passed on to the helpers, which release it when they no longer need it.
        std::unique_lock lock(peersMutex);
        const auto found = peers.find(connector.get());
        if (found == peers.end())
            return;
        Peer& peer = found->second;
        if (!peer.uid) {
            // Close leads to Forget, which locks peersMutex; still holding it here would deadlock.
            lock.unlock();
            Record("unverified peer");
            Close(connector);
            return;
        }
        if (!peer.handshake->IsAuthenticated()) {
            ReceiveBeforeAuthentication(connector, peer, command, lock);
            return;
        }
        // The sender is who the connection says, whatever the command claims.
        peer.handshake->StampSender(command);
        const uint8_t commandClass = command.GetParamU8(BCommand::ParamCommandClass).value;
        std::string line = "recv CC=" + std::to_string(commandClass) + " CT=" + std::to_string(command.GetType());
        if (commandClass == BCommand::ClassIpcControl && command.GetType() == IpcControl::DisconnectIPC) {
            line += " reason=" + std::to_string(command.GetParamU32(DisconnectIpcParam::Reason).value);
            line += " name=" + rdhelper::WStringToUtf8(command.GetParamString(DisconnectIpcParam::ReasonName).value);
        }
        if (commandClass == BCommand::ClassIpcControl &&
            command.GetType() == InterProcessBase::ControlSendValueToService)
            line += UsageValueText(command);
        Record(line);
        const uint32_t mask = command.GetParamU32(kParamDestination).value;
        if (commandClass == BCommand::ClassIpcControl && command.GetType() == IpcControl::InitIPC) {
            ReceiveInitIpc(connector, peer, command, lock);
            return;
        }
        // A disconnect is for the service only if the mask has its bit: masks 1 and 3 close the
        // connection and nothing is forwarded, while mask 2 passes on to Forward.
        if (commandClass == BCommand::ClassIpcControl && command.GetType() == IpcControl::DisconnectIPC &&
            (mask & kServiceType)) {
            lock.unlock();
            Close(connector);
            return;
        }
        Forward(peer, command, mask);
    }

    void ReceiveBeforeAuthentication(const std::shared_ptr<CProcessConnector>& connector, Peer& peer,
                                     const BCommand& command, std::unique_lock<std::mutex>& lock)
    {
        // The command is dropped before the handshake sees it, so the status stays at
        // AuthNotStarted and each later command is ignored too. The client is left waiting on an
        // open connection.
        if (options.noAnswer && peer.handshake->GetAuthStatus() == IpcServiceHandshake::AuthNotStarted) {
            Record("challenge ignored");
            return;
        }
        IpcServiceHandshake::Outcome outcome = peer.handshake->ReceiveBeforeAuthentication(command);
        connector->SetIPCAuthStatus(peer.handshake->GetAuthStatus());
        lock.unlock();
        // Flips the lowest bit of the answer's first byte, 0x40 becoming 0x41 for example. The
        // length stays right, so only a comparison of the content can notice it. Replies without
        // an answer go out unchanged.
        if (options.wrongDigest)
            for (BCommand& reply : outcome.send)
                if (const auto answer = reply.GetParam(IpcAuthParam::Answer); answer.length) {
                    std::vector<uint8_t> bytes(answer.begin(), answer.end());
                    bytes[0] ^= 1;
                    reply.SetParam(IpcAuthParam::Answer, bytes.data(), static_cast<int32_t>(bytes.size()));
                }
        Send(connector, outcome.send);
        Record(peer.handshake->IsAuthenticated() ? "authenticated" : "auth step");
        // Ended after the replies were handed over, so the client still gets them.
        if (outcome.close)
            End(connector);
    }

    void ReceiveInitIpc(const std::shared_ptr<CProcessConnector>& connector, Peer& peer, const BCommand& command,
                        std::unique_lock<std::mutex>& lock)
    {
        IpcServiceHandshake::Outcome outcome = peer.handshake->ReceiveInitIpc(command);
        // The handshake itself has succeeded here; the option turns it into a refusal by adding a
        // disconnect command behind what the handshake wants sent. `close` stays as the handshake
        // set it.
        if (outcome.accepted && options.disconnectReason) {
            outcome.accepted = false;
            outcome.send.push_back(MakeDisconnectIpc(*options.disconnectReason, kServiceType, true));
        }
        if (!outcome.accepted) {
            lock.unlock();
            Record("refused");
            Send(connector, outcome.send);
            if (outcome.close)
                End(connector);
            return;
        }
        // Has to come before ProcessesOfUser, which counts accepted peers only: a first process of
        // type 2 is then told 3, itself and the service.
        peer.accepted = true;
        const uint32_t type = peer.handshake->GetProcessType();
        connector->SetProcessType(type);
        connector->SetProcessID(peer.handshake->GetProcessId());
        // The user ID serves as the session ID. It is present, as Receive turned away peers
        // without one.
        connector->SetSessionID(static_cast<int32_t>(*peer.uid));
        BCommand response = MakeInitIpcResponse(kServiceType, static_cast<uint32_t>(rdplatform::CurrentProcessId()),
                                                rdhelper::IsCurrentUserRootUser());
        response.SetParamU32(InitIpcResponseParam::RunningProcesses,
                             options.runningProcesses.value_or(ProcessesOfUser(*peer.uid)));
        if (type == 2)
            response.SetParamU8(InitIpcResponseParam::SessionFlag, 0);
        // The user's other processes are sent the InitIPC under the lock Forward needs; the
        // newcomer's response follows once the lock is released.
        Forward(peer, command, command.GetParamU32(kParamDestination).value);
        lock.unlock();
        connector->SendBCommand(response);
        Record("accepted type=" + std::to_string(type));
    }

    // Under the peers' lock.
    uint32_t ProcessesOfUser(uint32_t uid) const
    {
        uint32_t mask = kServiceType;
        // With accepted peers of types 2 and 4 the result is 1 | 2 | 4 = 7. A peer without a user
        // ID never compares equal, and two processes of one type set the same bit once.
        for (const auto& [key, peer] : peers)
            if (peer.accepted && peer.uid == uid)
                mask |= peer.handshake->GetProcessType();
        return mask;
    }

    // Under the peers' lock: to the accepted processes of the sender's user that the mask names.
    void Forward(const Peer& sender, const BCommand& command, uint32_t mask)
    {
        int forwarded = 0;
        for (const auto& [key, peer] : peers) {
            // The sender is recognised by its address, which works because both refer to the entry
            // in the map itself.
            if (&peer == &sender || !peer.accepted || peer.uid != sender.uid)
                continue;
            // The service's bit is masked out, so mask 3 reaches processes of type 2 only and mask
            // 1 reaches none.
            if ((peer.handshake->GetProcessType() & mask & ~kServiceType) == 0)
                continue;
            if (const auto connector = peer.connector.lock()) {
                connector->SendBCommand(command);
                ++forwarded;
            }
        }
        // Recorded even when nobody was there to receive it ("to 0"), but not for a command meant
        // for the service alone.
        if (mask & ~kServiceType)
            Record("forwarded CT=" + std::to_string(command.GetType()) + " to " + std::to_string(forwarded));
    }

    FakeServiceOptions options;
    std::unique_ptr<rdhelper::CLocalAcceptServer> server;
    std::mutex peersMutex;
    // Keyed by the connection's address, which is only compared and never followed; Forget removes
    // the entry.
    std::map<const CProcessConnector*, Peer> peers;
    std::mutex recordMutex;
    std::FILE* record = nullptr;
};

FakeService::FakeService(const FakeServiceOptions& options) : m_impl(std::make_shared<Impl>(options))
{
    m_impl->Start();
}

FakeService::~FakeService()
{
    Stop();
}

uint16_t FakeService::GetPort() const
{
    return m_impl->server ? m_impl->server->GetPort() : 0;
}

// The server object is kept, so the destructor goes through the same steps again after an explicit
// Stop, and GetPort still asks it.
void FakeService::Stop()
{
    if (!m_impl->server)
        return;
    m_impl->server->Stop();
    for (const auto& connector : m_impl->server->GetConnections())
        connector->Close(CProcessConnector::EventNoError);
}

} // namespace rdtest
