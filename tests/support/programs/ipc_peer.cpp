// A local process of the product for the tests of local trust and of the network side's IPC server.
// It may drop to another user first (it must start as root for that), connects an IPC link of the
// given type to the service's port, announcing the given user ID, and then either sends one class
// 2 command of type 99 to the GUI and leaves, or, with --record, stays as the recording stand-in of
// a GUI or desktop process: it writes "initialised" or "failed" to the record file, then one line per
// command it is sent, until SIGTERM or until the other side ends the link ("disconnected").
// With --connect it is a GUI (unless --type says otherwise) that asks the network side for a
// session to the partner text (connection mode 1 unless --mode says otherwise, the action ID of
// --action when given), prints "answer=<result text>" and, with --record, writes "answer <result
// text>" there too and goes on recording. --session asks for that session ID, and
// --partner-command has the stand-in, once answered "Success", greet the partner and, once greeted
// back, send one command of that type for the session to the partner's processes, and one more on
// each SIGUSR1 once it waits for the end (to show that the session still carries). A recording
// stand-in with --echo greets the partner of each session announced to it and answers each partner
// command it is sent with one of the same type for the same session. With --direction-change 1 a
// stand-in hands the session over as a GUI does after its login, naming the partner able to take
// part in a meeting, which moves the session onto streams:
// the echoing one before its first answer in a session (a partner command has shown the session
// encrypted), the connecting one right after its partner command, which it follows with one of
// the --stream-command type once the partner has answered it; with --stream-count N, SIGUSR1 has
// it send, in place of the partner command, N of the stream type with the texts "numbered 1" to
// "numbered N" (each padded to some 1000 characters). The echoing stand-in answers a numbered command with its own text, and each
// stand-in writes the text of every numbered command it receives to its record ("numbered K"), in
// order of arrival. --stream-selector N puts parameter 245 = N on the commands sent after the
// change. A meeting request (--mode 9, the meeting ID as the partner text) takes the meeting
// flags of --meeting-flags and the password of --password (ASCII), and the meeting the answer
// names goes to the record as "meeting <ID>".
// --found-proxies "A|B|..." (proxies found in the system's settings), --proxy-info 1 (the proxy in
// use), --block-update "P,T,L,F" (a login's end for partner P: blocked-until growth T, level growth
// L, F failed attempts) and --block-fill "FIRST,COUNT" (COUNT logins' ends for the partners from
// FIRST on, one failure each) have it send those commands to the service, then ask whether the
// service is there: it prints "proxy-info user=<user>" for a proxy information it is answered and
// "alive" once the service's answer to the last has come, and leaves (status 4 without it).
// --register-provider CODE has a recording stand-in register itself as the
// instant-support provider of that support code and record the outcome and the answer of the
// provider session a caller opens. --control-center ID has it send the service a control-centre
// packet for that ID and a reachability test. --name-request ID has it ask the GUI for the names
// of that partner ID and write each name push it gets as "names id=I contact=C computer=M".
//   ipc_peer --port P [--uid U] [--claim-uid C] [--type T] [--record PATH] [--echo 1]
//            [--direction-change 1] [--stream-selector N] [--register-provider CODE]
//            [--control-center ID] [--name-request ID]
//   ipc_peer --port P [--type T] [--found-proxies LIST] [--proxy-info 1] [--block-update P,T,L,F]
//            [--block-fill FIRST,COUNT]
//   ipc_peer --port P --connect PARTNER [--mode M] [--action A] [--session S] [--partner-command T]
//            [--direction-change 1 --stream-command U [--stream-count N]] [--stream-selector N]
//            [--record PATH]
//            [--meeting-flags F] [--password TEXT]
// Exit status: 0 initialised (and sent, or recorded until the end; with --connect: answered
// "Success"), 1 answered anything else, 4 no answer in time, 3 the link did not initialise, 2 bad
// arguments or no change of user.
#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessBase.h"
#include "ipc/IpcHandshake.h"
#include "login/BlockInformation.h"
#include "screen/CNameCache.h"
#include "support/RecordingLocalProcess.h"

#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using rdhelper::BCommand;

