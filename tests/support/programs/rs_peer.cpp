// The controlling side of a remote-support session as a GUI-side process: it links to the network
// side as the GUI (as the interface does, with the process's pseudo-socket table), asks for a
// remote-control session (connection mode 1) to the partner text, logs in with the password and
// the remote-support flag (which makes the partner's login turn the session into remote support),
// hands the session over to the network side as the interface does after a login, and then speaks
// the remote-support commands (class 12) through the session's pseudo socket only. It
// registers its control stream (type 14), subscribes to the partner's remote-support streams and
// plays, in order:
//   the set-up: RequestSession (--version, --flags), DiscoverModules (all types), with version 2
//   or more SendAccessControls (full access), and SetupCompleteResponse once the partner's
//   SetupComplete came;
//   --subscribe NAME,NAME: SubscribeModules with flags 1 each (names as RSModuleType_NAME, or
//   numbers), then SubscribeModulesConfirmed for the types the partner granted;
//   --ask-confirmation K: AskConfirmation of kind K;
//   --script FILE: the script's commands (see PlayScript);
//   --offer BATCHES: the sending side of the send-file module: once the partner's send-file
//   transceiver announces itself (session command 61), an instance of this side's own with the
//   partner's ID offers the first batch of files; each further batch is offered once the partner's
//   statistics (59) show it has handled the batch before. Batches are separated by ";", the paths
//   of a batch by ",";
//   the teardown: SessionTeardown, and SessionEnd once the partner's TeardownResponse came, unless
//   --withhold-teardown; a teardown that the partner starts is answered the same way.
// Each step waits for its answer for a limited time and goes on without it. Every class-12 command
// the socket takes is one line, in order of arrival, with its parameters (ID=hex bytes; 246, the
// stream, as a number):
//   received type=<T> name=<RSCmd name> <ID>=<hex> ... stream=<246>
// Other lines in the record file:
//   initialised | failed | disconnected | answer <result text> | login failed | logged in
//   stream own id=<ID> | stream partner type=<T> id=<ID> | subscribed partner type=<T> id=<ID>
//   sent type=<T> | missing type=<T> (no answer in time) | script error line=<N>
//   socket closed | done
//   offered batch=<N> ids=<ID,...> | offer refused path=<PATH> | file event type=<T> id=<ID>
//   statistics succeeded=<ID,...> skipped=<ID,...> aborted=<ID,...> | statistics malformed
//   all files received
//   rs_peer --port P --connect PARTNER --session S --password PW --client-id ID --record PATH
//           [--version V] [--flags F] [--subscribe NAMES] [--ask-confirmation K] [--script FILE]
//           [--withhold-teardown 1] [--no-teardown 1] [--connect-mode M] [--offer BATCHES]
// --connect-mode is the mode the network side is asked to connect in and the login names (1 unless
// given); the login carries the remote-support flag whatever it is.
// Script lines (blank lines and lines starting with # are skipped):
//   send <type> [<param>=<value>]...   a class-12 command; values: u32:N, u64:N, u8:N, hex:BYTES,
//                                      u32s:N,N (a u32 list), u64s:N,N (a u64 list); 246 is the
//                                      own control stream unless the line gives it
//   wait <type>                        until the partner's command of the type came (limited)
// Exit status: 0 the steps ran (whatever the partner answered), 1 the session or the login failed,
// 3 the link did not initialise, 2 bad arguments.
#include "core/BCommand.h"
#include "core/LittleEndian.h"
#include "core/ParticipantIdentifier.h"
#include "core/RSCommandType.h"
#include "core/TextConversion.h"
#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverInstanceSendFile.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessShared.h"
#include "login/LoginProtocol.h"
#include "login/CLoginServer.h"
#include "remotesupport/CSendFileModule_Server.h"
#include "remotesupport/RSModuleTypeHelper.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/CommandAccessControlHelpers.h"
#include "session/DataStream.h"
#include "support/GuiPeerProgram.h"
#include "support/SessionRequestLink.h"
#include "support/TestControllingPeer.h"

#include <boost/signals2/connection.hpp>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using rdshared::CConnectParam;
using rdshared::CParticipantManager;
using rdshared::CPseudoSocket;
namespace login = rdshared::login;

