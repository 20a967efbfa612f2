// One meeting participant as a program of its own, against meeting_host:
//   meeting_peer --port P --record PATH --participant N [--roles R] [--stream STREAM]...
//                [--wait-participants K] [--stop-reading-after N] [--forge ITEMS] [--schedule STEPS]
// It connects a TCP carrier to 127.0.0.1:P and joins the meeting as participant N (session number
// kMeeting) with the role word R. Once K other participants are known it registers each --stream,
// STREAM being cached:priority:auto-subscribe:count:bytes:rate (rate in packets per second, 0 as
// fast as the socket takes them), and sends that many numbered packets of that many bytes on each,
// the streams side by side. Every packet it receives is checked per stream: in order (the first
// one received starts the count), none repeated or missing, its CRC-32 unchanged. With
// --stop-reading-after it stops reading its socket after that many packets. With --forge, once it
// knows a stream, it plays the comma-separated forged commands: act-as:N (a registration naming
// participant N), close (of the stream), unsubscribe:N (of participant N from it), remove:N,
// organizer (a role change making itself an organizer), packets (three on the stream's ID),
// relay:N (a relay to all naming N as its source) and leave-end (its removal asking to end the
// meeting). --schedule takes comma-separated ms:stream:on|off steps: that many milliseconds after
// its join it subscribes itself to the stream or unsubscribes. SIGUSR1 has it remove itself from
// the meeting. The record gets a line for every
// meeting command received, a progress line of the packet counts every 100 ms, the send counts,
// and at the end one summary per stream. It runs until SIGTERM or SIGINT and then exits with 0.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/CParticipant.h"
#include "core/LittleEndian.h"
#include "support/MeetingPeerWire.h"
#include "transport/AsioLibError.h"
#include "transport/CommandStreamParser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
namespace wire = rdtest::meetingwire;

constexpr uint8_t kRegister = 1;
constexpr uint8_t kClose = 2;
constexpr uint8_t kSubscribe = 3;
constexpr uint8_t kJoin = 4;
constexpr uint8_t kRemove = 5;
constexpr uint8_t kChangeRole = 8;
constexpr uint8_t kEndSession = 9;
// A type the meeting control does not know, so it relays it.
constexpr uint8_t kRelayed = 60;

struct StreamPlan {
    bool cached = false;
    uint32_t priority = 0;
    bool autoSubscribe = false;
    uint32_t count = 0;
    uint32_t bytes = 0;
    uint32_t rate = 0;
};

struct ScheduleStep {
    uint32_t afterMs = 0;
    uint32_t streamId = 0;
    bool on = false;
};

struct Options {
    uint16_t port = 0;
    std::string record;
    int32_t participant = 0;
    uint32_t roles = rdhelper::CParticipant::RoleSpectator;
    std::vector<StreamPlan> streams;
    uint32_t waitParticipants = 0;
    std::optional<uint64_t> stopReadingAfter;
    std::vector<std::string> forged;
    std::vector<ScheduleStep> schedule;
};

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

