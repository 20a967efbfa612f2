// A GUI stand-in that shares and downloads files in a meeting through the meeting's file box. It
// links to the network side as the GUI process (the GUI end of the IPC link, with the process's
// pseudo-socket table), asks for a meeting session (connection mode 9, the meeting ID as the
// partner text, the session ID of --session or 7, the meeting flags of --meeting-flags, the
// password of --password, the participant name of --name), lets in every participant whose
// meeting login it is asked about (as an organizer's GUI does), and keeps the session's
// participant registry from the meeting commands. Once the registry is synchronised it makes the
// session's file box (a data-transceiver manager with the file-box feature) and shares the paths
// of --share (joined by ':'); every file another participant offers is asked for into the folder
// of --download. Lines in the record file:
//   initialised | failed | answer <result text>
//   instance id=<transceiver ID>                     (once the file box has its identifier)
//   shared name=<name> id=<file ID>                  (each file of the own list, once)
//   refused path=<path> event=<15 folder | 16 too large>
//   offered name=<name> size=<bytes> id=<file ID>    (each file a partner offers, once)
//   started name=<name>                              (the first progress of a reception)
//   took name=<name> microseconds=<us>               (from its request to its end, before the hash)
//   complete name=<name> size=<bytes> sha256=<hex>   (a reception that ended whole)
//   ended name=<name> event=<type>                   (a reception that ended otherwise)
//   unshared name=<name> | forged names=<count>
//   event type=<type> file=<ID> transfer=<ID> size=<bytes> path=<path>   (every event but progress)
//   received type=<type> feature=<feature>   (the first two data-transceiver commands of each type
//                                             and routing result the socket took)
// SIGUSR1 stops sharing the file named by --unshare. SIGUSR2 announces the own list once more with
// the names of --forge (joined by ','), the n-th name in place of the n-th file's, so that the
// partners ask for bytes this side sends under names it never shared. --max-size gives the largest
// file the file box takes (0: any; the file box's own maximum otherwise); --log DIR has the
// process's log written in that folder.
// With --controller 1 the file box is driven through the meeting file controller and the
// cloud-storage file controller as the file-box widget drives them (support/ShareControllers.h
// gives their record lines): --cloud-pick shares files picked from cloud storage ("name|size|url"
// entries joined by ';'), fetched by the others over https from the hosts of --cloud-hosts
// (joined by ',') trusting the authorities of --cloud-ca; --overwrite 0 keeps a file that exists
// in the download folder; SIGUSR1 stops sharing --unshare of either kind; SIGHUP, sent to the
// organizer, takes every file-box right from the participant of client --take-rights; once the
// registry is synchronised the organizer gives the clients of --grant-rights (joined by ',') both
// file-box rights, each once it has joined.
//   share_peer --port P --connect MEETING --record PATH --client-id ID [--session S]
//              [--meeting-flags F] [--password TEXT] [--name TEXT] [--share A:B] [--download DIR]
//              [--max-size N] [--unshare NAME] [--forge X,Y] [--log DIR] [--controller 1]
//              [--overwrite 0|1] [--cloud-pick PICKS] [--cloud-hosts H] [--cloud-ca FILE]
//              [--take-rights CLIENT] [--grant-rights A,B]
// Exit status: 0 answered "Success" (until SIGTERM or the end of the link), 1 answered anything
// else, 4 no answer in time, 3 the link did not initialise, 2 bad arguments.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/ParticipantIdentifier.h"
#include "core/TextConversion.h"
#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverFileBox.h"
#include "data/DataTransceiverInstanceRDStreams.h"
#include "data/DataTransceiverManager.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileInfoList.h"
#include "data/LegacyFileEventObject.h"
#include "data/LegacyFileInfoGroup.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessShared.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/EventType.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "support/FileSha256.h"
#include "support/GuiPeerProgram.h"
#include "support/SessionRequestLink.h"
#include "support/ShareControllers.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/signals2/connection.hpp>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace dt = rddatatransceiver;
namespace fs = std::filesystem;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using rdshared::CConnectParam;
using rdshared::CParticipantManager;
using rdshared::CPseudoSocket;

