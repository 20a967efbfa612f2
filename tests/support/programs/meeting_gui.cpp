// A GUI stand-in for the meeting tests: it links to the network side as the GUI process, asks for
// a meeting session (connection mode 9, the meeting ID as the partner text, the session ID of
// --session or 7, the meeting flags of --meeting-flags, the password of --password, a video call
// with --video-call 1, the participant name of --name), writes
// "answer <result text>" and records every command it is sent (RecordingLocalProcess's lines).
// Once answered "Success" it asks for the registry's synchronisation (class 2 type 17) for the
// session. Each meeting command it is sent, and each start of a synchronisation, also goes to the record as a
// line of its own, in order of arrival:
//   meeting CT=<type> code=<update code> state=<state> participant=<HIGH:LOW> roles=<role word>
//           right=<key>/<value> source=<HIGH:LOW> stream=<ID>      (only the fields it carries)
//   meeting sync start                         (class 2 type 17)
// Each SIGUSR1 sends the next command of --commands FILE (each a 4-byte length, least significant
// first, and a command's wire form) for the session; the record then gets "sent <N>".
//   meeting_gui --port P --connect MEETING --record PATH [--session S] [--meeting-flags F] [--password TEXT]
//               [--video-call 1] [--name TEXT] [--commands FILE]
// Exit status: 0 answered "Success" and recorded until SIGTERM or the end of the link, 1 answered
// anything else, 4 no answer in time, 3 the link did not initialise, 2 bad arguments.
#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessBase.h"
#include "support/RecordingLocalProcess.h"

#include <signal.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using rdhelper::BCommand;

constexpr uint32_t kConnectRequestNumber = 4712;
constexpr uint8_t kConnectType = 2;
constexpr uint8_t kParamPartner = 1;
constexpr uint8_t kParamAnswerResult = 8;
constexpr uint8_t kParamMode = 13;
constexpr uint32_t kModeMeeting = 9;
constexpr uint8_t kParamParticipantName = 14;
constexpr uint8_t kParamMeetingFlags = 16;
constexpr uint8_t kParamMeetingPassword = 19;
constexpr uint8_t kParamVideoCall = 29;
constexpr uint8_t kParamSession = 252;
constexpr uint8_t kTypeStartSynchronisation = 17;
constexpr uint8_t kTypeUpdate = 11;

void Append(const std::string& path, const std::string& line)
{
    std::ofstream(path, std::ios::app) << line << std::endl;
}

bool IsOfClass(const BCommand& command, uint8_t commandClass)
{
    return command.GetParamU8(BCommand::ParamCommandClass).value == commandClass;
}

std::string ParticipantText(const BCommand& command, uint8_t id)
{
    const rdhelper::ParticipantIdentifier participant = rdhelper::ParticipantIdentifier::FromBuffer(command.GetParam(id));
    return std::to_string(participant.GetHigh()) + ":" + std::to_string(participant.GetLow());
}

// The parameter that names the participant an update is about, by its code; 0 for none.
uint8_t ParticipantParamOf(uint8_t code)
{
    static const std::map<uint8_t, uint8_t> kParams = {{236, 201}, {243, 170}, {244, 170}, {247, 150},
                                                       {249, 140}, {250, 130}, {252, 120}, {254, 113}};
    const auto found = kParams.find(code);
    return found == kParams.end() ? 0 : found->second;
}

std::string MeetingLine(const BCommand& command)
{
    std::string line = "meeting CT=" + std::to_string(command.GetType());
    if (command.GetType() == kTypeUpdate) {
        const uint8_t code = command.GetParamU8(100).value;
        line += " code=" + std::to_string(code) + " state=" + std::to_string(command.GetParamU32(101).value);
        if (const uint8_t participant = ParticipantParamOf(code); participant && command.HasParam(participant))
            line += " participant=" + ParticipantText(command, participant);
        if (code == 252 && command.HasParam(121))
            line += " roles=" + std::to_string(command.GetParamU32(121).value);
        // A right as its key and its value: general right number, stream type and right type,
        // access subject.
        if (code == 250)
            line += " right=" + std::to_string(command.GetParamU32(132).value) + "/" +
                    std::to_string(command.GetParamU32(133).value);
        if (code == 249)
            line += " right=" + std::to_string(command.GetParamU32(141).value) + "." +
                    std::to_string(command.GetParamU32(142).value) + "/" + std::to_string(command.GetParamU32(143).value);
        if (code == 254)
            line += " right=" + std::to_string(command.GetParamU32(110).value) + "/" +
                    std::to_string(command.GetParamU32(111).value);
    } else if (command.GetType() == 4) {
        line += " participant=" + ParticipantText(command, 1) + " roles=" + std::to_string(command.GetParamU32(100).value);
    } else if (command.HasParam(1)) {
        line += " source=" + ParticipantText(command, 1);
    }
    if (command.HasParam(3) && command.GetType() != kTypeUpdate)
        line += " stream=" + std::to_string(command.GetParamU32(3).value);
    return line;
}

// Each meeting command and each start of a synchronisation from `noted` on, to the record.
void NoteMeeting(const rdtest::RecordingLocalProcess& process, const std::string& path, std::size_t& noted)
{
    const auto received = process.ReceivedCommands();
    for (; noted < received.size(); ++noted) {
        const BCommand& command = received[noted].command;
        if (IsOfClass(command, BCommand::ClassMeeting))
            Append(path, MeetingLine(command));
        else if (IsOfClass(command, BCommand::ClassSessionControl) && command.GetType() == kTypeStartSynchronisation)
            Append(path, "meeting sync start");
    }
}