std::optional<Options> Parse(const std::vector<std::string>& arguments)
{
    Options options;
    if (arguments.size() % 2 != 0)
        return std::nullopt;
    try {
        for (std::size_t i = 0; i < arguments.size(); i += 2) {
            const std::string& name = arguments[i];
            const std::string& value = arguments[i + 1];
            if (name == "--port") {
                options.port = uint16_t(std::stoul(value));
            } else if (name == "--record") {
                options.record = value;
            } else if (name == "--participant") {
                options.participant = std::stoi(value);
            } else if (name == "--roles") {
                options.roles = uint32_t(std::stoul(value));
            } else if (name == "--wait-participants") {
                options.waitParticipants = uint32_t(std::stoul(value));
            } else if (name == "--stop-reading-after") {
                options.stopReadingAfter = std::stoull(value);
            } else if (name == "--forge") {
                options.forged = Split(value, ',');
            } else if (name == "--schedule") {
                for (const std::string& step : Split(value, ',')) {
                    const std::vector<std::string> fields = Split(step, ':');
                    if (fields.size() != 3 || (fields[2] != "on" && fields[2] != "off"))
                        return std::nullopt;
                    options.schedule.push_back(
                        {uint32_t(std::stoul(fields[0])), uint32_t(std::stoul(fields[1])), fields[2] == "on"});
                }
            } else if (name == "--stream") {
                const std::vector<std::string> fields = Split(value, ':');
                if (fields.size() != 6)
                    return std::nullopt;
                StreamPlan plan;
                plan.cached = fields[0] == "1";
                plan.priority = uint32_t(std::stoul(fields[1]));
                plan.autoSubscribe = fields[2] == "1";
                plan.count = uint32_t(std::stoul(fields[3]));
                plan.bytes = uint32_t(std::stoul(fields[4]));
                plan.rate = uint32_t(std::stoul(fields[5]));
                options.streams.push_back(plan);
            } else {
                return std::nullopt;
            }
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!options.port || options.record.empty() || options.participant <= 0)
        return std::nullopt;
    return options;
}

// What the packets of one stream looked like on arrival.
struct StreamCheck {
    bool started = false;
    uint32_t first = 0;
    uint32_t next = 0;
    uint64_t received = 0;
    uint64_t bytes = 0;
    uint64_t missing = 0;
    uint64_t repeated = 0;
    uint64_t changed = 0;

    void Take(const wire::ReceivedPacket& packet, uint32_t length)
    {
        ++received;
        bytes += length;
        changed += !packet.intact;
        if (!started) {
            started = true;
            first = packet.number;
            next = packet.number + 1;
        } else if (packet.number == next) {
            ++next;
        } else if (packet.number < next) {
            ++repeated;
        } else {
            missing += packet.number - next;
            next = packet.number + 1;
        }
    }
};

class Peer {
public:
    Peer(const Options& options, wire::LineRecord& record)
        : m_Options(options), m_Record(record), m_Id(wire::Participant(options.participant))
    {
    }

    bool Connect()
    {
        m_Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_Options.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_Socket < 0 || ::connect(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            m_Record.Write("failed to connect");
            return false;
        }
        const int on = 1;
        ::setsockopt(m_Socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_Record.Write("connected");
        m_Reader = std::thread([this] { Read(); });
        m_Sender = std::thread([this] { Play(); });
        return true;
    }

    // Ends the threads and writes the summaries.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> held(m_Lock);
            m_Stop = true;
        }
        m_Changed.notify_all();
        if (m_Socket >= 0)
            ::shutdown(m_Socket, SHUT_RDWR);
        if (m_Sender.joinable())
            m_Sender.join();
        if (m_Reader.joinable())
            m_Reader.join();
        std::lock_guard<std::mutex> held(m_Lock);
        for (const auto& [id, check] : m_Checks)
            m_Record.Write("summary stream=" + std::to_string(id) + " first=" + std::to_string(check.first) +
                           " next=" + std::to_string(check.next) + " received=" + std::to_string(check.received) +
                           " bytes=" + std::to_string(check.bytes) + " missing=" + std::to_string(check.missing) +
                           " repeated=" + std::to_string(check.repeated) + " changed=" + std::to_string(check.changed));
        if (m_Socket >= 0)
            ::close(m_Socket);
        m_Socket = -1;
    }

    void Leave()
    {
        BCommand leave(kRemove, BCommand::ClassMeeting);
        leave.SetParamBuffer(1, m_Id.ToBuffer());
        Send(leave);
        m_Record.Write("left");
    }

private:
    bool Stopping()
    {
        std::lock_guard<std::mutex> held(m_Lock);
        return m_Stop;
    }

    // Whole frames, from any thread.
    void Write(const rdhelper::CCommand& command)
    {
        std::vector<uint8_t> frame;
        command.WriteV1ToBuffer(frame);
        std::lock_guard<std::mutex> held(m_WriteLock);
        for (std::size_t sent = 0; sent < frame.size();) {
            const ssize_t n = ::send(m_Socket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += std::size_t(n);
        }
    }
    void Send(const BCommand& command)
    {
        const rdhelper::ByteArrayTuple bytes = command.Serialize();
        Write(rdhelper::CCommand(wire::kMeetingControlCommand, bytes.data.get(), bytes.length));
    }

    template <class Condition>
    bool WaitFor(Condition condition)
    {
        std::unique_lock<std::mutex> held(m_Lock);
        m_Changed.wait(held, [&] { return m_Stop || condition(); });
        return !m_Stop;
    }

    void Play()
    {
        rdhelper::CParticipant participant(m_Id);
        participant.SetRoles(m_Options.roles);
        BCommand join(kJoin, BCommand::ClassMeeting);
        participant.AddToCommand(join);
        Send(join);
        if (!WaitFor([&] { return m_Joined; }))
            return;
        const auto joined = std::chrono::steady_clock::now();
        if (!m_Options.streams.empty() && !Register())
            return;
        if (!m_Options.forged.empty() && WaitFor([&] { return !m_KnownStreams.empty(); }))
            Forge();
        SendPackets();
        RunSchedule(joined);
    }

    void RunSchedule(std::chrono::steady_clock::time_point joined)
    {
        for (const ScheduleStep& step : m_Options.schedule) {
            {
                std::unique_lock<std::mutex> held(m_Lock);
                if (m_Changed.wait_until(held, joined + std::chrono::milliseconds(step.afterMs), [&] { return m_Stop; }))
                    return;
            }
            BCommand command(kSubscribe, BCommand::ClassMeeting);
            command.SetParamBuffer(1, m_Id.ToBuffer());
            command.SetParamU32(3, step.streamId);
            command.SetParamU8(100, step.on ? 1 : 0);
            Send(command);
            m_Record.Write("scheduled stream=" + std::to_string(step.streamId) + " on=" + std::to_string(step.on));
        }
    }

    bool Register()
    {
        if (!WaitFor([&] { return m_Others.size() >= m_Options.waitParticipants; }))
            return false;
        for (std::size_t i = 0; i < m_Options.streams.size(); ++i) {
            const StreamPlan& plan = m_Options.streams[i];
            BCommand registration(kRegister, BCommand::ClassMeeting);
            registration.SetParamBuffer(1, m_Id.ToBuffer());
            registration.SetParamU32(100, BCommand::StreamType_Misc);
            registration.SetParamU8(101, uint8_t(plan.priority));
            registration.SetParamU8(102, plan.autoSubscribe ? 1 : 0);
            registration.SetParamU8(106, plan.cached ? 1 : 0);
            registration.SetParamU32(255, uint32_t(i + 1));
            Send(registration);
        }
        return WaitFor([&] { return m_OwnStreams.size() == m_Options.streams.size(); });
    }

    void SendPackets()
    {
        std::vector<uint32_t> ids;
        {
            std::lock_guard<std::mutex> held(m_Lock);
            for (std::size_t i = 0; i < m_Options.streams.size(); ++i)
                ids.push_back(m_OwnStreams[uint32_t(i + 1)]);
        }
        std::vector<uint32_t> sent(ids.size(), 0);
        const auto start = std::chrono::steady_clock::now();
        for (bool more = !ids.empty(); more && !Stopping();) {
            more = false;
            bool wrote = false;
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            for (std::size_t i = 0; i < ids.size(); ++i) {
                const StreamPlan& plan = m_Options.streams[i];
                if (sent[i] == plan.count)
                    continue;
                more = true;
                if (plan.rate && sent[i] >= uint64_t(seconds * plan.rate))
                    continue;
                Write(wire::MakePacket(ids[i], sent[i], plan.bytes));
                wrote = true;
                if (++sent[i] % 1000 == 0 || sent[i] == plan.count)
                    m_Record.Write("sent stream=" + std::to_string(ids[i]) + " count=" + std::to_string(sent[i]));
            }
            if (more && !wrote)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void Forge()
    {
        uint32_t stream = 0;
        {
            std::lock_guard<std::mutex> held(m_Lock);
            stream = *m_KnownStreams.begin();
        }
        for (const std::string& item : m_Options.forged) {
            const std::vector<std::string> parts = Split(item, ':');
            const std::string& what = parts[0];
            const ParticipantIdentifier named = parts.size() > 1 ? wire::Participant(std::stoi(parts[1])) : m_Id;
            if (what == "act-as") {
                BCommand command(kRegister, BCommand::ClassMeeting);
                command.SetParamBuffer(1, named.ToBuffer());
                command.SetParamU32(100, BCommand::StreamType_Misc);
                command.SetParamU8(102, 1);
                Send(command);
            } else if (what == "close") {
                BCommand command(kClose, BCommand::ClassMeeting);
                command.SetParamU32(3, stream);
                Send(command);
            } else if (what == "unsubscribe") {
                BCommand command(kSubscribe, BCommand::ClassMeeting);
                command.SetParamBuffer(2, named.ToBuffer());
                command.SetParamU32(3, stream);
                command.SetParamU8(100, 0);
                Send(command);
            } else if (what == "remove") {
                BCommand command(kRemove, BCommand::ClassMeeting);
                command.SetParamBuffer(101, named.ToBuffer());
                Send(command);
            } else if (what == "organizer") {
                BCommand command(kChangeRole, BCommand::ClassMeeting);
                command.SetParamBuffer(101, m_Id.ToBuffer());
                command.SetParamU32(100, m_Options.roles | rdhelper::CParticipant::RoleOrganizer);
                Send(command);
            } else if (what == "packets") {
                for (uint32_t number = 0; number < 3; ++number)
                    Write(wire::MakePacket(stream, 900000 + number, 256));
            } else if (what == "relay") {
                BCommand command(kRelayed, BCommand::ClassMeeting);
                command.SetParamBuffer(1, named.ToBuffer());
                command.SetParamUInt64(2, ~uint64_t(0));
                command.SetParamU32(100, 77);
                Send(command);
            } else if (what == "leave-end") {
                BCommand command(kRemove, BCommand::ClassMeeting);
                command.SetParamU8(100, 1);
                Send(command);
            } else {
                m_Record.Write("forged unknown item " + item);
                continue;
            }
            m_Record.Write("forged " + item + " stream=" + std::to_string(stream));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_Record.Write("forged all");
    }

    void Read()
    {
        rdasiolib::CommandStreamParser parser;
        std::vector<uint8_t> buffer(65536);
        uint64_t lastProgress = 0;
        bool reading = true;
        while (!Stopping()) {
            const uint64_t now = wire::NowMs();
            if (now - lastProgress >= 100) {
                lastProgress = now;
                WriteProgress();
            }
            if (!reading) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            pollfd ready{m_Socket, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t n = ::recv(m_Socket, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                m_Record.Write("closed");
                WriteProgress();
                return;
            }
            parser.Append(buffer.data(), std::size_t(n));
            for (;;) {
                rdhelper::CCommand command;
                rdhelper::CCommandHeader header;
                const boost::system::error_code error = parser.Parse(command, header);
                if (error == rdasiolib::error::MakeAsioLibError(rdasiolib::error::not_enough_data))
                    break;
                if (error) {
                    m_Record.Write("framing error " + error.message());
                    return;
                }
                Handle(command);
            }
            if (m_Options.stopReadingAfter && Packets() >= *m_Options.stopReadingAfter) {
                reading = false;
                m_Record.Write("stopped reading received=" + std::to_string(Packets()));
            }
        }
    }

    uint64_t Packets()
    {
        std::lock_guard<std::mutex> held(m_Lock);
        uint64_t packets = 0;
        for (const auto& [id, check] : m_Checks)
            packets += check.received;
        return packets;
    }

    void WriteProgress()
    {
        std::string line = "progress";
        {
            std::lock_guard<std::mutex> held(m_Lock);
            for (const auto& [id, check] : m_Checks)
                line += " s" + std::to_string(id) + "=" + std::to_string(check.received) + " n" + std::to_string(id) +
                        "=" + std::to_string(check.next);
        }
        m_Record.Write(line);
    }

    void Handle(const rdhelper::CCommand& command)
    {
        switch (command.GetType()) {
        case wire::kDataStreamCommand: {
            const wire::ReceivedPacket packet = wire::ReadPacket(command);
            std::lock_guard<std::mutex> held(m_Lock);
            m_Checks[packet.streamId].Take(packet, command.GetLength());
            return;
        }
        case wire::kMeetingControlCommand:
            HandleMeetingCommand(command);
            return;
        case rdhelper::CMD_ENDSESSION:
            m_Record.Write("endsession reason=" +
                           std::to_string(command.GetLength() >= 4 ? rdhelper::ReadLittleEndian<uint16_t>(command.GetData() + 2) : 0));
            return;
        case rdhelper::CMD_DISCONNECT:
            m_Record.Write("disconnect command");
            return;
        default:
            return;
        }
    }

    void HandleMeetingCommand(const rdhelper::CCommand& command)
    {
        BCommand received;
        if (received.TryDeserialize(command.GetData(), int32_t(command.GetLength())) <= 0) {
            m_Record.Write("meeting undecodable");
            return;
        }
        const uint8_t type = received.GetType();
        const ParticipantIdentifier first = ParticipantIdentifier::FromBuffer(received.GetParam(1));
        const ParticipantIdentifier second = ParticipantIdentifier::FromBuffer(received.GetParam(2));
        const uint32_t result = received.GetParamU32(4).value;
        const uint32_t stream = received.GetParamU32(3).value;
        std::string line;
        {
            std::lock_guard<std::mutex> held(m_Lock);
            switch (type) {
            case kJoin:
                line = "participant id=" + wire::Text(first) + " result=" + std::to_string(result);
                if (first == m_Id)
                    m_Joined = true;
                else if (result == 0)
                    m_Others[first] = true;
                break;
            case kRegister:
                line = "stream id=" + std::to_string(stream) + " owner=" + wire::Text(first) +
                       " result=" + std::to_string(result) + " request=" + std::to_string(received.GetParamU32(250).value);
                if (first == m_Id && result == 0)
                    m_OwnStreams[received.GetParamU32(250).value] = stream;
                else if (result == 0)
                    m_KnownStreams.push_back(stream);
                break;
            case kClose:
                line = "closed stream=" + std::to_string(stream) + " by=" + wire::Text(first);
                break;
            case kSubscribe:
                line = "subscription stream=" + std::to_string(stream) + " first=" + wire::Text(first) +
                       " second=" + wire::Text(second) + " on=" + std::to_string(received.GetParamU8(100).value) +
                       " result=" + std::to_string(result);
                break;
            case kRemove:
                line = "removed id=" + wire::Text(first) + " reason=" + std::to_string(received.GetParamU32(102).value);
                m_Others.erase(first);
                break;
            case kEndSession:
                line = "meeting-end value=" + std::to_string(received.GetParamU32(100).value);
                break;
            default:
                line = "meeting type=" + std::to_string(type) + " source=" + wire::Text(first) +
                       " target=" + std::to_string(received.GetParamUInt64(2).value) + " result=" + std::to_string(result);
                break;
            }
        }
        m_Changed.notify_all();
        m_Record.Write(line);
    }

    const Options m_Options;
    wire::LineRecord& m_Record;
    const ParticipantIdentifier m_Id;
    int m_Socket = -1;
    std::thread m_Reader;
    std::thread m_Sender;
    std::mutex m_WriteLock;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Stop = false;
    bool m_Joined = false;
    std::map<ParticipantIdentifier, bool> m_Others;
    // Own streams by registration request number.
    std::map<uint32_t, uint32_t> m_OwnStreams;
    std::vector<uint32_t> m_KnownStreams;
    std::map<uint32_t, StreamCheck> m_Checks;
};

} // namespace

int main(int argc, char** argv)
{
    const sigset_t signals = rdtest::meetingwire::BlockProgramSignals();

    const std::optional<Options> options = Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::fputs("usage: meeting_peer --port P --record PATH --participant N [--roles R] [--stream STREAM]..."
                   " [--wait-participants K] [--stop-reading-after N] [--forge ITEMS]\n",
                   stderr);
        return 2;
    }
    try {
        rdtest::meetingwire::LineRecord record(options->record);
        Peer peer(*options, record);
        const bool connected = peer.Connect();
        for (;;) {
            int signal = 0;
            sigwait(&signals, &signal);
            if (signal != SIGUSR1)
                break;
            if (connected)
                peer.Leave();
        }
        peer.Stop();
        record.Write("stopped");
        return connected ? 0 : 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "meeting_peer: %s\n", e.what());
        return 1;
    }
}