// The session a command is for, and the text a partner command carries.
constexpr uint8_t kParamSession = 252;
constexpr uint8_t kParamPartnerText = 1;
// The version greeting and the parameter with its bytes.
constexpr uint8_t kGreetingType = 53;
constexpr uint8_t kParamGreetingBytes = 1;
// The announcement of an incoming session.
constexpr uint8_t kIncomingSessionType = 1;
// The hand-over a GUI sends once its login is done: the connection mode, and whether the partner
// takes part in meetings.
constexpr uint8_t kHandOverType = 3;
constexpr uint8_t kParamHandOverMode = 2;
constexpr uint8_t kParamPartnerInMeetings = 14;
constexpr uint8_t kParamStreamSelector = 245;

// What a stand-in does about streams.
struct StreamOptions {
    bool directionChange = false;
    std::optional<uint32_t> selector;
    std::optional<uint8_t> streamCommand;
    uint32_t streamCount = 0;
};
using rdinterprocessbase::InterProcessBase;

class PeerLink : public InterProcessBase {
public:
    PeerLink(uint32_t type, uint32_t claimedUid) : InterProcessBase(type, {}), m_claimedUid(claimedUid) {}

protected:
    void ProcessControlCommand(const std::shared_ptr<BCommand>& command) override
    {
        if (command->GetType() == rdinterprocessbase::IpcControl::InitIPCResponse)
            ReceivedInitIpcResponse(*command);
        else if (command->GetType() == rdinterprocessbase::IpcControl::DisconnectIPC)
            SetStartResult(StartFailed);
        else
            InterProcessBase::ProcessControlCommand(command);
    }
    void FillInitIpcCommand(BCommand& command) override
    {
        InterProcessBase::FillInitIpcCommand(command);
        command.SetParamU32(rdinterprocessbase::InitIpcParam::UserId, m_claimedUid);
    }
    void EventConnectFailed() override { SetStartResult(StartFailed); }
    void EventReadFailed() override {}
    void TerminateProcess() override {}

private:
    const uint32_t m_claimedUid;
};