constexpr uint8_t kConnectType = rdtest::SessionRequestLink::kConnectType;
using rdtest::guipeer::kParamMode;
using rdtest::guipeer::kParamPartner;
constexpr uint8_t kParamChallenge = 0;
constexpr uint8_t kParamAuthenticationType = 26;
constexpr uint32_t kTypePasswordResponse = 1;
constexpr uint32_t kControlStream = 14;
constexpr uint32_t kFirstStreamType = 14;
constexpr uint32_t kLastStreamType = 23;
constexpr uint8_t kParamStream = 246;
constexpr uint32_t kConnectRequestNumber = 6100;
// In the login's information command and in the hand-over: the session is one of remote support.
constexpr uint8_t kParamRemoteSupportFlag = 21;
// The hand-over to the network side after the login: its mode and whether the partner takes part
// in meetings (its information's flag 9), which moves the session onto its router's streams.
constexpr uint8_t kTypeHandOver = 3;
constexpr uint8_t kParamHandOverMode = 2;
constexpr uint8_t kParamHandOverStreams = 14;
constexpr uint8_t kParamPartnerInMeetings = 9;
// An answer that does not come in this time is recorded missing; the steps go on.
constexpr auto kAnswerLimit = std::chrono::seconds(15);

std::mutex g_recordLock;
std::string g_record;

void Append(const std::string& line)
{
    std::lock_guard lock(g_recordLock);
    std::ofstream(g_record, std::ios::app) << line << std::endl;
}

std::vector<std::string> Split(const std::string& text, char by)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

