// A GUI stand-in that talks in a meeting: it links to the network side as the GUI process (the GUI
// end of the IPC link, with the process's pseudo-socket table), asks for a meeting session
// (connection mode 9, the meeting ID as the partner text, the session ID of --session or 7, the
// meeting flags of --meeting-flags, the password of --password, the participant name of --name),
// lets in every participant whose meeting login it is asked about, and keeps the session's
// participant registry from the meeting commands. Once the registry is synchronised it runs the
// voice sender (transmitting on the session) and the voice receiver (every other participant a
// channel, playback on) over the process's audio system: the file backend, its microphone reading
// the WAV of --capture and the playback rendering into the WAV of --playback; or, with
// --pulse-server ADDRESS, the PulseAudio server there, capturing from the source of --input-device
// and playing to the sink of --output-device (the server's defaults without them).
// --version says which voice it takes part in: 3 (the partners' version-3 streams are subscribed
// and their version-1 commands ignored), 1 (the partners' version-3 streams and the subscriptions
// to the own ones stay unknown to the registry, so that both directions keep to version 1, and
// version-3 commands are ignored) or both (the default: whatever the partners speak).
// --version1-partner ID takes the participant of that client ID for one that speaks version 1 only:
// its subscriptions to the own version-3 streams (which its program's interface takes) stay
// unknown to the registry.
// --forge N sends, from SIGUSR2 on, N each of forged voice commands, ten of each per 20 ms:
// version-3 data and stop commands as session commands (off the own streams) and version-1 data
// with bytes of no codec.
// --speex-steady 1 has the Speex encoder code every frame at one rate without its speech
// detection, which takes a steady tone for noise and sends only a trace of it.
// The program's own interface has the session too and, as it does not listen, gives up the
// participant's subscriptions to the partners' version-3 voice data once it has their channels.
// So the voice starts once that has happened for every partner (or 3 s after the
// synchronisation, when it does not), and from then on the stand-in takes such a subscription
// again whenever it is given up, as the one interface of a participant would keep what its
// receiver asked for.
// Lines in the record file:
//   initialised | failed | answer <result text> | disconnected | timeout synchronisation
//   voice started                                   (sender and receiver made)
//   partner id=<participant>                        (each participant given a receiver channel)
//   first received version=<1|3>                    (the first voice data of each version)
//   subscribed again stream=<id>                    (a partner's voice data taken again)
//   lost counter=<first> frames=<n>                 (version-3 frames missing before one received)
//   forged sent=<n>                                 (the commands --forge put on the session)
//   talk ended                                      (SIGUSR1 stopped the transmission)
//   end of talk version=<1|3>                       (a partner's end-of-talk command taken)
//   counts sent=<n> received=<n> concealed=<n> dropped=<n> repeated=<n>
// The counts (written once a second and at the end): sent, the version-3 data commands the
// sender put on the session; received, the voice data commands (43 and 85) handed to the
// receiver; concealed, the version-3 frames missing between the counters of those received, which
// the receiver's decoder fills in; dropped, the voice commands that --version turned away;
// repeated, the version-3 frames whose counter came before from the same partner.
//   voice_peer --port P --connect MEETING --record PATH --client-id ID --capture WAV --playback WAV
//              [--session S] [--meeting-flags F] [--password TEXT] [--name TEXT] [--version 1|3|both]
//              [--log DIR] [--speex-steady 1] [--version1-partner ID] [--forge N]
//              [--pulse-server ADDRESS [--input-device NAME] [--output-device NAME]]
//   (--capture and --playback are not needed with --pulse-server)
// Exit status: 0 answered "Success" (until SIGTERM or the end of the link), 1 answered anything
// else or never synchronised, 4 no answer in time, 3 the link or the sound server did not
// initialise, 2 bad arguments.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/ParticipantIdentifier.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessShared.h"
#include "media/VoiceReceiver.h"
#include "media/VoiceSender.h"
#include "media/audio/AudioDeviceIdentifier.h"
#include "media/voip/VoIPBCommandReceiver.h"
#include "media/voip/VoIPV3Commands.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"
#include "platform/audio/FileAudioSystem.h"
#include "platform/audio/PulseAudioSystem.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "session/DataStream.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/GuiPeerProgram.h"
#include "support/SessionRequestLink.h"

