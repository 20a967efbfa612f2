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
// It also plays the user's part of a meeting, before and after the answer, and records it:
//   consent session=<S> participant=<ID> result=<R>
//       a participant's meeting login (class 2 type 1) is answered as the GUI's login does (class 8
//       type 2: 100 = the result of --consent, 3 unless given; 108, 109 from the request's 11, 12;
//       111 = 25); --consent 0 leaves it unanswered
//   prompt session=<S> failed=<N or -> answer=<K or cancel>
//       the router's password prompt (class 2 type 19) is answered with the K-th password of
//       --new-passwords A,B,... (from 1); with none left, or an empty list, it is cancelled
//   direction session=<S> incoming=<flag> mask=<mask>
//       a direction change (class 2 type 9) is answered as the GUI does once it has turned
//       (type 9, 2 = 3)
//   presenter confirm participant=<ID>
//       with --confirm-presenter 1, the first presenter change (class 6 type 6: 1 its sender, 2 the
//       participant asked) that another participant sends is confirmed to the sender (102 = true;
//       1 the participant asked, 2 the sender)
//   status <text key>                          (a status text of the network side)
//   Decoded frame <N>: <W>x<H> crc32=<hex>
//       with --screen WxH, screen updates (class 4 types 2 and 25; the meeting subscribes the
//       participants to a screen stream) are decoded with the product's decoder into a screen of
//       that size; each acknowledgement request is logged and answered to the presenter (245 = 1,
//       247 the zero identifier: the meeting's first presenter)
// No password, key or other parameter value that is not listed here goes to the record.
//   meeting_gui --port P --connect MEETING --record PATH [--session S] [--meeting-flags F] [--password TEXT]
//               [--video-call 1] [--name TEXT] [--commands FILE] [--consent R] [--new-passwords A,B]
//               [--confirm-presenter 1] [--screen WxH]
// Exit status: 0 answered "Success", 1 answered anything else (each recorded until SIGTERM or the
// end of the link), 4 no answer in time, 3 the link did not initialise, 2 bad arguments.
#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessBase.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "screen/CTileArrayDecoder.h"
#include "screen/FrameChecksum.h"
#include "support/GuiPeerProgram.h"
#include "support/RecordingLocalProcess.h"

#include <signal.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using rdhelper::BCommand;

constexpr uint32_t kConnectRequestNumber = 4712;
constexpr uint8_t kConnectType = 2;
using namespace rdtest::guipeer;
constexpr uint8_t kParamAnswerResult = 8;
constexpr uint8_t kParamVideoCall = 29;
constexpr uint8_t kTypeUpdate = 11;
constexpr uint8_t kTypeDirectionChange = 9;
constexpr uint8_t kTypePasswordPrompt = 19;
constexpr uint8_t kTypePresenterChange = 6;
constexpr uint8_t kTypeStatusText = 7;
// What the GUI answers to a direction change once its side has turned.
constexpr uint32_t kDirectionStateTurned = 3;
constexpr uint32_t kRolePresenter = 1;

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

// The user's side of a meeting: what the GUI answers, and what it shows.
class User {
public:
    User(rdtest::RecordingLocalProcess& process, const std::string& record, uint32_t consent,
         std::vector<std::wstring> newPasswords, bool confirmPresenter, uint32_t width, uint32_t height)
        : m_process(process), m_record(record), m_consent(consent), m_newPasswords(std::move(newPasswords)),
          m_confirmPresenter(confirmPresenter)
    {
        if (width == 0 || height == 0)
            return;
        constexpr int32_t kTileSize = 64;
        constexpr uint32_t kBitsPerPixel = 32;
        m_screen = std::make_shared<rdshared::CBitmapBuffer>(width, height, kBitsPerPixel);
        if (!m_screen->GetData()) {
            m_screen.reset();
            return;
        }
        std::memset(m_screen->GetData(), 0, m_screen->GetByteSize());
        const rdshared::CCacheSet& caches = m_decoder.GetCacheSet();
        m_decoder.SetTileArrayDecoder(rdshared::CTileArrayDecoder::Create(kTileSize, int32_t(width), int32_t(height),
                                                                          int32_t(kBitsPerPixel), caches.GetTileCache(),
                                                                          caches.GetJpegHeaderCache()));
    }