std::string Hex(const rdhelper::ByteArrayTuple& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint32_t i = 0; i < bytes.length; ++i) {
        const uint8_t byte = bytes.data.get()[i];
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

rdhelper::ByteArrayTuple U32Bytes(uint32_t value)
{
    auto bytes = rdhelper::ByteArrayTuple::Allocate(4);
    rdhelper::WriteLittleEndian(bytes.data.get(), value);
    return bytes;
}

rdhelper::ByteArrayTuple U64Bytes(uint64_t value)
{
    auto bytes = rdhelper::ByteArrayTuple::Allocate(8);
    rdhelper::WriteLittleEndian(bytes.data.get(), value);
    return bytes;
}

// The line of one received remote-support command.
std::string Describe(const BCommand& command)
{
    std::string line = "received type=" + std::to_string(command.GetType()) +
                       " name=" + rdhelper::WStringToUtf8(rdhelper::GetRSCommandName(command.GetType()));
    for (int id = 0; id < 256; ++id) {
        if (id == BCommand::ParamCommandClass || id == kParamStream || !command.HasParam(uint8_t(id)))
            continue;
        line += " " + std::to_string(id) + "=" + Hex(command.GetParam(uint8_t(id)));
    }
    if (const auto stream = command.GetParamU32(kParamStream); stream.length)
        line += " stream=" + std::to_string(stream.value);
    return line;
}

struct Options {
    uint16_t port = 0;
    std::wstring partner;
    uint32_t session = 0;
    std::wstring password;
    int32_t clientId = 0;
    uint32_t version = 2;
    // The mode the network side is asked to connect in and the login names.
    uint32_t connectMode = CConnectParam::ModeRemoteControl;
    uint64_t flags = 0;
    std::vector<uint32_t> subscribe;
    std::optional<uint32_t> askConfirmation;
    std::string script;
    bool withholdTeardown = false;
    bool teardown = true;
    std::vector<std::vector<std::string>> offers;
};

std::optional<uint32_t> ModuleType(const std::string& name)
{
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
        return uint32_t(std::stoul(name));
    for (uint32_t type = 1; type <= 16; ++type) {
        std::wstring known;
        if (rdremotesupport::RSModuleTypeHelper::GetString(type, known) &&
            rdhelper::WStringToUtf8(known) == "RSModuleType_" + name)
            return type;
    }
    return std::nullopt;
}

std::optional<Options> Parse(int argc, char** argv)
{
    std::map<std::string, std::string> values;
    for (int i = 1; i + 1 < argc; i += 2)
        values[argv[i]] = argv[i + 1];
    for (const char* required : {"--port", "--connect", "--session", "--password", "--client-id", "--record"})
        if (!values.count(required))
            return std::nullopt;
    Options options;
    try {
        options.port = uint16_t(std::stoul(values["--port"]));
        options.partner = rdhelper::Utf8ToWString(values["--connect"]);
        options.session = uint32_t(std::stoul(values["--session"]));
        options.password = rdhelper::Utf8ToWString(values["--password"]);
        options.clientId = int32_t(std::stol(values["--client-id"]));
        if (values.count("--version"))
            options.version = uint32_t(std::stoul(values["--version"]));
        if (values.count("--connect-mode"))
            options.connectMode = uint32_t(std::stoul(values["--connect-mode"]));
        if (values.count("--flags"))
            options.flags = std::stoull(values["--flags"], nullptr, 0);
        for (const std::string& name : Split(values["--subscribe"], ',')) {
            const auto type = ModuleType(name);
            if (!type)
                return std::nullopt;
            options.subscribe.push_back(*type);
        }
        if (values.count("--ask-confirmation"))
            options.askConfirmation = uint32_t(std::stoul(values["--ask-confirmation"]));
        options.script = values["--script"];
        options.withholdTeardown = values["--withhold-teardown"] == "1";
        options.teardown = values["--no-teardown"] != "1";
        for (const std::string& batch : Split(values["--offer"], ';'))
            options.offers.push_back(Split(batch, ','));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    g_record = values["--record"];
    return options;
}

// The GUI end of the link: the meeting commands go to the session's registry.
class PeerLink : public rdtest::SessionRequestLink {
public:
    PeerLink() : SessionRequestLink(ProcessTypeGUI) {}

    void SetParticipants(std::shared_ptr<CParticipantManager> participants)
    {
        std::lock_guard lock(m_lock);
        m_participants = std::move(participants);
    }

protected:
    void ProcessMeetingCommand(const std::shared_ptr<BCommand>& command) override
    {
        std::shared_ptr<CParticipantManager> participants;
        {
            std::lock_guard lock(m_lock);
            participants = m_participants;
        }
        if (participants)
            participants->Received_MeetingCommand(command);
    }

private:
    std::mutex m_lock;
    std::shared_ptr<CParticipantManager> m_participants;
};

// The login as the test controlling peer in the mode, with the remote-support flag and one password.
bool LogIn(rdtest::TestControllingPeer& peer, uint32_t mode, const std::wstring& password)
{
    peer.editInfo = [](BCommand& info) { info.SetParamBool(kParamRemoteSupportFlag, true); };
    if (peer.Greeting() != login::GreetingOk || !peer.Information(mode))
        return false;
    bool answered = false;
    std::shared_ptr<BCommand> command = peer.Read();
    while (command) {
        if (command->GetType() != login::CmdAuthenticate) {
            command = peer.Read();
            continue;
        }
        if (const auto verdict = command->GetParamU32(2); verdict.length)
            return verdict.value == 1 && peer.ConnectionMode(mode);
        const rdhelper::ByteArrayTuple challenge = command->GetParam(kParamChallenge);
        if (challenge.length == 0 || answered) {
            if (answered && challenge.length != 0)
                return false; // a second challenge: the password was wrong
            command = peer.Read();
            continue;
        }
        answered = true;
        BCommand response(login::CmdAuthenticate, BCommand::ClassSession);
        response.SetParamU32(kParamAuthenticationType, kTypePasswordResponse);
        response.SetParamBuffer(rdshared::CLoginServer::ParamPasswordResponse,
                                rdtest::TestControllingPeer::PasswordResponse(challenge, password).GetTuple());
        if (!peer.SendAuthenticate(response))
            return false;
        command = peer.ProveStoredPassword(password);
    }
    return false;
}

std::string Joined(const std::vector<uint32_t>& ids)
{
    std::string text;
    for (const uint32_t id : ids)
        text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
}

// The sending side of the send-file module: this side's own transceiver instance, made with the
// partner's transceiver ID once the partner announces it, offers the batches one after another.
class FileSender {
public:
    FileSender(std::shared_ptr<CPseudoSocket> socket, std::shared_ptr<CConnectParam> params,
               std::vector<std::vector<std::string>> batches)
        : m_socket(std::move(socket)), m_params(std::move(params)), m_batches(std::move(batches))
    {
    }
    ~FileSender()
    {
        std::shared_ptr<rddatatransceiver::DataTransceiverInstanceSendFile> instance;
        {
            std::lock_guard lock(m_lock);
            instance = std::move(m_instance);
        }
        if (instance)
            instance->SetGuiCallback({});
    }

    // A session command (class 4) of the partner; true when it was one of the transceiver's.
    bool Take(const BCommand& command)
    {
        namespace dt = rddatatransceiver;
        const uint8_t type = command.GetType();
        if (type == rdhelper::RDCmdDataTransceiverInit::kType) {
            Adopt(dt::ReadU32(command, 1).value_or(0));
            return true;
        }
        const auto instance = Instance();
        if (!instance)
            return false;
        if (type == rdhelper::RDCmdDataTransceiverInfos::kType)
            instance->ProcessInfosCommand(command);
        else if (type == rdhelper::RDCmdDataTransceiverChunks::kType)
            instance->ReceivedChunksCommand(command);
        else
            return false;
        return true;
    }

    // The partner's statistics: it has handled the last offer, the next batch goes.
    void Statistics(const BCommand& command)
    {
        using Module = rdremotesupport::CSendFileModule_Server;
        const auto succeeded = Module::ReadIdList(command, Module::kParamSucceeded);
        const auto skipped = Module::ReadIdList(command, Module::kParamSkipped);
        const auto aborted = Module::ReadIdList(command, Module::kParamAborted);
        if (!succeeded || !skipped || !aborted) {
            Append("statistics malformed");
            return;
        }
        Append("statistics succeeded=" + Joined(*succeeded) + " skipped=" + Joined(*skipped) +
               " aborted=" + Joined(*aborted));
        bool next = false;
        {
            std::lock_guard lock(m_lock);
            next = std::exchange(m_awaitingStatistics, false);
        }
        if (next)
            OfferNext();
    }

private:
    std::shared_ptr<rddatatransceiver::DataTransceiverInstanceSendFile> Instance()
    {
        std::lock_guard lock(m_lock);
        return m_instance;
    }

    void Adopt(uint32_t id)
    {
        namespace dt = rddatatransceiver;
        if (id == 0)
            return;
        {
            std::lock_guard lock(m_lock);
            if (m_instance)
                return;
            m_instance = std::make_shared<dt::DataTransceiverInstanceSendFile>(
                id, m_socket,
                [](const dt::LegacyFileEventObject& event) {
                    Append("file event type=" + std::to_string(event.GetType()) +
                           " id=" + std::to_string(event.GetTransferID()));
                    return 0u;
                },
                dt::DataTransceiverInstanceRDStreams::kKindSendFile, 2, m_params, 0);
            m_instance->SetWeakSelf(m_instance);
        }
        Instance()->OnInitSignalReceived();
        OfferNext();
    }

    void OfferNext()
    {
        const auto instance = Instance();
        std::vector<std::string> batch;
        std::size_t number = 0;
        {
            std::lock_guard lock(m_lock);
            if (!instance || m_next >= m_batches.size())
                return;
            number = ++m_next;
            batch = m_batches[number - 1];
        }
        const uint32_t before = instance->GetLocalFileInfos().Size();
        uint32_t added = 0;
        for (const std::string& path : batch) {
            if (instance->AddFile(rdhelper::Utf8ToWString(path), true))
                ++added;
            else
                Append("offer refused path=" + path);
        }
        if (added == 0)
            return;
        instance->RegisterFileStreams(true);
        // The streams are registered through the network side; the list goes once they are.
        const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
        while (instance->GetLocalFileInfos().Size() < before + added && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<uint32_t> ids;
        std::set<uint32_t> known;
        {
            std::lock_guard lock(m_lock);
            known = m_offeredAll;
        }
        // The group is a copy: held here, or its records would go with the temporary.
        const auto offered = instance->GetLocalFileInfos();
        for (const auto& entry : offered.Records())
            if (!known.count(entry.GetID()))
                ids.push_back(entry.GetID());
        {
            std::lock_guard lock(m_lock);
            m_offeredAll.insert(ids.begin(), ids.end());
            m_awaitingStatistics = true;
        }
        instance->SendFileInfos();
        Append("offered batch=" + std::to_string(number) + " ids=" + Joined(ids));
    }

    const std::shared_ptr<CPseudoSocket> m_socket;
    const std::shared_ptr<CConnectParam> m_params;
    const std::vector<std::vector<std::string>> m_batches;
    std::mutex m_lock;
    std::shared_ptr<rddatatransceiver::DataTransceiverInstanceSendFile> m_instance;
    std::size_t m_next = 0;
    bool m_awaitingStatistics = false;
    std::set<uint32_t> m_offeredAll;
};

// The remote-support conversation over the session's socket: a thread takes what the socket
// has, records each class-12 command and answers the partner's teardown; the steps wait for
// the commands they expect.
class Conversation {
public:
    Conversation(std::shared_ptr<CPseudoSocket> socket, bool withholdTeardown, FileSender* sender)
        : m_socket(std::move(socket)), m_withholdTeardown(withholdTeardown), m_sender(sender),
          m_thread([this] { Read(); })
    {
    }
    ~Conversation()
    {
        m_stop = true;
        m_thread.join();
    }

    void SetOwnStream(uint32_t id)
    {
        std::lock_guard lock(m_lock);
        m_ownStream = id;
        m_changed.notify_all();
    }
    bool WaitForOwnStream()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kAnswerLimit, [&] { return m_ownStream != 0 || m_closed; }) &&
               m_ownStream != 0;
    }
    // The partner's module session runs once its control stream is subscribed: commands sent
    // before it knows this side's stream would be dropped.
    void MarkPartnerStream()
    {
        std::lock_guard lock(m_lock);
        m_partnerStream = true;
        m_changed.notify_all();
    }
    bool WaitForPartnerStream()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kAnswerLimit, [&] { return m_partnerStream || m_closed; }) &&
               m_partnerStream;
    }

    // Sends the command on the own control stream, unless it names a stream of its own.
    void Send(BCommand& command)
    {
        if (!command.HasParam(kParamStream)) {
            std::lock_guard lock(m_lock);
            command.SetParamU32(kParamStream, m_ownStream);
        }
        if (command.GetParamU8(BCommand::ParamCommandClass).value == 0)
            command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassRemoteSupport);
        m_socket->Send(command, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0);
        Append("sent type=" + std::to_string(command.GetType()));
    }

    // Takes the first command of the type that came and was not taken before; null when none
    // came in time (recorded as missing).
    std::shared_ptr<BCommand> Await(uint8_t type)
    {
        std::unique_lock lock(m_lock);
        std::shared_ptr<BCommand> found;
        m_changed.wait_for(lock, kAnswerLimit, [&] {
            for (auto it = m_unclaimed.begin(); it != m_unclaimed.end(); ++it)
                if ((*it)->GetType() == type) {
                    found = *it;
                    m_unclaimed.erase(it);
                    return true;
                }
            return m_closed;
        });
        if (!found) {
            lock.unlock();
            Append("missing type=" + std::to_string(type));
        }
        return found;
    }

    bool Closed()
    {
        std::lock_guard lock(m_lock);
        return m_closed;
    }

    // Ended by a session end from the partner, or by this side's, or by the socket's close.
    bool Ended()
    {
        std::lock_guard lock(m_lock);
        return m_ended || m_closed;
    }
    void MarkEnded()
    {
        std::lock_guard lock(m_lock);
        m_ended = true;
    }