#include <boost/signals2/connection.hpp>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace V3 = rdmultimedia::VoIPV3;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using rdmultimedia::VoIPBCommandReceiver;
using rdshared::CConnectParam;
using rdshared::CParticipantManager;
using rdshared::CPseudoSocket;

constexpr uint32_t kConnectRequestNumber = 4719;
constexpr uint8_t kConnectType = rdtest::SessionRequestLink::kConnectType;
using namespace rdtest::guipeer;
// The meeting command that announces a registered stream: its type in parameter 100.
constexpr uint8_t kTypeStreamRegistered = 1;
constexpr uint8_t kParamStreamType = 100;
constexpr uint8_t kParamStreamSource = 1;
// The meeting command that says who subscribed to a stream or left it.
constexpr uint8_t kTypeSubscription = 3;
constexpr uint8_t kParamSubscribedStream = 3;
constexpr uint8_t kParamSubscriptionTarget = 2;
constexpr uint8_t kParamSubscribed = 100;
// How long the voice waits for the program's interface to give up the partners' voice data.
constexpr auto kInterfaceWait = std::chrono::seconds(3);

std::mutex g_recordLock;
std::string g_record;

void Append(const std::string& line)
{
    std::lock_guard lock(g_recordLock);
    std::ofstream(g_record, std::ios::app) << line << std::endl;
}

enum class Version { V1, V3, Both };

struct Options {
    uint16_t port = 0;
    int32_t clientId = 0;
    uint32_t session = 7;
    uint32_t meetingFlags = 0;
    std::wstring meeting;
    std::string password;
    std::wstring name;
    fs::path capture;
    fs::path playback;
    Version version = Version::Both;
    std::string log;
    bool steadySpeex = false;
    std::optional<int32_t> version1Partner;
    uint32_t forge = 0;
    std::string pulseServer;
    std::string inputDevice;
    std::string outputDevice;
};

// What a hostile partner can put on its session besides its voice: version-3 data and stop
// commands off its streams, and version-1 data beside its version 3, each `count` times. The
// commands the socket took.
uint32_t Forge(CPseudoSocket& socket, uint32_t count)
{
    constexpr uint32_t kSendClass = 136;
    constexpr uint32_t kVoiceSelector = 4;
    const uint8_t bytes[] = {0xFF, 0x00, 0x13, 0x37, 0xFE, 0x80, 0x7F, 0x01};
    std::shared_ptr<uint8_t[]> shared(new uint8_t[sizeof(bytes)]);
    std::copy(bytes, bytes + sizeof(bytes), shared.get());
    const rdhelper::ByteArrayTuple noise(sizeof(bytes), shared);
    uint32_t sent = 0;
    for (uint32_t i = 0; i < count; ++i) {
        BCommand data(V3::kDataCommand, BCommand::ClassSession);
        data.SetParamU32(V3::kParamCounter, 1000000 + i);
        data.SetParamBuffer(V3::kParamFrame, noise);
        BCommand stop(V3::kStopCommand, BCommand::ClassSession);
        stop.SetParamU32(V3::kParamStopCounter, 1000000 + i);
        BCommand old(VoIPBCommandReceiver::kV1DataCommand, BCommand::ClassSession);
        old.SetParamBuffer(VoIPBCommandReceiver::kV1ParamFrame, noise);
        for (BCommand* command : {&data, &stop, &old}) {
            // The stream selector of the version-1 voice, which takes the commands to the partners.
            command->SetParamU32(BCommand::ParamStreamSelector, kVoiceSelector);
            sent += socket.Send(*command, kSendClass, CPseudoSocket::DestinationService, {}, 0) ? 1 : 0;
        }
    }
    return sent;
}

// The voice commands of a partner, as the receiver takes them.
bool IsVoiceCommand(uint8_t type)
{
    return type == VoIPBCommandReceiver::kV1InitCommand || type == VoIPBCommandReceiver::kV1DataCommand ||
           type == VoIPBCommandReceiver::kV1StopCommand || (type >= V3::kInitCommand && type <= V3::kStopCommand);
}

bool IsVersion1(uint8_t type)
{
    return type == VoIPBCommandReceiver::kV1InitCommand || type == VoIPBCommandReceiver::kV1DataCommand ||
           type == VoIPBCommandReceiver::kV1StopCommand;
}