constexpr uint32_t kConnectRequestNumber = 4713;
constexpr uint8_t kConnectType = rdtest::SessionRequestLink::kConnectType;
using namespace rdtest::guipeer;
// A participant's GUI tells the others, once its registry is synchronised, that it is up; theirs
// then raise the event on which a file box announces itself to newcomers.
constexpr uint8_t kTypeUpAndRunning = 65;
constexpr uint8_t kParamUpAndRunning = 245;
// The stream-right category of the file box.
constexpr uint32_t kFileBoxRights = 11;
constexpr uint32_t kFileBoxRightsAll = 3;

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

struct Options {
    uint16_t port = 0;
    int32_t clientId = 0;
    uint32_t session = 7;
    uint32_t meetingFlags = 0;
    std::wstring meeting;
    std::string password;
    std::wstring name;
    std::vector<std::string> shares;
    fs::path download;
    uint64_t maxSize = dt::DataTransceiverFileBox::kMaxFileSize;
    std::string unshare;
    std::vector<std::string> forged;
    std::string log;
    bool controller = false;
    bool overwrite = true;
    std::vector<std::string> cloudPicks;
    std::vector<std::string> cloudHosts;
    std::string cloudAuthority;
    int32_t takeRightsOf = 0;
    std::vector<std::string> grantRightsTo;
};

// The GUI end of the link: the meeting commands go to the session's registry, a participant's
// meeting login is let in, and the start of a synchronisation is marked.
class ShareLink : public rdtest::SessionRequestLink {
public:
    ShareLink() : SessionRequestLink(ProcessTypeGUI) {}

    void SetParticipants(std::shared_ptr<CParticipantManager> participants)
    {
        std::lock_guard lock(m_lock);
        m_participants = std::move(participants);
    }

protected:
    void ProcessMeetingCommand(const std::shared_ptr<BCommand>& command) override
    {
        if (const auto participants = Participants())
            participants->Received_MeetingCommand(command);
    }
    void ProcessSocketCommand(const std::shared_ptr<BCommand>& command) override
    {
        if (command->GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSessionControl) {
            if (command->GetType() == kTypeParticipantLogin) {
                Consent(*command);
                return;
            }
            if (command->GetType() == kTypeStartSynchronisation) {
                if (const auto participants = Participants())
                    participants->MarkFullSynchronisationStarted();
                return;
            }
        }
        SessionRequestLink::ProcessSocketCommand(command);
    }

private:
    std::shared_ptr<CParticipantManager> Participants()
    {
        std::lock_guard lock(m_lock);
        return m_participants;
    }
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

    std::mutex m_lock;
    std::shared_ptr<CParticipantManager> m_participants;
};

// The file box's owner: it shares, asks for what partners offer and records what happens.
class Share {
public:
    explicit Share(const Options& options) : m_options(options) {}

