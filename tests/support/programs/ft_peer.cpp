// The controlling side of a classic file transfer as a GUI-side process: it links to the network
// side as the GUI (as the interface does, with the process's pseudo-socket table), asks for a
// session to the partner text, logs in with the password, and then runs the classic feature's
// client instance (the client thread) against the partner through the session's pseudo socket.
// It lists the partner's roots, then the folder --list names, downloads the names of --download
// from the partner's folder --from into the local folder --into, and records each file it holds
// there afterwards with its size and SHA-256 (a link with its target, never its target's bytes).
// With --kill-at it kills itself (SIGKILL) once a file has that many bytes here, as a crash would.
// --upload sends the names of --upload from the local folder --local into the partner's folder
// --to; --exists-answer is the answer to the question about a file that exists (1 replace, 5 skip).
// --mkdir, --rename and --delete make, rename and delete on the partner (see RunTransfer);
// --script plays forged client commands from a file (see PlayScript) after the other steps.
// Lines in the record file:
//   initialised | failed | disconnected
//   answer <result text> session=<S>
//   verdict value=<V>
//   partner <low>:<high>                                 (the participant the partner's commands name)
//   listing folder=<folder> count=<N>                    (the roots have the empty folder)
//   entry name=<name> attributes=<hex> size=<bytes>      (each record of the listing before it)
//   download started | download ended | download not sent
//   download took microseconds=<N>                       (from the request to the end, as ended)
//   upload started | upload ended | upload not sent
//   new-folder path=<P> error=<E> | rename finished | deleted path=<P> status=<S> | delete finished
//   first-progress file=<number> name=<name> done=<bytes> size=<bytes>  (a file's first package here)
//   received type=<T> code=<parameter 0> op=<parameter 7> (each classic command but packages and offers)
//   other type=<T> class=<C>                             (the first 30 other commands)
//   log <text> | error <text> detail=<D>                 (the client's reports to its window)
//   asked <name> | local-error <name> | remote-error code=<C> path=<path>
//   session-ended reason=<R>
//   socket closed result=<Receive code>                  (the session's socket closed under the client)
//   file path=<relative> size=<bytes> sha256=<hex> | link path=<relative> target=<target>
//   killing at=<bytes>
//   done
//   ft_peer --port P --connect PARTNER --session S --password PW --record PATH [--list FOLDER]
//           [--from FOLDER --download NAME,NAME --into DIR] [--kill-at BYTES]
//           [--local DIR --upload NAME,NAME --to FOLDER] [--exists-answer N]
//           [--mkdir PATH] [--rename FOLDER,OLD,NEW] [--delete FOLDER,NAME,NAME] [--script FILE]
// Exit status: 0 the steps ran (whatever the partner answered), 1 the session or login failed or a
// step timed out, 3 the link did not initialise, 2 bad arguments.
#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "data/DataTransceiverClassicalFileTransfer.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferClientThreadInterfaces.h"
#include "data/FileTransferCommands.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessShared.h"
#include "ipc/IpcHandshake.h"
#include "login/CLoginServer.h"
#include "login/LoginProtocol.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "support/FileSha256.h"
#include "support/RecordingFileTransferWindow.h"
#include "support/SessionRequestLink.h"
#include "support/TestControllingPeer.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using rddatatransceiver::DataTransceiverClassicalFileTransfer;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;
namespace login = rdshared::login;
namespace fs = std::filesystem;

constexpr uint8_t kConnectType = rdtest::SessionRequestLink::kConnectType;
constexpr uint8_t kParamPartner = 1;
constexpr uint8_t kParamMode = 13;
constexpr uint8_t kTerminateType = 4;
constexpr uint8_t kParamChallenge = 0;
constexpr uint8_t kParamAuthenticationType = 26;
constexpr uint32_t kTypePasswordResponse = 1;
constexpr uint8_t kTypeInfo = 7;
constexpr uint8_t kHandOverType = 3;
constexpr uint8_t kParamHandOverMode = 2;
constexpr uint8_t kParamHandOverStreams = 14;
// The information command's flag of a partner that takes part in meetings.
constexpr uint8_t kParamInfoInMeetings = 9;
constexpr uint8_t kParamHandOverName = 15;
constexpr auto kLimit = std::chrono::seconds(300);