// The GUI end of the link: the meeting commands go to the session's registry (without the
// partners' version-3 voice streams when only version 1 is spoken), a participant's meeting
// login is let in, and the start of a synchronisation is marked.
class VoiceLink : public rdtest::SessionRequestLink {
public:
    explicit VoiceLink(Version version) : SessionRequestLink(ProcessTypeGUI), m_version(version) {}

    void SetParticipants(std::shared_ptr<CParticipantManager> participants, rdhelper::ParticipantIdentifier own)
    {
        std::lock_guard lock(m_lock);
        m_participants = std::move(participants);
        m_own = own;
    }
    // That partner's subscriptions to the own version-3 streams stay unknown to the registry, so
    // that the sender takes it for a version-1 listener.
    void SetVersion1Partner(rdhelper::ParticipantIdentifier partner) { m_version1Partner = partner; }
    // Whether the participant's subscriptions to the partners' version-3 voice data were all given
    // up.
    bool GaveUpPartnerVoice()
    {
        std::lock_guard lock(m_lock);
        if (m_partnerData.empty())
            return false;
        for (const uint32_t id : m_partnerData)
            if (!m_gaveUp.count(id))
                return false;
        return true;
    }
    // From now on such a subscription is taken again whenever it is given up.
    void HoldPartnerVoice() { m_hold = true; }
    // The registry's announcement of a stream: the own version-3 streams and the partners' data
    // streams are noted.
    void StreamRegistered(const rdhelper::DataStream& stream)
    {
        std::lock_guard lock(m_lock);
        if (stream.source == m_own && (stream.type == V3::kControlStreamType || stream.type == V3::kDataStreamType))
            m_ownVersion3Streams.insert(stream.streamId);
        if (stream.source != m_own && stream.type == V3::kDataStreamType)
            m_partnerData.insert(stream.streamId);
    }

protected:
    void ProcessMeetingCommand(const std::shared_ptr<BCommand>& command) override
    {
        std::shared_ptr<CParticipantManager> participants;
        rdhelper::ParticipantIdentifier own;
        {
            std::lock_guard lock(m_lock);
            participants = m_participants;
            own = m_own;
        }
        if (!participants)
            return;
        if (m_version == Version::V1 && command->GetType() == kTypeStreamRegistered) {
            const uint32_t type = command->GetParamU32(kParamStreamType).value;
            const auto source = rdhelper::ParticipantIdentifier::FromBuffer(command->GetParam(kParamStreamSource));
            if ((type == V3::kControlStreamType || type == V3::kDataStreamType) && source != own)
                return;
        }
        // Nobody subscribes to the own version-3 streams as far as the sender knows: every partner
        // stays a version-1 listener.
        if (command->GetType() == kTypeSubscription &&
            IsOwnVersion3Stream(command->GetParamU32(kParamSubscribedStream).value) &&
            (m_version == Version::V1 || (m_version1Partner && Subscriber(*command) == *m_version1Partner)))
            return;
        participants->Received_MeetingCommand(command);
        if (command->GetType() == kTypeSubscription)
            KeepPartnerVoice(*participants, own, *command);
    }
    void ProcessSocketCommand(const std::shared_ptr<BCommand>& command) override
    {
        if (command->GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSessionControl) {
            if (command->GetType() == kTypeParticipantLogin) {
                Consent(*command);
                return;
            }
            if (command->GetType() == kTypeStartSynchronisation) {
                std::shared_ptr<CParticipantManager> participants;
                {
                    std::lock_guard lock(m_lock);
                    participants = m_participants;
                }
                if (participants)
                    participants->MarkFullSynchronisationStarted();
                return;
            }
        }
        SessionRequestLink::ProcessSocketCommand(command);
    }

private:
    void Consent(const BCommand& request)
    {
        BCommand result(kTypeAuthenticationResult, kClassMeetingAuthentication);
        result.SetParamU32(kParamSession, request.GetParamU32(kParamSession).value);
        result.SetParamU32(100, kConsentGranted);
        result.SetParamU32(108, request.GetParamU32(11).value);
        result.SetParamU32(109, request.GetParamU32(12).value);
        result.SetParamU32(111, kMeetingVersionFlags);
        SendCommand(result, ProcessTypeService, {}, 0, false);
    }