private:
    void Read()
    {
        while (!m_stop) {
            std::shared_ptr<BCommand> command;
            const int result = m_socket->ReceiveWithin(command, std::chrono::milliseconds(200));
            if (result == rdshared::CGeneralSocket::Closing || result == rdshared::CGeneralSocket::Closed) {
                Append("socket closed");
                std::lock_guard lock(m_lock);
                m_closed = true;
                m_changed.notify_all();
                return;
            }
            if (result != rdshared::CGeneralSocket::Received || !command)
                continue;
            const uint8_t commandClass = command->GetParamU8(BCommand::ParamCommandClass).value;
            if (commandClass == BCommand::ClassSession && m_sender) {
                m_sender->Take(*command);
                continue;
            }
            if (commandClass != BCommand::ClassRemoteSupport)
                continue;
            Append(Describe(*command));
            const uint8_t type = command->GetType();
            if (m_sender && type == rdremotesupport::CSendFileModule_Server::kCmdStatisticsUpdate)
                m_sender->Statistics(*command);
            if (m_sender && type == rdremotesupport::CSendFileModule_Server::kCmdAllFilesReceived)
                Append("all files received");
            if (type == rdhelper::RSCmdSessionTeardown && !m_withholdTeardown) {
                // The partner asks: this side has nothing pending and answers at once.
                BCommand answer(rdhelper::RSCmdSessionTeardownResponse, BCommand::ClassRemoteSupport);
                answer.SetParamU32(1, 2);
                Send(answer);
            }
            std::lock_guard lock(m_lock);
            if (type == rdhelper::RSCmdSessionEnd)
                m_ended = true;
            m_unclaimed.push_back(std::move(command));
            m_changed.notify_all();
        }
    }

    const std::shared_ptr<CPseudoSocket> m_socket;
    const bool m_withholdTeardown;
    FileSender* const m_sender;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<BCommand>> m_unclaimed;
    uint32_t m_ownStream = 0;
    bool m_partnerStream = false;
    bool m_closed = false;
    bool m_ended = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