std::mutex g_recordLock;
std::string g_record;

void Append(const std::string& line)
{
    std::lock_guard lock(g_recordLock);
    if (std::FILE* file = std::fopen(g_record.c_str(), "a")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

std::string Narrow(const std::wstring& text) { return rdhelper::WStringToUtf8(text); }

class GuiLink : public rdtest::SessionRequestLink {
public:
    GuiLink() : SessionRequestLink(ProcessTypeGUI) {}
};

// The login as the test controlling peer with one password; the verdict command, or null.
std::shared_ptr<BCommand> LogIn(rdtest::TestControllingPeer& peer, const std::wstring& password)
{
    if (peer.Greeting() != login::GreetingOk || !peer.Information(CConnectParam::ModeRemoteControl))
        return nullptr;
    bool answered = false;
    std::shared_ptr<BCommand> command = peer.Read();
    while (command) {
        if (command->GetType() != login::CmdAuthenticate) {
            command = peer.Read();
            continue;
        }
        if (const auto verdict = command->GetParamU32(2); verdict.length) {
            Append("verdict value=" + std::to_string(verdict.value));
            if (verdict.value != 1 || !peer.ConnectionMode(CConnectParam::ModeRemoteControl))
                return nullptr;
            return command;
        }
        const rdhelper::ByteArrayTuple challenge = command->GetParam(kParamChallenge);
        if (challenge.length == 0 || answered) {
            if (answered && challenge.length != 0)
                return nullptr; // a second challenge: the password was wrong
            command = peer.Read();
            continue;
        }
        answered = true;
        BCommand response(login::CmdAuthenticate, BCommand::ClassSession);
        response.SetParamU32(kParamAuthenticationType, kTypePasswordResponse);
        response.SetParamBuffer(rdshared::CLoginServer::ParamPasswordResponse,
                                rdtest::TestControllingPeer::PasswordResponse(challenge, password).GetTuple());
        if (!peer.SendAuthenticate(response))
            return nullptr;
        command = peer.ProveStoredPassword(password);
    }
    return nullptr;
}

using rdtest::Sha256Of;

// Every file and link under the folder, in order, without following links.
void RecordFolder(const fs::path& folder)
{
    std::error_code ec;
    std::vector<fs::path> entries;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        const fs::file_status status = fs::symlink_status(entry, ec);
        const std::string relative = fs::relative(entry, folder, ec).string();
        if (fs::is_symlink(status))
            Append("link path=" + relative + " target=" + fs::read_symlink(entry, ec).string());
        else if (fs::is_regular_file(status))
            Append("file path=" + relative + " size=" + std::to_string(fs::file_size(entry, ec)) +
                   " sha256=" + Sha256Of(entry));
    }
}

void RecordListing(const rdtest::RecordingFileTransferWindow::Listing& listing)
{
    for (const auto& record : listing.records) {
        const uint64_t size = (uint64_t(record.nFileSizeHigh) << 32) | record.nFileSizeLow;
        std::ostringstream attributes;
        attributes << std::hex << record.dwFileAttributes;
        Append("entry name=" + Narrow(rdclientbase::CFileManager::GetFindDataName(record)) + " attributes=" + attributes.str() +
               " size=" + std::to_string(size));
    }
    Append("listing folder=" + Narrow(listing.folder) + " count=" + std::to_string(listing.records.size()));
}

std::vector<std::string> Split(const std::string& list)
{
    std::vector<std::string> items;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        items.push_back(item);
    return items;
}

// Hands the partner's classic commands that reach the socket to the feature, until stopped or the
// socket closes.
class CommandPump {
public:
    CommandPump(std::shared_ptr<CPseudoSocket> socket, std::shared_ptr<DataTransceiverClassicalFileTransfer> feature)
        : m_Socket(std::move(socket)), m_Feature(std::move(feature)), m_Thread([this] { Run(); })
    {
    }
    ~CommandPump()
    {
        m_Stop = true;
        m_Thread.join();
    }
    bool Closed() const { return m_Closed.load(); }
    // How many classic commands of the type have come.
    int Count(int type)
    {
        std::lock_guard lock(m_CountLock);
        return m_Counts[type];
    }
    bool WaitForCount(int type, int atLeast, std::chrono::seconds limit)
    {
        std::unique_lock lock(m_CountLock);
        return m_Counted.wait_for(lock, limit, [&] { return m_Counts[type] >= atLeast || m_Closed.load(); }) &&
               m_Counts[type] >= atLeast;
    }

private:
    void Run()
    {
        while (!m_Stop) {
            std::shared_ptr<BCommand> command;
            const int result = m_Socket->ReceiveWithin(command, std::chrono::milliseconds(100));
            if (result == rdshared::CGeneralSocket::Closing || result == rdshared::CGeneralSocket::Closed) {
                Append("socket closed result=" + std::to_string(result));
                m_Closed = true;
                return;
            }
            if (result != rdshared::CGeneralSocket::Received || !command)
                continue;
            if (command->GetType() < DataTransceiverClassicalFileTransfer::kFirstCommandType ||
                command->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSession) {
                if (m_Others++ < kOthersRecorded)
                    Append("other type=" + std::to_string(command->GetType()) + " class=" +
                           std::to_string(command->GetParamU8(BCommand::ParamCommandClass).value));
                continue;
            }
            // Packages and their like are too many to record one by one.
            if (command->GetType() != 206 && command->GetType() != 205)
                Append("received type=" + std::to_string(command->GetType()) +
                       " code=" + std::to_string(command->GetParamU32(0).value) +
                       " op=" + std::to_string(command->GetParamU32(rddatatransceiver::FTParam::Reason).value));
            {
                std::lock_guard lock(m_CountLock);
                ++m_Counts[command->GetType()];
            }
            m_Counted.notify_all();
            m_Feature->ReceivedLegacyCommand(command, DataTransceiverClassicalFileTransfer::kRecipientClient);
        }
        m_Counted.notify_all();
    }

    std::mutex m_CountLock;
    std::condition_variable m_Counted;
    std::map<int, int> m_Counts;
    const std::shared_ptr<CPseudoSocket> m_Socket;
    const std::shared_ptr<DataTransceiverClassicalFileTransfer> m_Feature;
    // The first other commands the partner sent are recorded, for a failure's message.
    static constexpr int kOthersRecorded = 30;
    int m_Others = 0;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Closed{false};
    std::thread m_Thread;
};

void RecordWindow(const rdtest::RecordingFileTransferWindow& window)
{
    for (const auto& line : window.Logs())
        Append("log " + Narrow(line));
    const auto errors = window.Errors();
    const auto details = window.ErrorDetails();
    for (std::size_t i = 0; i < errors.size(); ++i)
        Append("error " + Narrow(errors[i]) + " detail=" + std::to_string(i < details.size() ? details[i] : 0));
    for (const auto& name : window.Asked())
        Append("asked " + Narrow(name));
    for (const auto& name : window.LocalErrors())
        Append("local-error " + Narrow(name));
    for (const auto& [path, code] : window.RemoteErrors())
        Append("remote-error code=" + std::to_string(code) + " path=" + Narrow(path));
}

// Bytes from hex digits ("" for none).
std::vector<uint8_t> FromHex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Plays a script of forged client commands through the socket, as a partner that does not keep to
// the protocol would send them:
//   send <type> <param>=<kind>:<value> ...   kinds u8, u32, u64, i64, str (UTF-8 to wide), hex
//                                            (raw bytes), paths (names split at ',' as a path list)
//   await <type>                             until one more command of that type came than before
//                                            the last send
// Each step is recorded: "script sent type=<T>", "script got type=<T>", "script timeout type=<T>".
bool PlayScript(const std::string& path, CPseudoSocket& socket, CommandPump& pump)
{
    std::ifstream in(path);
    std::map<int, int> before;
    uint32_t sequence = 5000;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string verb;
        int type = 0;
        if (!(words >> verb >> type) || verb[0] == '#')
            continue;
        if (verb == "await") {
            if (!pump.WaitForCount(type, before[type] + 1, kLimit)) {
                Append("script timeout type=" + std::to_string(type));
                return false;
            }
            Append("script got type=" + std::to_string(type));
            continue;
        }
        BCommand command(uint8_t(type), rdhelper::StreamSelector{rddatatransceiver::kLegacyStreamSelector});
        command.SetParamU32(rddatatransceiver::FTParam::Marker, rddatatransceiver::kProtocolMarker);
        command.SetParamU32(rddatatransceiver::FTParam::SequenceNumber, sequence++);
        for (std::string word; words >> word;) {
            const std::size_t equals = word.find('=');
            const std::size_t colon = word.find(':', equals);
            if (equals == std::string::npos || colon == std::string::npos)
                return false;
            const uint8_t id = uint8_t(std::stoul(word.substr(0, equals)));
            const std::string kind = word.substr(equals + 1, colon - equals - 1);
            const std::string value = word.substr(colon + 1);
            if (kind == "u8")
                command.SetParamU8(id, uint8_t(std::stoul(value)));
            else if (kind == "u32")
                command.SetParamU32(id, uint32_t(std::stoul(value)));
            else if (kind == "u64")
                command.SetParamUInt64(id, std::stoull(value));
            else if (kind == "i64")
                command.SetParamInt64(id, std::stoll(value));
            else if (kind == "str")
                command.SetParamString(id, rdhelper::Utf8ToWString(value));
            else if (kind == "hex") {
                const std::vector<uint8_t> bytes = FromHex(value);
                command.SetParam(id, bytes.data(), int32_t(bytes.size()));
            } else if (kind == "paths")
                command.SetParamString(id, rddatatransceiver::MakePathList(Split(value)));
            else
                return false;
        }
        for (const int awaited : {200, 201, 202, 204, 205, 206, 207, 208, 210, 211, 212, 213, 253, 254, 255})
            before[awaited] = pump.Count(awaited);
        if (!socket.Send(command, rddatatransceiver::kSendClass, CPseudoSocket::DestinationService, {}, 0))
            return false;
        Append("script sent type=" + std::to_string(type));
    }
    return true;
}