    // Called with every event the instance reports; it may not call back into the instance here.
    uint32_t OnEvent(const dt::LegacyFileEventObject& event)
    {
        std::lock_guard lock(m_lock);
        if (event.GetType() != dt::FileEventProgress)
            Append("event type=" + std::to_string(event.GetType()) + " file=" + std::to_string(event.GetFileID()) +
                   " transfer=" + std::to_string(event.GetTransferID()) + " size=" + std::to_string(event.GetTotalSize()) +
                   " path=" + rdhelper::WStringToUtf8(event.GetPath()));
        switch (event.GetType()) {
        case dt::FileEventIsFolder:
        case dt::FileEventTooLarge:
            Append("refused path=" + rdhelper::WStringToUtf8(event.GetPath()) +
                   " event=" + std::to_string(event.GetType()));
            break;
        case dt::FileEventLocalListChanged:
        case dt::FileEventRemoteListChanged:
            m_listsChanged = true;
            break;
        case dt::FileEventProgress:
            // A reception's progress names it by its reception ID alone, which is its file's.
            if (const auto name = NameOf(event.GetTransferID()); name && m_started.insert(event.GetTransferID()).second)
                Append("started name=" + *name);
            break;
        case dt::FileEventTransferComplete:
            if (const auto name = NameOf(event); name && m_done.insert(event.GetFileID()).second) {
                if (const auto asked = m_requested.find(event.GetFileID()); asked != m_requested.end())
                    Append("took name=" + *name + " microseconds=" +
                           std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - asked->second)
                                              .count()));
                const fs::path path = m_options.download / *name;
                std::error_code error;
                const auto size = fs::file_size(path, error);
                Append("complete name=" + *name + " size=" + (error ? std::string("-") : std::to_string(size)) +
                       " sha256=" + (error ? std::string("-") : rdtest::Sha256Of(path)));
            }
            break;
        case dt::FileEventAbortedBySender:
        case dt::FileEventReceptionCancelled:
        case dt::FileEventAbortedOrUnchecked:
        case dt::FileEventTargetNotUsable:
        case dt::FileEventNoLongerAnnounced:
        case dt::FileEventStreamRemoved:
            if (const auto name = NameOf(event); name && m_done.insert(event.GetFileID()).second)
                Append("ended name=" + *name + " event=" + std::to_string(event.GetType()));
            break;
        default:
            break;
        }
        // A file that is already there is taken anew: each run's download folder starts empty.
        return event.GetType() == dt::FileEventFileExists ? dt::ConflictTakeFile : 0u;
    }

    // Looks at the lists once they changed: notes new files and asks for the offered ones.
    void Update(dt::IDataTransceiverInstanceFileBox& instance)
    {
        {
            std::lock_guard lock(m_lock);
            if (!m_listsChanged)
                return;
            m_listsChanged = false;
        }
        std::vector<uint32_t> wanted;
        const dt::LegacyFileInfoGroup local = instance.GetLocalFileInfos();
        const dt::LegacyFileInfoGroup remote = instance.GetRemoteFileInfos();
        std::lock_guard lock(m_lock);
        for (const auto& entry : local.Records())
            if (entry.GetID() != 0 && m_local.emplace(entry.GetID(), entry.GetNarrowName()).second)
                Append("shared name=" + entry.GetNarrowName() + " id=" + std::to_string(entry.GetID()));
        for (const auto& entry : remote.Records()) {
            // A file offered anew under another name is asked for again.
            const auto known = m_remote.find(entry.GetID());
            if (entry.GetID() == 0 || (known != m_remote.end() && known->second == entry.GetNarrowName()))
                continue;
            m_remote[entry.GetID()] = entry.GetNarrowName();
            m_started.erase(entry.GetID());
            m_done.erase(entry.GetID());
            Append("offered name=" + entry.GetNarrowName() + " size=" + std::to_string(entry.GetSize()) +
                   " id=" + std::to_string(entry.GetID()));
            if (!m_options.download.empty())
                wanted.push_back(entry.GetID());
        }
        if (wanted.empty())
            return;
        const auto now = std::chrono::steady_clock::now();
        for (const uint32_t id : wanted)
            m_requested[id] = now;
        if (!instance.RequestFiles(wanted, m_options.download.wstring(), 0))
            Append("request failed count=" + std::to_string(wanted.size()));
    }

    std::optional<uint32_t> LocalIdOf(const std::string& name)
    {
        std::lock_guard lock(m_lock);
        for (const auto& [id, known] : m_local)
            if (known == name)
                return id;
        return std::nullopt;
    }

private:
    // The offered file an event is about, by its file ID.
    std::optional<std::string> NameOf(const dt::LegacyFileEventObject& event) const { return NameOf(event.GetFileID()); }
    std::optional<std::string> NameOf(uint32_t fileId) const
    {
        const auto found = m_remote.find(fileId);
        return found == m_remote.end() ? std::nullopt : std::optional(found->second);
    }

    const Options& m_options;
    std::mutex m_lock;
    bool m_listsChanged = false;
    std::map<uint32_t, std::string> m_local;
    std::map<uint32_t, std::string> m_remote;
    std::set<uint32_t> m_started;
    std::set<uint32_t> m_done;
    // When each file was last asked for, for the time its reception took.
    std::map<uint32_t, std::chrono::steady_clock::time_point> m_requested;
};