void Append(const std::string& path, const std::string& line)
{
    if (std::FILE* file = std::fopen(path.c_str(), "a")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

int SendOnce(uint16_t port, uint32_t type, uint32_t claimed)
{
    int status = 3;
    auto link = std::make_shared<PeerLink>(type, claimed);
    if (link->StartCommunication(port, false)) {
        BCommand command(99, BCommand::ClassSessionControl);
        link->SendCommand(command, InterProcessBase::ProcessTypeGUI, {}, 0, false);
        status = 0;
    }
    // The service closes the connection once it has read the disconnect, and with it all before.
    auto closed = std::make_shared<std::promise<void>>();
    link->ConnectOnConnectionLost([closed] { closed->set_value(); });
    const bool connected = link->GetNetworkConnector() != nullptr;
    link->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
    if (connected && status == 0)
        closed->get_future().wait_for(std::chrono::seconds(20));
    return status;
}

// The partner takes the first 12 bytes of the session's data as the version greeting: a process
// sends its own greeting once per session before any other command for it.
void SendGreeting(rdtest::RecordingLocalProcess& process, std::set<uint32_t>& greeted, uint32_t session)
{
    if (!greeted.insert(session).second)
        return;
    static constexpr uint8_t kGreeting[12] = {'R', 'D', 'M', 'K', 15, 0, 0, 0, 1, 0, 0, 0};
    BCommand greeting(kGreetingType, BCommand::ClassSession);
    greeting.SetParamU32(kParamSession, session);
    greeting.SetParam(kParamGreetingBytes, kGreeting, int32_t(sizeof kGreeting));
    process.SendToService(greeting);
}

// One command of class 4 for the session, with a text that names its sender, to the partner's
// processes.
void SendPartnerCommand(rdtest::RecordingLocalProcess& process, std::set<uint32_t>& greeted, uint8_t type,
                        uint32_t session, const std::wstring& text, const StreamOptions& streams)
{
    SendGreeting(process, greeted, session);
    BCommand command(type, BCommand::ClassSession);
    command.SetParamU32(kParamSession, session);
    command.SetParamString(kParamPartnerText, text);
    if (streams.selector)
        command.SetParamU32(kParamStreamSelector, *streams.selector);
    process.SendToService(command);
}

// Once per session, when asked for; a mode of 0 is not named.
void ChangeDirection(rdtest::RecordingLocalProcess& process, std::set<uint32_t>& changed, uint32_t session,
                     const StreamOptions& streams, uint32_t mode = 0)
{
    if (!streams.directionChange || !changed.insert(session).second)
        return;
    BCommand handOver(kHandOverType, BCommand::ClassSessionControl);
    handOver.SetParamU32(kParamSession, session);
    if (mode != 0)
        handOver.SetParamU32(kParamHandOverMode, mode);
    handOver.SetParamU8(kParamPartnerInMeetings, 1);
    process.SendToService(handOver);
}

bool IsOfClass(const BCommand& command, uint8_t commandClass)
{
    return command.GetParamU8(BCommand::ParamCommandClass).value == commandClass;
}

const std::wstring kNumbered = L"numbered ";

bool IsNumbered(const BCommand& command)
{
    return IsOfClass(command, BCommand::ClassSession) &&
           command.GetParamString(kParamPartnerText).value.rfind(kNumbered, 0) == 0;
}

// "numbered K", padded with letters that do not compress away so that a run fills many datagrams.
std::wstring NumberedText(uint32_t k)
{
    std::wstring text = kNumbered + std::to_wstring(k) + L"|";
    uint32_t state = 0x9E3779B9u * k;
    for (int i = 0; i < 1000; ++i) {
        state = state * 1664525u + 1013904223u;
        text += wchar_t(L'a' + (state >> 24) % 26);
    }
    return text;
}

// Writes the "numbered K" of each numbered command received from `noted` on to the record.
void NoteNumbered(const rdtest::RecordingLocalProcess& process, const std::string& path, std::size_t& noted)
{
    const auto received = process.ReceivedCommands();
    for (; noted < received.size(); ++noted)
        if (IsNumbered(received[noted].command)) {
            const std::wstring text = received[noted].command.GetParamString(kParamPartnerText).value;
            Append(path, rdhelper::WStringToUtf8(text.substr(0, text.find(L'|'))));
        }
}

// Greets the partner of each session announced, and answers each partner command (but the
// greeting) received from `handled` on, changing direction before the first answer when asked to.
struct EchoState {
    std::size_t handled = 0;
    std::set<uint32_t> greeted;
    std::set<uint32_t> changed;
};

void Echo(rdtest::RecordingLocalProcess& process, EchoState& state, const StreamOptions& streams)
{
    const auto received = process.ReceivedCommands();
    for (; state.handled < received.size(); ++state.handled) {
        const BCommand& command = received[state.handled].command;
        const uint32_t session = command.GetParamU32(kParamSession).value;
        if (IsOfClass(command, BCommand::ClassSessionControl) && command.GetType() == kIncomingSessionType)
            SendGreeting(process, state.greeted, session);
        else if (IsOfClass(command, BCommand::ClassSession) && command.GetType() != kGreetingType) {
            ChangeDirection(process, state.changed, session, streams);
            SendPartnerCommand(process, state.greeted, command.GetType(), session,
                               IsNumbered(command) ? command.GetParamString(kParamPartnerText).value : L"echo",
                               streams);
        }
    }
}

// A GUI's instant-support provider registration of the code, and what comes back for it: the
// outcome ("registered result=N") and the answer of the provider session that a caller for the
// code opens ("answer <result text> text=<answer text>"), each written once.
constexpr uint32_t kProviderRegistrationRequest = 4712;
constexpr uint8_t kProviderRegistrationType = 72;
constexpr uint8_t kProviderRegistrationResponseType = 73;

void RegisterProvider(rdtest::RecordingLocalProcess& process, uint32_t code)
{
    BCommand data(1, 21);
    data.SetParamU32(1, code);
    BCommand registration(kProviderRegistrationType, BCommand::ClassIpcControl);
    registration.SetParamU32(BCommand::ParamRequestId, kProviderRegistrationRequest);
    registration.SetParamU32(1, 0);
    registration.SetParamU32(2, 17);
    registration.SetParamBuffer(4, data.Serialize());
    process.SendToService(registration);
}

// A control-centre packet for the recipient and a reachability test, both for the service.
void SendControlCenterRequests(rdtest::RecordingLocalProcess& process, uint32_t recipient)
{
    constexpr uint8_t kControlCenterPacket = 58;
    constexpr uint8_t kPingClient = 36;
    BCommand packet(kControlCenterPacket, BCommand::ClassIpcControl);
    packet.SetParamU32(1, 1);
    packet.SetParamU32(2, recipient);
    packet.SetParamByteString(3, "control-centre payload");
    packet.SetParamU32(4, 4);
    packet.SetParamU32(7, 7);
    process.SendToService(packet);
    BCommand ping(kPingClient, BCommand::ClassIpcControl);
    process.SendToService(ping);
}

// A name request for the ID to the GUI, and each name push that comes back, written once.
void AskForNames(rdtest::RecordingLocalProcess& process, uint32_t id)
{
    BCommand request(rdshared::CNameCache::Control_NameCacheRequest, BCommand::ClassIpcControl);
    request.SetParamU32(rdshared::CNameCache::ParamId, id);
    process.GetLink()->SendCommand(request, InterProcessBase::ProcessTypeGUI, {}, 0, false);
}

void NoteNames(const rdtest::RecordingLocalProcess& process, const std::string& path, std::size_t& noted)
{
    const auto received = process.ReceivedCommands();
    for (; noted < received.size(); ++noted) {
        const BCommand& command = received[noted].command;
        if (!IsOfClass(command, BCommand::ClassIpcControl) ||
            command.GetType() != rdshared::CNameCache::Control_NameCachePush)
            continue;
        const auto name = [&](uint8_t id) {
            return rdhelper::WStringToUtf8(rdhelper::Utf16BufferToWString(command.GetParam(id), true));
        };
        Append(path, "names id=" + std::to_string(command.GetParamU32(rdshared::CNameCache::ParamId).value) +
                         " contact=" + name(rdshared::CNameCache::ParamContactName) +
                         " computer=" + name(rdshared::CNameCache::ParamComputerName));
    }
}

struct ProviderState {
    bool registered = false;
    bool answered = false;
};

void NoteProvider(const rdtest::RecordingLocalProcess& process, const std::string& path, ProviderState& state)
{
    for (const auto& received : process.ReceivedCommands()) {
        const BCommand& command = received.command;
        const uint8_t commandClass = command.GetParamU8(BCommand::ParamCommandClass).value;
        if (!state.registered && commandClass == BCommand::ClassIpcControl &&
            command.GetType() == kProviderRegistrationResponseType &&
            command.GetParamU32(BCommand::ParamAnsweredRequest).value == kProviderRegistrationRequest) {
            state.registered = true;
            Append(path, "registered result=" + std::to_string(command.GetParamU32(1).value));
        }
        if (!state.answered && commandClass == BCommand::ClassSessionControl && command.GetType() == 2) {
            state.answered = true;
            Append(path, "answer " + rdhelper::WStringToUtf8(command.GetParamString(8).value) +
                             " text=" + rdhelper::WStringToUtf8(command.GetParamString(32).value));
        }
    }
}

// Until SIGTERM (blocked, and taken with a bounded wait) or the end of the link.
int Record(uint16_t port, uint32_t type, int64_t claimed, const std::string& path, bool echo,
           const StreamOptions& streams, std::optional<uint32_t> providerCode = std::nullopt,
           std::optional<uint32_t> controlCenterRecipient = std::nullopt,
           std::optional<uint32_t> nameRequest = std::nullopt)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    rdtest::RecordingLocalProcess process(type, path, claimed);
    if (!process.Connect(port)) {
        Append(path, "failed");
        return 3;
    }
    Append(path, "initialised type=" + std::to_string(type));
    if (providerCode)
        RegisterProvider(process, *providerCode);
    if (controlCenterRecipient)
        SendControlCenterRequests(process, *controlCenterRecipient);
    if (nameRequest)
        AskForNames(process, *nameRequest);
    const timespec tick{0, 50 * 1000 * 1000};
    EchoState state;
    ProviderState provider;
    std::size_t noted = 0;
    std::size_t named = 0;
    while (!process.IsDisconnected()) {
        if (sigtimedwait(&stop, nullptr, &tick) > 0)
            return 0;
        NoteNumbered(process, path, noted);
        if (nameRequest)
            NoteNames(process, path, named);
        if (echo)
            Echo(process, state, streams);
        if (providerCode)
            NoteProvider(process, path, provider);
    }
    Append(path, "disconnected");
    return 0;
}

// The connect request's number and its parameters.
constexpr uint32_t kConnectRequestNumber = 4711;
constexpr uint8_t kConnectType = 2;
constexpr uint8_t kParamPartner = 1;
constexpr uint8_t kParamAnswerResult = 8;
constexpr uint8_t kParamMode = 13;
constexpr uint8_t kParamAction = 24;

std::optional<std::wstring> AnswerOf(const rdtest::RecordingLocalProcess& process)
{
    for (const auto& received : process.ReceivedCommands()) {
        const BCommand& command = received.command;
        if (command.GetType() == kConnectType &&
            command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSessionControl &&
            command.GetParamU32(BCommand::ParamAnsweredRequest).value == kConnectRequestNumber)
            return command.GetParamString(kParamAnswerResult).value;
    }
    return std::nullopt;
}

struct ConnectOptions {
    uint32_t mode = 1;
    uint32_t action = 0;
    uint32_t session = 0;
    std::optional<uint8_t> partnerCommand;
    StreamOptions streams;
    uint32_t meetingFlags = 0;
    std::string password;
};

constexpr uint8_t kParamMeetingFlags = 16;
constexpr uint8_t kParamMeetingPassword = 19;
constexpr uint8_t kParamAnswerMeeting = 15;

std::string MeetingOf(const rdtest::RecordingLocalProcess& process)
{
    for (const auto& received : process.ReceivedCommands())
        if (received.command.GetType() == kConnectType &&
            received.command.GetParamU32(BCommand::ParamAnsweredRequest).value == kConnectRequestNumber) {
            const std::wstring text = received.command.GetParamString(kParamAnswerMeeting).value;
            return std::string(text.begin(), text.end());
        }
    return std::string();
}

int Connect(uint16_t port, uint32_t type, const std::wstring& partner, const ConnectOptions& options,
            const std::string& path)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Held from the start: it is taken only once the stand-in waits for the end.
    sigset_t again = stop;
    sigaddset(&again, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &again, nullptr);
    rdtest::RecordingLocalProcess process(type, path);
    if (!process.Connect(port)) {
        if (!path.empty())
            Append(path, "failed");
        return 3;
    }
    BCommand request(kConnectType, BCommand::ClassSessionControl);
    request.SetParamU32(BCommand::ParamRequestId, kConnectRequestNumber);
    request.SetParamString(kParamPartner, partner);
    request.SetParamU32(kParamMode, options.mode);
    if (options.action != 0)
        request.SetParamU32(kParamAction, options.action);
    if (options.session != 0)
        request.SetParamU32(kParamSession, options.session);
    if (options.meetingFlags != 0)
        request.SetParamU32(kParamMeetingFlags, options.meetingFlags);
    if (!options.password.empty())
        request.SetParamString(kParamMeetingPassword, std::wstring(options.password.begin(), options.password.end()));
    process.SendToService(request);

    const timespec tick{0, 50 * 1000 * 1000};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<std::wstring> answer;
    while (!(answer = AnswerOf(process)) && !process.IsDisconnected() && std::chrono::steady_clock::now() < deadline)
        if (sigtimedwait(&stop, nullptr, &tick) > 0)
            return 4;
    if (!answer)
        return 4;
    const std::string text(answer->begin(), answer->end());
    std::printf("answer=%s\n", text.c_str());
    std::fflush(stdout);
    if (path.empty())
        return *answer == L"Success" ? 0 : 1;
    Append(path, "answer " + text);
    if (const std::string meeting = MeetingOf(process); !meeting.empty())
        Append(path, "meeting " + meeting);
    if (*answer == L"Success" && options.partnerCommand) {
        // Greeted first, and only once the partner has greeted back does the command follow: the
        // session's data goes out by send class, and a command queued beside the greeting would
        // overtake it.
        std::set<uint32_t> greeted;
        SendGreeting(process, greeted, options.session);
        const auto partnerSent = [&](uint8_t type) {
            for (const auto& received : process.ReceivedCommands())
                if (IsOfClass(received.command, BCommand::ClassSession) && received.command.GetType() == type)
                    return true;
            return false;
        };
        bool stopped = false;
        const auto waitFor = [&](uint8_t type) {
            while (!partnerSent(type) && !process.IsDisconnected() && std::chrono::steady_clock::now() < deadline)
                if (sigtimedwait(&stop, nullptr, &tick) > 0) {
                    stopped = true;
                    return false;
                }
            return partnerSent(type);
        };
        if (waitFor(kGreetingType)) {
            SendPartnerCommand(process, greeted, *options.partnerCommand, options.session, L"from the connecting side",
                               {});
            std::set<uint32_t> changed;
            ChangeDirection(process, changed, options.session, options.streams, options.mode);
            // Once answered, the partner has moved too: it is in the meeting when the stream is announced.
            if (options.streams.directionChange && options.streams.streamCommand && waitFor(*options.partnerCommand))
                SendPartnerCommand(process, greeted, *options.streams.streamCommand, options.session,
                                   L"on a stream from the connecting side", options.streams);
        }
        if (stopped)
            return 0;
    }
    std::size_t noted = 0;
    for (int signal = 0; !process.IsDisconnected();) {
        NoteNumbered(process, path, noted);
        if ((signal = sigtimedwait(&again, nullptr, &tick)) <= 0)
            continue;
        if (signal != SIGUSR1)
            break;
        if (*answer == L"Success" && options.partnerCommand && options.streams.streamCommand &&
            options.streams.streamCount != 0) {
            std::set<uint32_t> greeted{options.session};
            for (uint32_t k = 1; k <= options.streams.streamCount; ++k)
                SendPartnerCommand(process, greeted, *options.streams.streamCommand, options.session,
                                   NumberedText(k), options.streams);
        } else if (*answer == L"Success" && options.partnerCommand) {
            std::set<uint32_t> greeted{options.session};
            SendPartnerCommand(process, greeted, *options.partnerCommand, options.session,
                               L"again from the connecting side", {});
        }
    }
    return *answer == L"Success" ? 0 : 1;
}