    // Answers what came since the last call, in order of arrival.
    void React()
    {
        const auto received = m_process.ReceivedCommands();
        for (; m_seen < received.size(); ++m_seen)
            React(received[m_seen].command);
    }

private:
    void React(const BCommand& command)
    {
        const uint8_t commandClass = command.GetParamU8(BCommand::ParamCommandClass).value;
        const uint8_t type = command.GetType();
        if (commandClass == BCommand::ClassSessionControl && type == kTypeParticipantLogin)
            Consent(command);
        else if (commandClass == BCommand::ClassSessionControl && type == kTypePasswordPrompt)
            AnswerPrompt(command);
        else if (commandClass == BCommand::ClassSessionControl && type == kTypeDirectionChange)
            AnswerDirectionChange(command);
        else if (commandClass == BCommand::ClassMeeting && type == kTypePresenterChange)
            ConfirmPresenter(command);
        else if (commandClass == BCommand::ClassIpcControl && type == kTypeStatusText)
            Append(m_record, "status " + rdhelper::WStringToUtf8(command.GetParamString(1).value));
        else if (commandClass == BCommand::ClassSession &&
                 (type == rdshared::CScreenUpdateDecompressor::kTypeScreenUpdate ||
                  type == rdshared::CScreenUpdateDecompressor::kTypeScreenUpdateAlternate) &&
                 !FromDesktopProcess(command))
            Decode(command);
    }

    // This computer's own presented screen, which its desktop process copies to the GUI for the
    // presenter's preview: not the meeting's screen that this user views.
    static bool FromDesktopProcess(const BCommand& command)
    {
        using rdinterprocessbase::InterProcessBase;
        return command.GetParamU32(InterProcessBase::ParamSenderType).value == InterProcessBase::ProcessTypeDesktop;
    }

    static std::string SessionOf(const BCommand& command)
    {
        const auto session = command.GetParamU32(kParamSession);
        return session.length ? std::to_string(session.value) : std::string("-");
    }

    // As the GUI's meeting login ends for a participant it let in.
    void Consent(const BCommand& request)
    {
        Append(m_record, "consent session=" + SessionOf(request) + " participant=" +
                             std::to_string(request.GetParamU32(1).value) + " result=" + std::to_string(m_consent));
        if (m_consent == 0)
            return;
        BCommand result(kTypeAuthenticationResult, kClassMeetingAuthentication);
        result.SetParamU32(kParamSession, request.GetParamU32(kParamSession).value);
        result.SetParamU32(100, m_consent);
        result.SetParamU32(108, request.GetParamU32(11).value);
        result.SetParamU32(109, request.GetParamU32(12).value);
        result.SetParamU32(111, kMeetingVersionFlags);
        m_process.SendToService(result);
    }

    void AnswerPrompt(const BCommand& prompt)
    {
        const auto failed = prompt.GetParamU32(1);
        std::string line = "prompt session=" + SessionOf(prompt) +
                           " failed=" + (failed.length ? std::to_string(failed.value) : std::string("-"));
        BCommand answer(kTypePasswordPrompt, BCommand::ClassSessionControl);
        answer.SetParamU32(kParamSession, prompt.GetParamU32(kParamSession).value);
        if (m_nextPassword < m_newPasswords.size() && !m_newPasswords[m_nextPassword].empty()) {
            answer.SetParamString(2, m_newPasswords[m_nextPassword]);
            line += " answer=" + std::to_string(++m_nextPassword);
        } else {
            line += " answer=cancel";
        }
        Append(m_record, line);
        m_process.SendToService(answer);
    }

    void AnswerDirectionChange(const BCommand& change)
    {
        Append(m_record, "direction session=" + SessionOf(change) +
                             " incoming=" + std::to_string(change.GetParamU8(7).value) +
                             " mask=" + std::to_string(change.GetParamU32(5).value));
        BCommand turned(kTypeDirectionChange, BCommand::ClassSessionControl);
        turned.SetParamU32(kParamSession, change.GetParamU32(kParamSession).value);
        turned.SetParamU32(2, kDirectionStateTurned);
        m_process.SendToService(turned);
    }

    // The meeting routes a command to the participant its parameter 2 names.
    void ConfirmPresenter(const BCommand& change)
    {
        if (!m_confirmPresenter || m_confirmed || !change.HasParam(1) || !change.HasParam(2) ||
            change.GetParam(1).length != 8 || change.GetParam(2).length != 8)
            return;
        const auto sender = rdhelper::ParticipantIdentifier::FromBuffer(change.GetParam(1));
        const auto presenter = rdhelper::ParticipantIdentifier::FromBuffer(change.GetParam(2));
        if (sender == presenter || !change.GetParamBool(102).value)
            return;
        m_confirmed = true;
        Append(m_record, "presenter confirm participant=" + ParticipantText(change, 2));
        BCommand confirmation(kTypePresenterChange, BCommand::ClassMeeting);
        confirmation.SetParamU32(100, change.GetParamU32(100).value | kRolePresenter);
        confirmation.SetParamBool(102, true);
        confirmation.SetParamBuffer(1, presenter.ToBuffer());
        confirmation.SetParamBuffer(2, sender.ToBuffer());
        confirmation.SetParamU32(4, 0);
        confirmation.SetParamU32(kParamSession, change.GetParamU32(kParamSession).value);
        m_process.SendToService(confirmation);
    }