// The transfer steps on a logged-in session; false when one timed out.
bool RunTransfer(const std::map<std::string, std::string>& values, const std::shared_ptr<CPseudoSocket>& socket,
                 const rdhelper::ParticipantIdentifier& partner)
{
    auto session = std::make_shared<rddatatransceiver::DataTransceiverSessionOptions>(
        rddatatransceiver::DataTransceiverSessionOptions::SideControlling);
    // The classic session runs on the partner's standard streams (the legacy mode): the record
    // says it runs on no registered streams, so no stream is registered.
    auto params = std::make_shared<CConnectParam>();
    params->PartnerUsesRegisteredStreams = false;
    params->SessionID = socket->GetSessionID();
    session->SetSocket(socket);
    session->SetConnectionParameters(params);
    auto window = std::make_shared<rdtest::RecordingFileTransferWindow>();
    // A file the partner cannot read is skipped, as a person would skip it, and the rest comes.
    window->remoteErrorAnswer = 5;
    if (const auto answer = values.find("--exists-answer"); answer != values.end())
        window->fileExistsAnswer = uint32_t(std::stoul(answer->second));
    std::set<uint32_t> reported;
    std::optional<uint64_t> killAt;
    if (const auto kill = values.find("--kill-at"); kill != values.end())
        killAt = std::stoull(kill->second);
    window->onProgress = [&](const rdtest::RecordingFileTransferWindow::Progress& progress) {
        if (progress.done == 0 || !reported.insert(progress.fileNumber).second) {
            if (killAt && progress.done >= *killAt) {
                Append("killing at=" + std::to_string(progress.done));
                ::raise(SIGKILL);
            }
            return;
        }
        Append("first-progress file=" + std::to_string(progress.fileNumber) + " name=" + Narrow(progress.name) +
               " done=" + std::to_string(progress.done) + " size=" + std::to_string(progress.size));
    };

    auto options = rddatatransceiver::ParticipantOptionsClassicalFileTransfer::Create(session);
    options->SetParticipantId(partner);
    options->SetFileTransferStatusHandler(window);
    auto feature = std::make_shared<DataTransceiverClassicalFileTransfer>(
        std::weak_ptr<rddatatransceiver::IClassicalFileTransferManager>());
    CommandPump pump(socket, feature);
    const auto thread = feature->CreateClientInstance(options);
    if (!thread)
        return false;

    bool ok = true;
    const auto refusedOrListed = [](std::size_t listings) {
        return [listings](const rdtest::RecordingFileTransferWindow& w) {
            return w.Listings().size() >= listings || !w.Errors().empty() || w.SessionEndedReason().has_value();
        };
    };
    // The session reply asks for the roots at once.
    if (!window->WaitFor(refusedOrListed(1), kLimit))
        ok = false;
    std::size_t listed = 0;
    const auto recordNewListings = [&] {
        const auto listings = window->Listings();
        for (; listed < listings.size(); ++listed)
            RecordListing(listings[listed]);
    };
    recordNewListings();
    const bool open = ok && window->Errors().empty() && !window->SessionEndedReason();
    if (open && values.count("--list")) {
        if (!thread->GetDirectory(L"", values.at("--list")) || !window->WaitFor(refusedOrListed(listed + 1), kLimit))
            ok = false;
        recordNewListings();
    }
    if (open && values.count("--download")) {
        const std::string into = values.at("--into");
        const auto requested = std::chrono::steady_clock::now();
        if (thread->Download(L"", values.at("--from"), into, Split(values.at("--download")))) {
            Append("download started");
            if (window->WaitFor(
                    [](const auto& w) { return !w.TransfersEnded().empty() || w.SessionEndedReason().has_value(); },
                    kLimit)) {
                // Timed here, before the record's appends, for a benchmark of the whole download.
                const auto took = std::chrono::steady_clock::now() - requested;
                Append("download ended");
                Append("download took microseconds=" +
                       std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
            } else
                ok = false;
        } else {
            Append("download not sent");
        }
        RecordFolder(into);
    }
    if (open && values.count("--upload")) {
        const std::size_t ended = window->TransfersEnded().size();
        if (thread->Upload(L"", values.at("--local"), values.at("--to"), Split(values.at("--upload")))) {
            Append("upload started");
            if (window->WaitFor(
                    [ended](const auto& w) {
                        return w.TransfersEnded().size() > ended || w.SessionEndedReason().has_value();
                    },
                    kLimit))
                Append("upload ended");
            else
                ok = false;
        } else {
            Append("upload not sent");
        }
    }
    // Folder operations on the partner, each waited for: --mkdir PATH, --rename FOLDER,OLD,NEW,
    // --delete FOLDER,NAME,NAME...
    const auto folderStep = [&](const char* option, const std::function<bool(const std::vector<std::string>&)>& send,
                                const std::wstring& finished) {
        if (!open || !values.count(option))
            return;
        const std::vector<std::string> words = Split(values.at(option));
        const std::size_t before = window->FolderOperations().size();
        if (words.empty() || !send(words)) {
            Append(std::string(option).substr(2) + " not sent");
            return;
        }
        const auto done = [&](const rdtest::RecordingFileTransferWindow& w) {
            const auto operations = w.FolderOperations();
            for (std::size_t i = before; i < operations.size(); ++i)
                if (operations[i].rfind(finished, 0) == 0)
                    return true;
            return w.SessionEndedReason().has_value();
        };
        if (!window->WaitFor(done, kLimit))
            ok = false;
        const auto operations = window->FolderOperations();
        for (std::size_t i = before; i < operations.size(); ++i)
            Append(Narrow(operations[i]));
    };
    folderStep("--mkdir", [&](const auto& words) { return thread->CreateFolder(L"", words[0]); }, L"new-folder ");
    folderStep("--rename", [&](const auto& words) {
        return words.size() == 3 && thread->Rename(L"", words[0], rdhelper::Utf8ToWString(words[1]),
                                                   rdhelper::Utf8ToWString(words[2]));
    }, L"rename finished");
    folderStep("--delete", [&](const auto& words) {
        return words.size() >= 2 &&
               thread->Delete(L"", words[0], std::vector<std::string>(words.begin() + 1, words.end()));
    }, L"delete finished");
    if (open && values.count("--script") && !PlayScript(values.at("--script"), *socket, pump))
        ok = false;
    RecordWindow(*window);
    if (const auto reason = window->SessionEndedReason())
        Append("session-ended reason=" + std::to_string(*reason));
    // The client thread ends with the instance and tells the partner (255, reason 2).
    feature->ResetClientInstance();
    return ok;
}

int Run(const std::map<std::string, std::string>& values)
{
    g_record = values.at("--record");
    auto link = std::make_shared<GuiLink>();
    rdshared::InterProcessSharedInstance.Set(link);
    link->SetPseudoSocketTable(CPseudoSocket::Table());
    link->ProcessQueuedCommands(true);
    if (!link->StartCommunication(static_cast<uint16_t>(std::stoul(values.at("--port"))), false)) {
        Append("failed");
        return 3;
    }
    Append("initialised");

    const uint32_t session = uint32_t(std::stoul(values.at("--session")));
    // The socket exists before the request, so that nothing for the session is dropped.
    rdtest::TestControllingPeer peer(session);
    // This side stays on the standard streams, so it says it takes no part in meetings: a partner
    // in meetings would move the session onto registered streams and a meeting this side never joins.
    peer.editInfo = [](BCommand& info) { info.SetParamBool(kParamInfoInMeetings, false); };
    BCommand request(kConnectType, BCommand::ClassSessionControl);
    const uint32_t number = 5000 + session % 1000;
    request.SetParamU32(BCommand::ParamRequestId, number);
    request.SetParamString(kParamPartner, rdhelper::Utf8ToWString(values.at("--connect")));
    request.SetParamU32(kParamMode, 1);
    request.SetParamU32(CPseudoSocket::ParamSessionID, session);
    link->SendCommand(request, InterProcessBase::ProcessTypeService, {}, 0, false);
    const std::optional<std::wstring> answer = link->WaitForAnswer(number);
    const std::string text = answer ? rdhelper::WStringToUtf8(*answer) : std::string("none");
    Append("answer " + text + " session=" + std::to_string(session));

    int status = 1;
    if (text == "Success") {
        if (const auto verdict = LogIn(peer, rdhelper::Utf8ToWString(values.at("--password")))) {
            // The network side names the partner in what it hands over; the client thread takes
            // only that participant's commands.
            const rdhelper::ParticipantIdentifier partner = verdict->GetParticipantId();
            Append("partner " + std::to_string(partner.GetLow()) + ":" + std::to_string(partner.GetHigh()));
            // The login's connection-mode command holds the partner's commands on the network
            // side until the session is handed over, as the interface hands it over after a login.
            BCommand handOver(kHandOverType, BCommand::ClassSessionControl);
            handOver.SetParamU32(CPseudoSocket::ParamSessionID, session);
            handOver.SetParamU32(kParamHandOverMode, 1);
            handOver.SetParamU8(kParamHandOverStreams, 0);
            handOver.SetParamString(kParamHandOverName, L"ft_peer");
            link->SendCommand(handOver, InterProcessBase::ProcessTypeService, {}, 0, false);
            const auto socket = CPseudoSocket::Find(session);
            // The partner's interface learns of this side from its information command.
            BCommand info(kTypeInfo, BCommand::ClassSession);
            info.SetParamString(38, L"ft_peer");
            if (socket && socket->Send(info, rdshared::CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService,
                                       {}, 0) &&
                RunTransfer(values, socket, partner))
                status = 0;
        }
    }
    BCommand terminate(kTerminateType, BCommand::ClassSessionControl);
    terminate.SetParamU32(CPseudoSocket::ParamSessionID, session);
    link->SendCommand(terminate, InterProcessBase::ProcessTypeService, {}, 0, false);
    if (const auto socket = CPseudoSocket::Find(session))
        socket->Close(false);
    Append("done");
    link->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
    rdshared::InterProcessSharedInstance.Reset();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> values;
    for (int i = 1; i + 1 < argc; i += 2)
        values[argv[i]] = argv[i + 1];
    for (const char* required : {"--port", "--connect", "--session", "--password", "--record"})
        if (!values.count(required))
            return 2;
    if (values.count("--download") && (!values.count("--from") || !values.count("--into")))
        return 2;
    if (values.count("--upload") && (!values.count("--local") || !values.count("--to")))
        return 2;
    const int status = Run(values);
    rdhelper::CIOService::DestroyOnce();
    return status;
}