template <class T>
std::vector<T> Numbers(const std::string& list)
{
    std::vector<T> numbers;
    for (const std::string& item : Split(list, ','))
        numbers.push_back(T(std::stoull(item, nullptr, 0)));
    return numbers;
}

bool SetScriptParam(BCommand& command, const std::string& item)
{
    const auto equals = item.find('=');
    const auto colon = item.find(':', equals);
    if (equals == std::string::npos || colon == std::string::npos)
        return false;
    const auto id = uint8_t(std::stoul(item.substr(0, equals)));
    const std::string kind = item.substr(equals + 1, colon - equals - 1);
    const std::string value = item.substr(colon + 1);
    if (kind == "u32") {
        command.SetParamU32(id, uint32_t(std::stoull(value, nullptr, 0)));
    } else if (kind == "u64") {
        command.SetParamUInt64(id, std::stoull(value, nullptr, 0));
    } else if (kind == "u8") {
        command.SetParamU8(id, uint8_t(std::stoul(value, nullptr, 0)));
    } else if (kind == "hex") {
        std::vector<uint8_t> bytes;
        for (std::size_t i = 0; i + 1 < value.size(); i += 2)
            bytes.push_back(uint8_t(std::stoul(value.substr(i, 2), nullptr, 16)));
        command.SetParam(id, bytes.data(), int32_t(bytes.size()));
    } else if (kind == "u32s") {
        command.AddParamVector(id, Numbers<uint32_t>(value), U32Bytes);
    } else if (kind == "u64s") {
        command.AddParamVector(id, Numbers<uint64_t>(value), U64Bytes);
    } else {
        return false;
    }
    return true;
}