// The numbers of a "A,B,..." text.
std::vector<uint32_t> Numbers(const std::string& text)
{
    std::vector<uint32_t> numbers;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        numbers.push_back(uint32_t(std::stoul(text.substr(at, comma - at))));
        at = comma + 1;
    }
    return numbers;
}

BCommand BlockUpdate(uint32_t partner, uint32_t timeGrowth, uint32_t levelGrowth, int32_t failed)
{
    using Block = rdclientbase::BlockInformationCommand;
    BCommand update(Block::Type, BCommand::ClassIpcControl);
    update.SetParamU32(Block::ParamPartnerId, partner);
    update.SetParamU8(Block::ParamAction, Block::ActionUpdate);
    update.SetParamU32(Block::ParamBlockedUntil, timeGrowth);
    update.SetParamU32(Block::ParamBlockLevel, levelGrowth);
    update.SetParamInt32(Block::ParamFailedAttempts, failed);
    update.SetParamU8(Block::ParamRemove, 0);
    return update;
}

// The service's commands the options name, in the order of the options' description.
std::vector<BCommand> ServiceCommands(std::map<std::string, std::string>& values)
{
    constexpr uint8_t kProxyListType = 15;
    constexpr uint8_t kProxyInfoType = 47;
    std::vector<BCommand> commands;
    if (values.count("--found-proxies")) {
        std::vector<std::wstring> found;
        const std::string& list = values["--found-proxies"];
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t bar = std::min(list.find('|', at), list.size());
            found.push_back(rdhelper::Utf8ToWString(list.substr(at, bar - at)));
            at = bar + 1;
        }
        BCommand command(kProxyListType, BCommand::ClassIpcControl);
        command.AddParamVector(1, found,
                               [](const std::wstring& text) { return rdhelper::WStringToUtf16Buffer(text, false); });
        commands.push_back(command);
    }
    if (values.count("--proxy-info")) {
        BCommand command(kProxyInfoType, BCommand::ClassIpcControl);
        command.SetParamBool(1, true);
        commands.push_back(command);
    }
    if (values.count("--block-update")) {
        const std::vector<uint32_t> n = Numbers(values["--block-update"]);
        if (n.size() == 4)
            commands.push_back(BlockUpdate(n[0], n[1], n[2], int32_t(n[3])));
    }
    if (values.count("--block-fill")) {
        const std::vector<uint32_t> n = Numbers(values["--block-fill"]);
        for (uint32_t i = 0; n.size() == 2 && i < n[1]; ++i)
            commands.push_back(BlockUpdate(n[0] + i, 0, 0, 1));
    }
    return commands;
}