std::optional<BCommand> AnswerOf(const rdtest::RecordingLocalProcess& process)
{
    for (const auto& received : process.ReceivedCommands())
        if (received.command.GetType() == kConnectType && IsOfClass(received.command, BCommand::ClassSessionControl) &&
            received.command.GetParamU32(BCommand::ParamAnsweredRequest).value == kConnectRequestNumber)
            return received.command;
    return std::nullopt;
}

// The commands of the file, as far as they read.
std::vector<BCommand> ReadCommands(const std::string& path)
{
    std::vector<BCommand> commands;
    if (path.empty())
        return commands;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (std::size_t at = 0; at + 4 <= bytes.size();) {
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
        at += 4;
        BCommand command;
        if (length > bytes.size() - at || length > uint32_t(INT32_MAX) ||
            command.TryDeserialize(reinterpret_cast<const uint8_t*>(bytes.data() + at), int32_t(length)) !=
                int32_t(length))
            break;
        commands.push_back(std::move(command));
        at += length;
    }
    return commands;
}

struct Options {
    uint16_t port = 0;
    std::wstring meeting;
    std::string record;
    uint32_t meetingFlags = 0;
    std::string password;
    bool videoCall = false;
    std::wstring name;
    std::string commands;
    uint32_t session = 7;
};

std::optional<Options> Parse(int argc, char** argv)
{
    std::map<std::string, std::string> values;
    for (int i = 1; i + 1 < argc; i += 2)
        values[argv[i]] = argv[i + 1];
    if (argc % 2 != 1 || !values.count("--port") || !values.count("--connect") || !values.count("--record"))
        return std::nullopt;
    Options options;
    try {
        options.port = uint16_t(std::stoul(values["--port"]));
        if (values.count("--meeting-flags"))
            options.meetingFlags = uint32_t(std::stoul(values["--meeting-flags"]));
        if (values.count("--session"))
            options.session = uint32_t(std::stoul(values["--session"]));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    options.meeting = rdhelper::Utf8ToWString(values["--connect"]);
    options.record = values["--record"];
    options.password = values["--password"];
    options.videoCall = values["--video-call"] == "1";
    options.name = rdhelper::Utf8ToWString(values["--name"]);
    options.commands = values["--commands"];
    return options;
}

int Run(const Options& options)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    rdtest::RecordingLocalProcess process(rdinterprocessbase::InterProcessBase::ProcessTypeGUI, options.record);
    if (!process.Connect(options.port)) {
        Append(options.record, "failed");
        return 3;
    }
    BCommand request(kConnectType, BCommand::ClassSessionControl);
    request.SetParamU32(BCommand::ParamRequestId, kConnectRequestNumber);
    request.SetParamString(kParamPartner, options.meeting);
    request.SetParamU32(kParamMode, kModeMeeting);
    request.SetParamU32(kParamSession, options.session);
    if (options.meetingFlags != 0)
        request.SetParamU32(kParamMeetingFlags, options.meetingFlags);
    if (!options.password.empty())
        request.SetParamString(kParamMeetingPassword, rdhelper::Utf8ToWString(options.password));
    if (options.videoCall)
        request.SetParamBool(kParamVideoCall, true);
    if (!options.name.empty())
        request.SetParamString(kParamParticipantName, options.name);
    process.SendToService(request);

    const timespec tick{0, 50 * 1000 * 1000};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<BCommand> answer;
    std::size_t noted = 0;
    while (!(answer = AnswerOf(process)) && !process.IsDisconnected() && std::chrono::steady_clock::now() < deadline) {
        const int taken = sigtimedwait(&signals, nullptr, &tick);
        if (taken == SIGTERM || taken == SIGINT)
            return 4;
    }
    if (!answer)
        return 4;
    const std::wstring result = answer->GetParamString(kParamAnswerResult).value;
    Append(options.record, "answer " + rdhelper::WStringToUtf8(result));
    const uint32_t session = options.session;
    if (result != L"Success")
        return 1;

    BCommand synchronise(kTypeStartSynchronisation, BCommand::ClassSessionControl);
    synchronise.SetParamU32(kParamSession, session);
    process.SendToService(synchronise);
    const std::vector<BCommand> commands = ReadCommands(options.commands);
    std::size_t sent = 0;
    while (!process.IsDisconnected()) {
        NoteMeeting(process, options.record, noted);
        const int taken = sigtimedwait(&signals, nullptr, &tick);
        if (taken == SIGTERM || taken == SIGINT)
            return 0;
        if (taken == SIGUSR1 && sent < commands.size()) {
            BCommand command = commands[sent++];
            command.SetParamU32(kParamSession, session);
            process.SendToService(command);
            Append(options.record, "sent " + std::to_string(sent));
        }
    }
    NoteMeeting(process, options.record, noted);
    Append(options.record, "disconnected");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = Parse(argc, argv);
    if (!options) {
        std::fputs("usage: meeting_gui --port P --connect MEETING --record PATH [--session S] [--meeting-flags F] [--password TEXT] "
                   "[--video-call 1] [--name TEXT] [--commands FILE]\n",
                   stderr);
        return 2;
    }
    const int status = Run(*options);
    rdhelper::CIOService::DestroyOnce();
    return status;
}