// Plays the script's lines in order; a line it cannot read is recorded and skipped.
void PlayScript(Conversation& conversation, const std::string& path)
{
    std::ifstream in(path);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::vector<std::string> words = Split(line, ' ');
        if (words.empty() || words[0][0] == '#')
            continue;
        try {
            if (words[0] == "wait" && words.size() == 2) {
                conversation.Await(uint8_t(std::stoul(words[1])));
                continue;
            }
            if (words[0] != "send" || words.size() < 2)
                throw std::invalid_argument("unknown step");
            BCommand command(uint8_t(std::stoul(words[1])), BCommand::ClassRemoteSupport);
            for (std::size_t i = 2; i < words.size(); ++i)
                if (!SetScriptParam(command, words[i]))
                    throw std::invalid_argument("bad parameter");
            conversation.Send(command);
        } catch (const std::exception&) {
            Append("script error line=" + std::to_string(number));
        }
    }
}

// The module types of a subscription answer that the partner initialised (run state 2).
std::vector<uint32_t> GrantedTypes(const BCommand& answer)
{
    std::vector<uint32_t> granted;
    try {
        const auto decode = [](const rdhelper::ByteArrayTuple& bytes) {
            uint32_t value = 0;
            if (bytes.length == sizeof value)
                std::memcpy(&value, bytes.data.get(), sizeof value);
            return value;
        };
        const std::vector<uint32_t> types = answer.GetParamVector(1, decode).value;
        const std::vector<uint32_t> states = answer.GetParamVector(3, decode).value;
        for (std::size_t i = 0; i < types.size() && i < states.size(); ++i)
            if (types[i] != 0 && states[i] == 2)
                granted.push_back(types[i]);
    } catch (const std::exception&) {
    }
    return granted;
}