int AskService(uint16_t port, uint32_t type, int64_t claimed, const std::vector<BCommand>& commands)
{
    constexpr uint8_t kProxyInfoType = 47;
    constexpr uint8_t kAliveType = 53;
    rdtest::RecordingLocalProcess process(type, {}, claimed);
    if (!process.Connect(port))
        return 3;
    for (BCommand command : commands)
        process.SendToService(command);
    // Answered after everything before it on the link.
    BCommand alive(kAliveType, BCommand::ClassIpcControl);
    process.SendToService(alive);
    const auto answered = [&] {
        for (const auto& received : process.ReceivedCommands())
            if (IsOfClass(received.command, BCommand::ClassIpcControl) && received.command.GetType() == kAliveType)
                return true;
        return false;
    };
    for (std::size_t count = 1; !answered() && !process.IsDisconnected(); ++count)
        if (!process.WaitForCommands(count))
            break;
    for (const auto& received : process.ReceivedCommands())
        if (IsOfClass(received.command, BCommand::ClassIpcControl) && received.command.GetType() == kProxyInfoType)
            std::printf("proxy-info user=%s\n",
                        rdhelper::WStringToUtf8(received.command.GetParamString(4).value).c_str());
    if (!answered())
        return 4;
    std::printf("alive\n");
    std::fflush(stdout);
    process.Disconnect();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> values;
    for (int i = 1; i + 1 < argc; i += 2)
        values[argv[i]] = argv[i + 1];
    if (!values.count("--port"))
        return 2;
    const auto number = [&](const char* name) { return std::stoul(values[name]); };
    if (values.count("--uid")) {
        const auto uid = static_cast<uid_t>(number("--uid"));
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0 || getuid() != uid) {
            std::perror("ipc_peer: change of user");
            return 2;
        }
    }
    const auto port = static_cast<uint16_t>(number("--port"));
    const uint32_t type = values.count("--type") ? uint32_t(number("--type")) : InterProcessBase::ProcessTypeDesktop;
    const int64_t claimed = values.count("--claim-uid") ? int64_t(number("--claim-uid")) : int64_t(getuid());
    StreamOptions streams;
    streams.directionChange = values.count("--direction-change") && values["--direction-change"] == "1";
    if (values.count("--stream-selector"))
        streams.selector = uint32_t(number("--stream-selector"));
    if (values.count("--stream-command"))
        streams.streamCommand = uint8_t(number("--stream-command"));
    if (values.count("--stream-count"))
        streams.streamCount = uint32_t(number("--stream-count"));
    int status = 0;
    if (const std::vector<BCommand> commands = ServiceCommands(values); !commands.empty()) {
        status = AskService(port, type, claimed, commands);
    } else if (values.count("--connect")) {
        const std::string& partner = values["--connect"];
        ConnectOptions options;
        if (values.count("--mode"))
            options.mode = uint32_t(number("--mode"));
        if (values.count("--action"))
            options.action = uint32_t(number("--action"));
        if (values.count("--session"))
            options.session = uint32_t(number("--session"));
        if (values.count("--meeting-flags"))
            options.meetingFlags = uint32_t(number("--meeting-flags"));
        if (values.count("--password"))
            options.password = values["--password"];
        if (values.count("--partner-command"))
            options.partnerCommand = uint8_t(number("--partner-command"));
        options.streams = streams;
        status = Connect(port, values.count("--type") ? type : InterProcessBase::ProcessTypeGUI,
                         std::wstring(partner.begin(), partner.end()), options, values["--record"]);
    } else {
        status = values.count("--record")
                     ? Record(port, type, claimed, values["--record"], values.count("--echo") != 0, streams,
                              values.count("--register-provider")
                                  ? std::optional<uint32_t>(uint32_t(number("--register-provider")))
                                  : std::nullopt,
                              values.count("--control-center")
                                  ? std::optional<uint32_t>(uint32_t(number("--control-center")))
                                  : std::nullopt,
                              values.count("--name-request")
                                  ? std::optional<uint32_t>(uint32_t(number("--name-request")))
                                  : std::nullopt)
                     : SendOnce(port, type, static_cast<uint32_t>(claimed));
    }
    rdhelper::CIOService::DestroyOnce();
    return status;
}