    void Decode(const BCommand& update)
    {
        if (!m_screen)
            return;
        const std::shared_ptr<BCommand> reply = m_decoder.DecompressScreenUpdate(update, m_screen, {}, true);
        const auto frame = update.GetParamU32(rdshared::CScreenUpdateDecompressor::kParamAcknowledge);
        if (!reply || !frame.length || frame.value == 0)
            return;
        Append(m_record, rdhelper::WStringToUtf8(rdshared::DecodedFrameText(frame.value, *m_screen)));
        reply->SetParamU32(kParamSession, update.GetParamU32(kParamSession).value);
        reply->SetParamU32(BCommand::ParamStreamSelector, 1);
        reply->SetParamBuffer(BCommand::ParamTargetParticipant, rdhelper::ParticipantIdentifier().ToBuffer());
        m_process.SendToService(*reply);
    }

    rdtest::RecordingLocalProcess& m_process;
    const std::string m_record;
    const uint32_t m_consent;
    const std::vector<std::wstring> m_newPasswords;
    const bool m_confirmPresenter;
    std::size_t m_seen = 0;
    std::size_t m_nextPassword = 0;
    bool m_confirmed = false;
    rdshared::CScreenUpdateDecompressor m_decoder;
    std::shared_ptr<rdshared::CBitmapBuffer> m_screen;
};

struct Options {
    uint16_t port = 0;
    uint32_t consent = 3;
    std::vector<std::wstring> newPasswords;
    bool confirmPresenter = false;
    uint32_t screenWidth = 0;
    uint32_t screenHeight = 0;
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
        if (values.count("--consent"))
            options.consent = uint32_t(std::stoul(values["--consent"]));
        if (values.count("--screen")) {
            const std::string& screen = values["--screen"];
            const auto by = screen.find('x');
            if (by == std::string::npos)
                return std::nullopt;
            options.screenWidth = uint32_t(std::stoul(screen.substr(0, by)));
            options.screenHeight = uint32_t(std::stoul(screen.substr(by + 1)));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    options.meeting = rdhelper::Utf8ToWString(values["--connect"]);
    options.record = values["--record"];
    options.password = values["--password"];
    options.videoCall = values["--video-call"] == "1";
    options.name = rdhelper::Utf8ToWString(values["--name"]);
    options.commands = values["--commands"];
    options.confirmPresenter = values["--confirm-presenter"] == "1";
    if (values.count("--new-passwords")) {
        std::istringstream list(values["--new-passwords"]);
        for (std::string password; std::getline(list, password, ',');)
            options.newPasswords.push_back(rdhelper::Utf8ToWString(password));
    }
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
    User user(process, options.record, options.consent, options.newPasswords, options.confirmPresenter,
              options.screenWidth, options.screenHeight);

    const timespec tick{0, 50 * 1000 * 1000};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<BCommand> answer;
    std::size_t noted = 0;
    while (!(answer = AnswerOf(process)) && !process.IsDisconnected() && std::chrono::steady_clock::now() < deadline) {
        user.React();
        const int taken = sigtimedwait(&signals, nullptr, &tick);
        if (taken == SIGTERM || taken == SIGINT)
            return 4;
    }
    if (!answer)
        return 4;
    const std::wstring result = answer->GetParamString(kParamAnswerResult).value;
    Append(options.record, "answer " + rdhelper::WStringToUtf8(result));
    const uint32_t session = options.session;
    if (result != L"Success") {
        // What the network side says afterwards (a status text, say) still goes to the record.
        while (!process.IsDisconnected()) {
            user.React();
            const int taken = sigtimedwait(&signals, nullptr, &tick);
            if (taken == SIGTERM || taken == SIGINT)
                break;
        }
        user.React();
        return 1;
    }

    BCommand synchronise(kTypeStartSynchronisation, BCommand::ClassSessionControl);
    synchronise.SetParamU32(kParamSession, session);
    process.SendToService(synchronise);
    const std::vector<BCommand> commands = ReadCommands(options.commands);
    std::size_t sent = 0;
    while (!process.IsDisconnected()) {
        NoteMeeting(process, options.record, noted);
        user.React();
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
    user.React();
    Append(options.record, "disconnected");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    constexpr const char* kUsage =
        "usage: meeting_gui --port P --connect MEETING --record PATH [--session S] [--meeting-flags F] [--password TEXT] "
        "[--video-call 1] [--name TEXT] [--commands FILE] [--consent R] [--new-passwords A,B] "
        "[--confirm-presenter 1] [--screen WxH]\n";
    return rdtest::guipeer::ProgramMain(argc, argv, Parse, Run, kUsage);
}