void RunConversation(Conversation& conversation, const Options& options)
{
    BCommand request(rdhelper::RSCmdRequestSession, BCommand::ClassRemoteSupport);
    request.SetParamU32(1, options.version);
    request.SetParamUInt64(2, options.flags);
    conversation.Send(request);
    conversation.Await(rdhelper::RSCmdRequestSessionResponse);

    BCommand discover(rdhelper::RSCmdDiscoverModules, BCommand::ClassRemoteSupport);
    discover.AddParamVector(1, std::vector<uint32_t>{0xffffffffu}, U32Bytes);
    conversation.Send(discover);
    conversation.Await(rdhelper::RSCmdDiscoverModulesResponse);
    if (options.version >= 2) {
        BCommand access(rdhelper::RSCmdSendAccessControls, BCommand::ClassRemoteSupport);
        rdclientbase::RSCommandAccessControlHelper::ApplyAccessControlToRSCommand(
            rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess), access);
        conversation.Send(access);
    }
    if (conversation.Await(rdhelper::RSCmdSetupComplete)) {
        BCommand complete(rdhelper::RSCmdSetupCompleteResponse, BCommand::ClassRemoteSupport);
        conversation.Send(complete);
    }

    if (!options.subscribe.empty()) {
        BCommand subscribe(rdhelper::RSCmdSubscribeModules, BCommand::ClassRemoteSupport);
        subscribe.AddParamVector(1, options.subscribe, U32Bytes);
        subscribe.AddParamVector(2, std::vector<uint64_t>(options.subscribe.size(), 1), U64Bytes);
        conversation.Send(subscribe);
        if (const auto answer = conversation.Await(rdhelper::RSCmdSubscribeModulesResponse)) {
            const std::vector<uint32_t> granted = GrantedTypes(*answer);
            if (!granted.empty()) {
                BCommand confirmed(rdhelper::RSCmdSubscribeModulesConfirmed, BCommand::ClassRemoteSupport);
                confirmed.AddParamVector(1, granted, U32Bytes);
                conversation.Send(confirmed);
                conversation.Await(rdhelper::RSCmdSubscribeModulesConfirmedResponse);
            }
        }
    }

    if (options.askConfirmation) {
        BCommand ask(rdhelper::RSCmdAskConfirmation, BCommand::ClassRemoteSupport);
        ask.SetParamU32(1, *options.askConfirmation);
        conversation.Send(ask);
        conversation.Await(rdhelper::RSCmdAskConfirmationResponse);
    }

    if (!options.script.empty())
        PlayScript(conversation, options.script);

    if (!options.teardown || conversation.Ended())
        return;
    BCommand teardown(rdhelper::RSCmdSessionTeardown, BCommand::ClassRemoteSupport);
    teardown.SetParamU32(1, 1);
    conversation.Send(teardown);
    if (conversation.Await(rdhelper::RSCmdSessionTeardownResponse) && !options.withholdTeardown) {
        BCommand end(rdhelper::RSCmdSessionEnd, BCommand::ClassRemoteSupport);
        conversation.Send(end);
        conversation.MarkEnded();
    }
}

