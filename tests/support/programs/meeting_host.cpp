// The meeting router of one meeting as a program of its own, for end-to-end tests with meeting_peer:
//   meeting_host --port-file PATH --record PATH [--log-level L] [--store-bytes N] [--part-bytes N]
// It accepts TCP carriers on 127.0.0.1 (a port the system picks, written to PATH), makes each one a
// remote session of its own, and hands the sessions' meeting-control commands and data-stream
// packets to one meeting control with the base participant routers and an in-memory cache store
// (N bytes per stream, 16 MiB unless told; read back in parts of --part-bytes). A session that ends
// is reported to the meeting control as the pseudo router reports it (type 19). The record gets a
// line for each join, each disconnect the meeting router asks for with its reason, each removal
// that the end of a session makes, each participant's queue high-water mark and discarded bytes
// when it goes, and on SIGUSR1 the sizes of the meeting's tables; at the end the same for those
// still there and the program's peak resident memory. With --log-level the product's log is
// written beside the record. It runs until SIGTERM or SIGINT and then exits with 0.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/CParticipant.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "network/IRemoteSender.h"
#include "network/MeetingControl.h"
#include "network/MeetingFactories.h"
#include "network/ParticipantRouter.h"
#include "support/MeetingPeerWire.h"
#include "support/MemoryCacheStore.h"
#include "support/PeerProgram.h"
#include "transport/CAcceptServer.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/RemoteSession.h"
#include "transport/RemoteSessionManager.h"

#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using rdasiolib::CMeetingControl;
using rdtest::meetingwire::LineRecord;
using rdtest::meetingwire::Text;

struct Options {
    std::string portFile;
    std::string record;
    std::optional<int> logLevel;
    uint32_t storeBytes = 16u << 20;
    uint32_t partBytes = 65536;
};

std::optional<Options> Parse(const std::vector<std::string>& arguments)
{
    Options options;
    for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
        const std::string& name = arguments[i];
        const std::string& value = arguments[i + 1];
        try {
            if (name == "--port-file")
                options.portFile = value;
            else if (name == "--record")
                options.record = value;
            else if (name == "--log-level")
                options.logLevel = std::stoi(value);
            else if (name == "--store-bytes")
                options.storeBytes = uint32_t(std::stoul(value));
            else if (name == "--part-bytes")
                options.partBytes = uint32_t(std::stoul(value));
            else
                return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (arguments.size() % 2 != 0 || options.portFile.empty() || options.record.empty())
        return std::nullopt;
    return options;
}

class HostControl : public CMeetingControl {
public:
    HostControl(const std::shared_ptr<rdtest::MemoryCacheStore>& store)
        : CMeetingControl(0, 1, store, store, std::make_shared<rdasiolib::ParticipantRouterFactory>(),
                          std::make_shared<rdasiolib::CPriorizedCommandFactory>(), 1)
    {
    }
    std::wstring GetConnectionDescription(const SenderPtr&) override { return L"TCP 127.0.0.1"; }

    // Participants, streams and subscriptions (counted in the participants' lists).
    std::string Tables() const
    {
        std::size_t subscriptions = 0;
        const auto participants = GetParticipants();
        for (const RouterPtr& participant : participants)
            subscriptions += participant->GetSubscriptionCount();
        return "participants=" + std::to_string(participants.size()) +
               " streams=" + std::to_string(GetStreamIds().size()) + " subscriptions=" + std::to_string(subscriptions);
    }
};

// The sender over a participant's session, which writes every disconnect the meeting router asks for.
class HostSender : public rdasiolib::RemoteSessionSender {
public:
    HostSender(const std::shared_ptr<rdasiolib::RemoteSession>& session, LineRecord& record)
        : RemoteSessionSender(session), m_Record(record)
    {
    }
    void Disconnect(uint32_t reason) override
    {
        m_Record.Write("disconnect participant=" + Participant() + " reason=" + std::to_string(reason));
        RemoteSessionSender::Disconnect(reason);
    }
    void SetParticipant(const std::string& text)
    {
        std::lock_guard<std::mutex> held(m_Lock);
        m_Participant = text;
    }
    std::string Participant() const
    {
        std::lock_guard<std::mutex> held(m_Lock);
        return m_Participant;
    }

private:
    LineRecord& m_Record;
    mutable std::mutex m_Lock;
    std::string m_Participant = "none";
};

struct Host {
    LineRecord& record;
    std::shared_ptr<HostControl> control;

    static std::string QueueLine(const CMeetingControl::RouterPtr& router)
    {
        return "queue participant=" + Text(router->GetId()) + " highwater=" + std::to_string(router->GetQueueHighWater()) +
               " discarded=" + std::to_string(router->GetDiscardedBytes());
    }
};

// One participant's session: its meeting commands and packets go to the meeting control, its end
// is reported there as type 19. Runs on the session's strand.
class HostHandler : public rdasiolib::IProcessCommandHandler {
public:
    HostHandler(rdasiolib::RemoteSession& session, const std::shared_ptr<Host>& host)
        : IProcessCommandHandler(session), m_Host(host)
    {
    }

    void CmdMeetingControl(const CCommand& command, CarrierType, const Ack&) override
    {
        const std::shared_ptr<Host> host = m_Host.lock();
        if (!host)
            return;
        host->control->CmdMeetingControl(command, Sender(), nullptr, false, {}, {});
        if (!m_Router)
            if ((m_Router = host->control->FindParticipantBySender(m_Sender))) {
                m_Sender->SetParticipant(Text(m_Router->GetId()));
                host->record.Write("join participant=" + Text(m_Router->GetId()) +
                                   " roles=" + std::to_string(m_Router->GetRoles()) +
                                   " session=" + std::to_string(m_Sender->GetRemoteSessionId()));
            }
    }
    void CmdDataStream(const CCommand& command) override
    {
        if (const std::shared_ptr<Host> host = m_Host.lock())
            host->control->CmdDataStream(command, Sender(), false, {}, {});
    }
    void RemoteSessionEnded(const std::shared_ptr<rdasiolib::Carrier>&, bool) override
    {
        const std::shared_ptr<Host> host = m_Host.lock();
        if (!host || !m_Sender || m_Ended)
            return;
        m_Ended = true;
        const bool present = m_Router && host->control->FindParticipant(m_Router->GetId()) == m_Router;
        const rdhelper::BCommand gone(CMeetingControl::MeetingPRRemovePartner, rdhelper::BCommand::ClassMeeting);
        host->control->CmdMeetingControl(CMeetingControl::ToMeetingControlCCommand(gone), m_Sender, nullptr, false, {},
                                         {});
        if (!m_Router)
            return;
        if (present && host->control->FindParticipant(m_Router->GetId()) != m_Router)
            host->record.Write("removal participant=" + Text(m_Router->GetId()) + " reason=0");
        host->record.Write(Host::QueueLine(m_Router));
        m_Router.reset();
    }

private:
    const std::shared_ptr<HostSender>& Sender()
    {
        if (!m_Sender)
            if (const std::shared_ptr<Host> host = m_Host.lock())
                m_Sender = std::make_shared<HostSender>(GetRemoteSession().shared_from_this(), host->record);
        return m_Sender;
    }

    const std::weak_ptr<Host> m_Host;
    std::shared_ptr<HostSender> m_Sender;
    CMeetingControl::RouterPtr m_Router;
    bool m_Ended = false;
};

// A free port on 127.0.0.1: the accept server takes a port given to it.
uint16_t FreeLoopbackPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (probe >= 0)
        ::close(probe);
    return port;
}