    // Who a subscription command is about: its target, or else its sender.
    static rdhelper::ParticipantIdentifier Subscriber(const BCommand& subscription)
    {
        const bool targeted = subscription.GetParam(kParamSubscriptionTarget).length ==
                              rdhelper::ParticipantIdentifier::BufferSize;
        return rdhelper::ParticipantIdentifier::FromBuffer(
            subscription.GetParam(targeted ? kParamSubscriptionTarget : kParamStreamSource));
    }

    void KeepPartnerVoice(CParticipantManager& participants, const rdhelper::ParticipantIdentifier& own,
                          const BCommand& subscription)
    {
        const auto subscriber = Subscriber(subscription);
        rdhelper::DataStream stream;
        if (subscriber != own || subscription.GetParamU8(kParamSubscribed).value != 0 ||
            participants.GetRegisteredStream(subscription.GetParamU32(kParamSubscribedStream).value, stream) !=
                CParticipantManager::StatusDone ||
            stream.type != V3::kDataStreamType || stream.source == own)
            return;
        {
            std::lock_guard lock(m_lock);
            m_gaveUp.insert(stream.streamId);
        }
        if (!m_hold)
            return;
        participants.CheckAndSubscribeNewStream(stream);
        Append("subscribed again stream=" + std::to_string(stream.streamId));
    }

    bool IsOwnVersion3Stream(uint32_t id)
    {
        std::lock_guard lock(m_lock);
        return m_ownVersion3Streams.count(id) != 0;
    }

    const Version m_version;
    std::optional<rdhelper::ParticipantIdentifier> m_version1Partner;
    // The partners' version-3 data streams, and those whose subscription the interface gave up.
    std::set<uint32_t> m_partnerData;
    std::set<uint32_t> m_gaveUp;
    std::atomic<bool> m_hold{false};
    std::mutex m_lock;
    std::set<uint32_t> m_ownVersion3Streams;
    std::shared_ptr<CParticipantManager> m_participants;
    rdhelper::ParticipantIdentifier m_own;
};

// The session object the voice stacks find the session's socket and registry through.
struct VoiceSession : rdshared::CServerClientBase {
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 1; }
};

// The process's user settings, which no other process changes.
struct SilentSettings : rdshared::UserSettings {
    bool ReceivedSettingsCommand(const rdhelper::BCommand&) override { return false; }
};

// The counts of the record's "counts" line.
struct Counts {
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> concealed{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> repeated{0};
    // The last version-3 counter of each partner, on the socket's receiving thread only.
    std::map<uint64_t, uint32_t> lastCounter;
    bool seenV1 = false;
    bool seenV3 = false;

    void Write() const
    {
        Append("counts sent=" + std::to_string(sent.load()) + " received=" + std::to_string(received.load()) +
               " concealed=" + std::to_string(concealed.load()) + " dropped=" + std::to_string(dropped.load()) + " repeated=" + std::to_string(repeated.load()));
    }
};

// Whether a thread of a media pipeline's pool still runs in this process.
bool MediaPoolThreadsRun()
{
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name.rfind("media-pool-", 0) == 0)
            return true;
    }
    return false;
}

// A voice stack's pool whose last task lets it go once the process's I/O service is gone is
// stopped by its own worker, which then ends detached; the program ends after it, so that
// nothing that worker still holds is taken for a leak.
void WaitForMediaPools()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const timespec tick{0, 10 * 1000 * 1000};
    while (MediaPoolThreadsRun() && std::chrono::steady_clock::now() < deadline)
        nanosleep(&tick, nullptr);
    if (MediaPoolThreadsRun())
        Append("media pools still running");
}