int Run(const Options& options)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    auto link = std::make_shared<PeerLink>();
    rdshared::InterProcessSharedInstance.Set(link);
    link->SetPseudoSocketTable(CPseudoSocket::Table());
    link->ProcessQueuedCommands(true);
    if (!link->StartCommunication(options.port, false)) {
        Append("failed");
        return 3;
    }
    Append("initialised");

    // The session's socket, parameters and registry exist before the request, so that nothing the
    // network side sends for the session is dropped.
    rdtest::TestControllingPeer peer(options.session);
    const std::shared_ptr<CPseudoSocket> socket = CPseudoSocket::GetOrCreate(options.session);
    auto params = std::make_shared<CConnectParam>();
    auto participants = std::make_shared<CParticipantManager>();
    params->SessionID = options.session;
    params->SetConnectionMode(CConnectParam::ModeRemoteSupport);
    params->SetRemoteSupportFlag(true);
    params->ParticipantManager = participants;
    participants->SetConnectParams(params);
    const auto own = rdhelper::ParticipantIdentifier::FromClientAndSession(options.clientId, options.session);
    participants->SetMyParticipantIdentifier(own);
    link->SetParticipants(participants);

    BCommand request(kConnectType, BCommand::ClassSessionControl);
    request.SetParamU32(BCommand::ParamRequestId, kConnectRequestNumber);
    request.SetParamString(kParamPartner, options.partner);
    request.SetParamU32(kParamMode, options.connectMode);
    request.SetParamU32(CPseudoSocket::ParamSessionID, options.session);
    link->SendCommand(request, InterProcessBase::ProcessTypeService, {}, 0, false);
    const std::optional<std::wstring> answer = link->WaitForAnswer(kConnectRequestNumber);
    Append("answer " + (answer ? rdhelper::WStringToUtf8(*answer) : std::string("none")));
    int status = 0;
    if (!answer || *answer != L"Success") {
        status = 1;
    } else if (!LogIn(peer, options.connectMode, options.password)) {
        Append("login failed");
        status = 1;
    } else {
        Append("logged in");
        // The login's connection mode holds the partner's commands on the network side until the
        // session is handed over.
        BCommand handOver(kTypeHandOver, BCommand::ClassSessionControl);
        handOver.SetParamU32(CPseudoSocket::ParamSessionID, options.session);
        handOver.SetParamU32(kParamHandOverMode, CConnectParam::ModeRemoteSupport);
        handOver.SetParamBool(kParamHandOverStreams,
                              peer.partnerInfo && peer.partnerInfo->GetParamBool(kParamPartnerInMeetings).value);
        handOver.SetParamBool(kParamRemoteSupportFlag, true);
        link->SendCommand(handOver, InterProcessBase::ProcessTypeService, {}, 0, false);
        std::unique_ptr<FileSender> sender;
        if (!options.offers.empty())
            sender = std::make_unique<FileSender>(socket, params, options.offers);
        Conversation conversation(socket, options.withholdTeardown, sender.get());
        // The partner's remote-support streams are subscribed to as they are announced; the own
        // control stream is the one the partner's commands are answered on.
        const boost::signals2::scoped_connection announced =
            participants->ConnectStreamRegistered([&](const rdhelper::DataStream& stream) {
                if (stream.source == own || stream.type < kFirstStreamType || stream.type > kLastStreamType)
                    return;
                Append("stream partner type=" + std::to_string(stream.type) + " id=" + std::to_string(stream.streamId));
                participants->CheckAndSubscribeNewStream(stream);
            });
        const boost::signals2::scoped_connection subscribed = participants->ConnectSubscriptionChanged(
            [&](const rdhelper::DataStream& stream, const rdhelper::ParticipantIdentifier& subscriber, bool on) {
                if (!on || subscriber != own || stream.source == own)
                    return;
                Append("subscribed partner type=" + std::to_string(stream.type) +
                       " id=" + std::to_string(stream.streamId));
                if (stream.type == kControlStream)
                    conversation.MarkPartnerStream();
            });
        participants->StartFullSynchronisation(options.session);
        auto control = std::make_shared<rdshared::StreamRegistrationRequest>();
        control->priority = 192;
        control->value105 = 2;
        control->requiredFeatures = 1;
        participants->RegisterNewStream(
            kControlStream,
            [&conversation](const BCommand& registered, rdclientbase::ECallbackResult result) {
                if (result != rdclientbase::CallbackAnswered || registered.GetParamU32(4).value != 0)
                    return;
                const uint32_t id = registered.GetParamU32(3).value;
                Append("stream own id=" + std::to_string(id));
                conversation.SetOwnStream(id);
            },
            control);
        if (!conversation.WaitForOwnStream())
            Append("missing own stream");
        if (!conversation.WaitForPartnerStream())
            Append("missing partner stream");
        RunConversation(conversation, options);
        Append("done");
        // Until SIGTERM or the end of the link; what the partner sends is still recorded.
        const timespec tick{0, 50 * 1000 * 1000};
        while (!link->Lost())
            if (sigtimedwait(&stop, nullptr, &tick) > 0)
                break;
    }
    if (link->Lost())
        Append("disconnected");
    link->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
    rdshared::InterProcessSharedInstance.Reset();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    constexpr const char* kUsage =
        "usage: rs_peer --port P --connect PARTNER --session S --password PW --client-id ID --record PATH "
        "[--version V] [--flags F] [--subscribe NAMES] [--ask-confirmation K] [--script FILE] "
        "[--withhold-teardown 1] [--no-teardown 1] [--connect-mode M] [--offer BATCHES]\n";
    return rdtest::guipeer::ProgramMain(argc, argv, Parse, Run, kUsage);
}