// The own list once more, with the forged names in place of the first files' names.
bool SendForgedList(const std::shared_ptr<CPseudoSocket>& socket, dt::IDataTransceiverInstanceFileBox& instance,
                    const std::vector<std::string>& names)
{
    const dt::LegacyFileInfoGroup local = instance.GetLocalFileInfos();
    dt::LegacyFileInfoGroup forged;
    std::size_t next = 0;
    for (const auto& entry : local.Records()) {
        const std::string name = next < names.size() ? names[next++] : entry.GetNarrowName();
        forged.Add(dt::LegacyFileInfo(entry.GetID(), name, std::string(), entry.GetSize(), entry.GetAttributes(), {},
                                      {}));
    }
    if (forged.IsEmpty())
        return false;
    forged.SetText(local.At(0).GetOwnerName());
    const std::vector<uint8_t> bytes = dt::BuildFileInfoList(forged, true);
    auto block = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    if (!bytes.empty())
        std::memcpy(block.data.get(), bytes.data(), bytes.size());
    auto command = dt::MakeInfosFileList(instance.GetDataTransceiverID(), block);
    if (!socket->Send(command, dt::DataTransceiverInstanceRDStreams::kSendClassCommands,
                      CPseudoSocket::DestinationService, {}, 0))
        return false;
    Append("forged names=" + std::to_string(std::min(names.size(), std::size_t(local.Size()))));
    return true;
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
    Options options;
    try {
        options.port = uint16_t(std::stoul(values["--port"]));
        options.clientId = int32_t(std::stol(values["--client-id"]));
        if (values.count("--session"))
            options.session = uint32_t(std::stoul(values["--session"]));
        if (values.count("--meeting-flags"))
            options.meetingFlags = uint32_t(std::stoul(values["--meeting-flags"]));
        if (values.count("--max-size"))
            options.maxSize = std::stoull(values["--max-size"]);
        options.controller = values["--controller"] == "1";
        options.overwrite = values["--overwrite"] != "0";
        if (values.count("--take-rights"))
            options.takeRightsOf = int32_t(std::stol(values["--take-rights"]));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    options.meeting = rdhelper::Utf8ToWString(values["--connect"]);
    g_record = values["--record"];
    options.password = values["--password"];
    options.name = rdhelper::Utf8ToWString(values["--name"]);
    options.shares = Split(values["--share"], ':');
    options.download = values["--download"];
    options.unshare = values["--unshare"];
    options.forged = Split(values["--forge"], ',');
    options.log = values["--log"];
    options.cloudPicks = Split(values["--cloud-pick"], ';');
    options.cloudHosts = Split(values["--cloud-hosts"], ',');
    options.cloudAuthority = values["--cloud-ca"];
    options.grantRightsTo = Split(values["--grant-rights"], ',');
    return options;
}

int Run(const Options& options)
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int taken : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP})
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
    auto link = std::make_shared<ShareLink>();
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
    participants->SetMyParticipantIdentifier(
        rdhelper::ParticipantIdentifier::FromClientAndSession(options.clientId, options.session));
    link->SetParticipants(participants);

    auto manager = std::make_shared<dt::DataTransceiverManager>();
    manager->Init(nullptr, dt::DataTransceiverManager::kFlagFileBox);
    manager->SetSessionOptions(dt::DataTransceiverSessionOptions::SideIncoming, socket, params, false);
    // The controllers hand their work to this thread, which runs the loop between signals.
    auto loop = std::make_shared<rdgui::MainThreadLoop>();
    std::unique_ptr<rdtest::ShareControllers> controllers;
    if (options.controller) {
        rdgui::CMainThreadCall::SetLoop(loop);
        controllers = std::make_unique<rdtest::ShareControllers>(
            manager, rdtest::ShareControllerOptions{options.download, options.overwrite, options.cloudHosts, options.cloudAuthority},
            Append);
    }
    const boost::signals2::connection received = socket->ConnectReceiveHandler(
        [manager = manager.get(), session = options.session, shares = controllers.get(),
         loop](const std::shared_ptr<BCommand>& command) {
            if (command->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSession)
                return false;
            // A cloud list goes to the main thread's controller.
            if (shares && command->GetType() == 88) {
                loop->Post([shares, command] { shares->Received(command); });
                return true;
            }
            if (command->GetType() == kTypeUpAndRunning) {
                auto properties = std::make_shared<rdshared::CEventProperties>();
                properties->SetInt(rdshared::EventParam::SessionID, int32_t(session));
                properties->SetInt64(rdshared::EventParam::ParticipantID,
                                     int64_t(command->GetParticipantId().ToUInt64()));
                rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_NEW_CLIENT_UP_AND_RUNNING, properties);
                return true;
            }
            const int32_t feature = manager->ReceivedCommand(command);
            // The first few of each type, for the record's reader.
            static std::map<std::pair<uint8_t, int32_t>, int> seen;
            if (++seen[{command->GetType(), feature}] <= 2)
                Append("received type=" + std::to_string(command->GetType()) + " feature=" + std::to_string(feature));
            return true;
        },
        manager);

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
    if (!answer)
        return 4;
    Append("answer " + rdhelper::WStringToUtf8(*answer));
    if (*answer != L"Success")
        return 1;

    participants->StartFullSynchronisation(options.session);

    Share share(options);
    std::vector<int32_t> pendingGrants;
    for (const std::string& client : options.grantRightsTo)
        pendingGrants.push_back(int32_t(std::strtol(client.c_str(), nullptr, 10)));
    std::shared_ptr<dt::IDataTransceiverInstanceFileBox> instance;
    bool announced = false;
    const auto deadline = std::chrono::steady_clock::now() + rdtest::SessionRequestLink::kLimit;
    const timespec tick{0, 50 * 1000 * 1000};
    int status = 0;
    while (!link->Lost() && !socket->IsClosed()) {
        if (!instance && participants->GetSyncState() == CParticipantManager::SyncDone) {
            if (!manager->GetFileBox()->CreateInstance(
                    dt::DataTransceiverFileBox::kMode, socket, params, options.maxSize,
                    [&share](const dt::LegacyFileEventObject& event) { return share.OnEvent(event); })) {
                Append("instance failed");
                status = 1;
                break;
            }
            instance = manager->GetFileBox()->GetInstance();
            BCommand up(kTypeUpAndRunning, BCommand::ClassSession);
            up.SetParamU32(kParamUpAndRunning, 2);
            socket->Send(up, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0);
            if (controllers) {
                controllers->AttachFileBox();
                controllers->Share(options.shares);
                if (!options.cloudPicks.empty())
                    controllers->PickCloudFiles(options.cloudPicks);
            } else {
                for (const std::string& path : options.shares)
                    instance->AddFile(rdhelper::Utf8ToWString(path), false);
            }
        }
        if (instance && !announced && instance->GetDataTransceiverID() != 0) {
            announced = true;
            Append("instance id=" + std::to_string(instance->GetDataTransceiverID()));
        } else if (!instance && std::chrono::steady_clock::now() > deadline) {
            Append("timeout synchronisation");
            status = 1;
            break;
        }
        // Rights for the listed clients, as each of them joins.
        for (auto client = pendingGrants.begin(); client != pendingGrants.end();) {
            const auto participant = rdhelper::ParticipantIdentifier::FromClientAndSession(*client, options.session);
            if (instance && participants->HasParticipant(participant)) {
                participants->SendRightsCommand(participant, kFileBoxRights, kFileBoxRightsAll);
                Append("granted rights client=" + std::to_string(*client));
                client = pendingGrants.erase(client);
            } else {
                ++client;
            }
        }
        if (instance && !controllers)
            share.Update(*instance);
        loop->RunPending();
        const int taken = sigtimedwait(&signals, nullptr, &tick);
        if (taken == SIGTERM || taken == SIGINT)
            break;
        if (taken == SIGHUP && options.takeRightsOf != 0) {
            const auto participant =
                rdhelper::ParticipantIdentifier::FromClientAndSession(options.takeRightsOf, options.session);
            participants->SendRightsCommand(participant, kFileBoxRights, 0);
            Append("took rights client=" + std::to_string(options.takeRightsOf));
        }
        if (taken == SIGUSR1 && controllers) {
            Append(std::string(controllers->StopSharing(options.unshare) ? "unshared" : "unshare failed") +
                   " name=" + options.unshare);
        } else if (taken == SIGUSR1 && instance) {
            if (const auto id = share.LocalIdOf(options.unshare); id && instance->RemoveFile(*id))
                Append("unshared name=" + options.unshare);
            else
                Append("unshare failed name=" + options.unshare);
        }
        if (taken == SIGUSR2 && instance && !SendForgedList(socket, *instance, options.forged))
            Append("forge failed");
    }
    if (link->Lost())
        Append("disconnected");
    received.disconnect();
    loop->RunPending();
    controllers.reset();
    loop->RunPending();
    rdgui::CMainThreadCall::SetLoop(nullptr);
    instance.reset();
    manager.reset();
    link->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
    rdshared::InterProcessSharedInstance.Reset();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    constexpr const char* kUsage =
        "usage: share_peer --port P --connect MEETING --record PATH --client-id ID [--session S] "
        "[--meeting-flags F] [--password TEXT] [--name TEXT] [--share A:B] [--download DIR] "
        "[--max-size N] [--unshare NAME] [--forge X,Y] [--log DIR] [--controller 1] [--overwrite 0|1] "
        "[--cloud-pick PICKS] [--cloud-hosts H] [--cloud-ca FILE] [--take-rights CLIENT] "
        "[--grant-rights A,B]\n";
    return rdtest::guipeer::ProgramMain(argc, argv, Parse, Run, kUsage);
}