template <class Work>
void OnIOService(Work work)
{
    std::promise<void> done;
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

int Run(const Options& options, const sigset_t& signals)
{
    LineRecord record(options.record);
    if (options.logLevel) {
        const std::string folder = (std::filesystem::path(options.record).parent_path() / "host-log").string();
        for (const char* name : {"RONDELMARK_ROOT", "RONDELMARK_SYSTEM_ROOT", "XDG_STATE_HOME", "TMPDIR"})
            setenv(name, folder.c_str(), 1);
        rdhelper::CLogging& logging = rdhelper::CLogging::Instance();
        logging.SetLogLevel(*options.logLevel);
        logging.SetState(true);
        record.Write("log " + rdhelper::WStringToUtf8(logging.GetLogFilePath()));
    }
    const auto store = std::make_shared<rdtest::MemoryCacheStore>(options.partBytes, options.storeBytes);
    const auto host = std::shared_ptr<Host>(new Host{record, std::make_shared<HostControl>(store)});

    rdasiolib::RemoteSessionHandlerFactories factories;
    factories.processCommandHandler = [weak = std::weak_ptr<Host>(host)](rdasiolib::RemoteSession& session) {
        return std::make_unique<HostHandler>(session, weak.lock());
    };
    factories.carrierProducerContainer = [](rdasiolib::RemoteSession&) { return nullptr; };
    std::shared_ptr<rdasiolib::CAcceptServer> server;
    uint16_t port = 0;
    for (int attempt = 0; !server && attempt < 20; ++attempt) {
        port = FreeLoopbackPort();
        try {
            server = rdasiolib::CAcceptServer::CreateAcceptServer("127.0.0.1", port, factories, 5938);
        } catch (const std::exception&) {
        }
    }
    if (!server) {
        std::fputs("meeting_host: cannot listen\n", stderr);
        return 1;
    }
    record.Write("listening port=" + std::to_string(port));
    rdtest::WritePortFile(options.portFile, port);

    for (;;) {
        int signal = 0;
        sigwait(&signals, &signal);
        if (signal != SIGUSR1)
            break;
        record.Write("tables " + host->control->Tables());
    }

    record.Write("stopping " + host->control->Tables());
    rdasiolib::CAcceptServer::StopAcceptServer(server);
    server.reset();
    for (const auto& participant : host->control->GetParticipants())
        record.Write(Host::QueueLine(participant));
    // The sessions end first, so that no command reaches the meeting control once it goes.
    rdasiolib::RemoteSessionManager::ClearAllRemoteSessions();
    OnIOService([&] {
        for (const auto& participant : host->control->GetParticipants())
            host->control->RemoveParticipant(participant, false, CMeetingControl::ReasonConnectionLost, false);
    });
    std::weak_ptr<HostControl> control = host->control;
    OnIOService([&] { host->control.reset(); });
    // Posted completions may hold the control a moment longer.
    for (int i = 0; i < 100 && !control.expired(); ++i)
        OnIOService([] {});
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    record.Write("peak_rss_kib=" + std::to_string(usage.ru_maxrss));
    record.Write("stopped");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const sigset_t signals = rdtest::meetingwire::BlockProgramSignals();

    const std::optional<Options> options = Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::fputs("usage: meeting_host --port-file PATH --record PATH [--log-level L] [--store-bytes N]"
                   " [--part-bytes N]\n",
                   stderr);
        return 2;
    }
    int status = 0;
    try {
        status = Run(*options, signals);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "meeting_host: %s\n", e.what());
        status = 1;
    }
    rdhelper::CIOService::DestroyOnce();
    return status;
}