std::optional<Options> Parse(int argc, char** argv)
{
    std::map<std::string, std::string> values;
    for (int i = 1; i + 1 < argc; i += 2)
        values[argv[i]] = argv[i + 1];
    if (argc % 2 != 1)
        return std::nullopt;
    for (const char* required : {"--port", "--connect", "--record", "--client-id"})
        if (!values.count(required))
            return std::nullopt;
    if (!values.count("--pulse-server") && (!values.count("--capture") || !values.count("--playback")))
        return std::nullopt;
    Options options;
    try {
        options.port = uint16_t(std::stoul(values["--port"]));
        options.clientId = int32_t(std::stol(values["--client-id"]));
        if (values.count("--session"))
            options.session = uint32_t(std::stoul(values["--session"]));
        if (values.count("--forge"))
            options.forge = uint32_t(std::stoul(values["--forge"]));
        if (values.count("--version1-partner"))
            options.version1Partner = int32_t(std::stol(values["--version1-partner"]));
        if (values.count("--meeting-flags"))
            options.meetingFlags = uint32_t(std::stoul(values["--meeting-flags"]));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (const auto version = values.find("--version"); version != values.end()) {
        if (version->second == "1")
            options.version = Version::V1;
        else if (version->second == "3")
            options.version = Version::V3;
        else if (version->second != "both")
            return std::nullopt;
    }
    options.meeting = rdhelper::Utf8ToWString(values["--connect"]);
    g_record = values["--record"];
    options.password = values["--password"];
    options.name = rdhelper::Utf8ToWString(values["--name"]);
    options.capture = values["--capture"];
    options.playback = values["--playback"];
    options.log = values["--log"];
    options.steadySpeex = values["--speex-steady"] == "1";
    options.pulseServer = values["--pulse-server"];
    options.inputDevice = values["--input-device"];
    options.outputDevice = values["--output-device"];
    return options;
}

int Run(const Options& options)
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int taken : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2})
        sigaddset(&signals, taken);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    if (!options.log.empty()) {
        auto& logging = rdhelper::CLogging::Instance();
        std::error_code error;
        fs::create_directories(options.log, error);
        logging.SetLogDirectory(rdhelper::Utf8ToWString(options.log + "/"));
        logging.SetLogLevel(0);
        logging.SetState(true);
    }
    if (options.steadySpeex) {
        // Set before the link exists, so that no peer is told.
        auto settings = std::make_shared<SilentSettings>();
        namespace K = rdshared::UserSettingsKeys;
        for (const wchar_t* key : {K::MultiMedia_AudioSpxVbr, K::MultiMedia_AudioSpxVad, K::MultiMedia_AudioSpxDtx})
            settings->SetProperty(key, int32_t(0), true, rdhelper::ChangedByLogic);
        rdshared::UserSettingsInstance.Set(settings);
    }
    if (!options.pulseServer.empty()) {
        ::setenv("PULSE_SERVER", options.pulseServer.c_str(), 1);
        const auto connection = rdplatform::PulseAudioSystem::Connect(std::chrono::seconds(10));
        if (!connection.status.Ok()) {
            Append("failed sound server " + connection.status.text);
            return 3;
        }
        rdplatform::SetProcessAudioSystem(connection.system);
    } else {
        rdplatform::FileAudioSystem::Options audio;
        audio.input = options.capture;
        audio.output = options.playback;
        rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FileAudioSystem>(audio));
    }

    auto link = std::make_shared<VoiceLink>(options.version);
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
    const auto socket = CPseudoSocket::GetOrCreate(options.session);
    auto params = std::make_shared<CConnectParam>();
    auto participants = std::make_shared<CParticipantManager>();
    params->SessionID = options.session;
    params->SetConnectionMode(CConnectParam::ModeMeeting);
    params->ParticipantManager = participants;
    participants->SetConnectParams(params);
    const auto own = rdhelper::ParticipantIdentifier::FromClientAndSession(options.clientId, options.session);
    participants->SetMyParticipantIdentifier(own);
    link->SetParticipants(participants, own);
    if (options.version1Partner)
        link->SetVersion1Partner(rdhelper::ParticipantIdentifier::FromClientAndSession(*options.version1Partner, options.session));
    const boost::signals2::scoped_connection announced =
        participants->ConnectStreamRegistered([&link](const rdhelper::DataStream& stream) { link->StreamRegistered(stream); });

    auto session = std::make_shared<VoiceSession>(params);
    session->SetSocket(socket);
    const rdmultimedia::VoIPChannelsOfSession::SessionFinder finder =
        [session, id = options.session](uint32_t wanted) -> std::shared_ptr<rdshared::CServerClientBase> {
        return wanted == id ? session : nullptr;
    };

    Counts counts;
    std::shared_ptr<rdmultimedia::VoiceReceiver> receiver;
    std::mutex receiverLock;
    std::map<rdhelper::ParticipantIdentifier, std::shared_ptr<BCommand>> initOf;
    const boost::signals2::connection received = socket->ConnectReceiveHandler(
        [&](const std::shared_ptr<BCommand>& command) {
            const uint8_t type = command->GetType();
            if (!IsVoiceCommand(type))
                return false;
            const bool version1 = IsVersion1(type);
            if ((version1 && options.version == Version::V3) || (!version1 && options.version == Version::V1)) {
                ++counts.dropped;
                return true;
            }
            if (type == VoIPBCommandReceiver::kV1DataCommand || type == V3::kDataCommand) {
                ++counts.received;
                bool& seen = version1 ? counts.seenV1 : counts.seenV3;
                if (!seen) {
                    seen = true;
                    Append(std::string("first received version=") + (version1 ? "1" : "3"));
                }
                if (const auto counter = command->GetParamU32(V3::kParamCounter); !version1 && counter.length) {
                    uint32_t& last = counts.lastCounter[command->GetParticipantId().ToUInt64()];
                    if (last != 0 && counter.value > last + 1) {
                        counts.concealed += counter.value - last - 1;
                        Append("lost counter=" + std::to_string(last + 1) + " frames=" + std::to_string(counter.value - last - 1));
                    }
                    if (counter.value > last)
                        last = counter.value;
                    else
                        ++counts.repeated;
                }
            }
            if (type == VoIPBCommandReceiver::kV1StopCommand || type == V3::kStopCommand)
                Append(std::string("end of talk version=") + (version1 ? "1" : "3"));
            std::lock_guard lock(receiverLock);
            // A partner's codec description may come before the receiver or its channel exists:
            // the last one is handed on again once the partner has its channel.
            if (type == VoIPBCommandReceiver::kV1InitCommand || type == V3::kInitCommand)
                initOf[command->GetParticipantId()] = command;
            if (receiver)
                receiver->ProcessCommand(command, options.session);
            return true;
        },
        session);

    BCommand request(kConnectType, BCommand::ClassSessionControl);
    request.SetParamU32(BCommand::ParamRequestId, kConnectRequestNumber);
    request.SetParamString(kParamPartner, options.meeting);
    request.SetParamU32(kParamMode, kModeMeeting);
    request.SetParamU32(kParamSession, options.session);
    if (options.meetingFlags != 0)
        request.SetParamU32(kParamMeetingFlags, options.meetingFlags);
    if (!options.password.empty())
        request.SetParamString(kParamMeetingPassword, rdhelper::Utf8ToWString(options.password));
    if (!options.name.empty())
        request.SetParamString(kParamParticipantName, options.name);
    link->SendCommand(request, InterProcessBase::ProcessTypeService, {}, 0, false);
    const std::optional<std::wstring> answer = link->WaitForAnswer(kConnectRequestNumber);
    int status = 0;
    if (!answer) {
        status = 4;
    } else {
        Append("answer " + rdhelper::WStringToUtf8(*answer));
        if (*answer != L"Success")
            status = 1;
    }
    std::shared_ptr<rdmultimedia::VoiceSender> sender;
    if (status == 0) {
        participants->StartFullSynchronisation(options.session);
        std::set<rdhelper::ParticipantIdentifier> partners;
        std::optional<std::chrono::steady_clock::time_point> synchronisedAt;
        const auto deadline = std::chrono::steady_clock::now() + rdtest::SessionRequestLink::kLimit;
        auto nextCounts = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        uint32_t forging = 0, forged = 0;
        constexpr uint32_t kForgedPerTurn = 10;
        const timespec tick{0, 20 * 1000 * 1000};
        while (!link->Lost() && !socket->IsClosed()) {
            const bool synchronised = participants->GetSyncState() == CParticipantManager::SyncDone;
            if (synchronised && !synchronisedAt)
                synchronisedAt = std::chrono::steady_clock::now();
            const bool mayStart = synchronisedAt && (link->GaveUpPartnerVoice() || options.version == Version::V1 ||
                                                     std::chrono::steady_clock::now() - *synchronisedAt > kInterfaceWait);
            if (!sender && mayStart) {
                rdmultimedia::VoiceReceiver::Options receiving;
                receiving.hardwareThreads = 2;
                receiving.enabled = true;
                receiving.implementation.finder = finder;
                {
                    std::lock_guard lock(receiverLock);
                    receiver = rdmultimedia::VoiceReceiver::Create(receiving);
                }
                receiver->SetPlaybackActive(true);
                receiver->SetPlaybackState(true);
                sender = rdmultimedia::VoiceSender::Create({false, finder});
                sender->AddSession(int(options.session));
                sender->ConnectSentCommandsObserver(
                    [&counts](const BCommand& command) {
                        if (command.GetType() == V3::kDataCommand)
                            ++counts.sent;
                    },
                    int(options.session));
                sender->SetAudioDevices(options.inputDevice.empty() ? rdmultimedia::AudioDeviceIdentifier::DefaultInputDevice()
                                                                    : rdmultimedia::AudioDeviceIdentifier(options.inputDevice),
                                        options.outputDevice.empty() ? rdmultimedia::AudioDeviceIdentifier::DefaultOutputDevice()
                                                                     : rdmultimedia::AudioDeviceIdentifier(options.outputDevice));
                sender->StartTransmission(int(options.session));
                link->HoldPartnerVoice();
                Append("voice started");
            } else if (!sender && std::chrono::steady_clock::now() > deadline) {
                Append("timeout synchronisation");
                status = 1;
                break;
            }
            // Every other participant is a channel of the receiver while it takes part.
            if (receiver) {
                std::set<rdhelper::ParticipantIdentifier> now;
                for (const auto& participant : participants->GetSortedParticipantIdentifiers())
                    if (participant != own)
                        now.insert(participant);
                for (const auto& participant : now)
                    if (partners.insert(participant).second) {
                        std::lock_guard lock(receiverLock);
                        receiver->AddParticipant(participant, options.session);
                        if (const auto init = initOf.find(participant); init != initOf.end())
                            receiver->ProcessCommand(init->second, options.session);
                        Append("partner id=" + std::to_string(participant.ToUInt64()));
                    }
                for (auto known = partners.begin(); known != partners.end();)
                    if (!now.count(*known)) {
                        receiver->RemoveParticipant(*known, options.session);
                        known = partners.erase(known);
                    } else {
                        ++known;
                    }
            }
            if (std::chrono::steady_clock::now() >= nextCounts) {
                counts.Write();
                nextCounts += std::chrono::seconds(1);
            }
            const int taken = sigtimedwait(&signals, nullptr, &tick);
            if (taken == SIGTERM || taken == SIGINT)
                break;
            if (taken == SIGUSR2)
                forging = options.forge;
            // A few of each on every turn, beside the voice, until all are sent.
            if (forging > 0) {
                const uint32_t now = std::min<uint32_t>(forging, kForgedPerTurn);
                forged += Forge(*socket, now);
                forging -= now;
                if (forging == 0)
                    Append("forged sent=" + std::to_string(forged));
            }
            if (taken == SIGUSR1 && sender) {
                sender->StopTransmission(int(options.session));
                Append("talk ended");
            }
        }
    }
    if (link->Lost())
        Append("disconnected");
    if (sender)
        sender->Terminate();
    received.disconnect();
    {
        std::lock_guard lock(receiverLock);
        receiver.reset();
    }
    sender.reset();
    counts.Write();
    // The recording is complete once the audio system is gone.
    rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>());
    link->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
    rdshared::InterProcessSharedInstance.Reset();
    // A last task of the sender may still be sending through the link on a pool thread: the link
    // ends here once that send is done, not on that thread after the I/O service is gone.
    const auto heldUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const timespec shortly{0, 1000 * 1000};
    while (link.use_count() > 1 && std::chrono::steady_clock::now() < heldUntil)
        nanosleep(&shortly, nullptr);
    if (link.use_count() > 1)
        Append("link still held");
    link.reset();
    rdshared::UserSettingsInstance.Reset();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    constexpr const char* kUsage =
        "usage: voice_peer --port P --connect MEETING --record PATH --client-id ID --capture WAV "
        "--playback WAV [--session S] [--meeting-flags F] [--password TEXT] [--name TEXT] "
        "[--version 1|3|both] [--log DIR] [--speex-steady 1] [--version1-partner ID] [--forge N] "
        "[--pulse-server ADDRESS [--input-device NAME] [--output-device NAME]]\n";
    const int status = rdtest::guipeer::ProgramMain(argc, argv, Parse, Run, kUsage);
    WaitForMediaPools();
    return status;
}
