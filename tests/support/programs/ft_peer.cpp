// The controlling side of a classic file transfer as a GUI-side process: it links to the network
// side as the GUI (as the interface does, with the process's pseudo-socket table), asks for a
// session to the partner text, logs in with the password, and then runs the classic feature's
// client instance (the client thread) against the partner through the session's pseudo socket.
// It lists the partner's roots, then the folder --list names, downloads the names of --download
// from the partner's folder --from into the local folder --into, and records each file it holds
// there afterwards with its size and SHA-256 (a link with its target, never its target's bytes).
// With --kill-at it kills itself (SIGKILL) once a file has that many bytes here, as a crash would.
// Lines in the record file:
//   initialised | failed | disconnected
//   answer <result text> session=<S>
//   verdict value=<V>
//   partner <low>:<high>                                 (the participant the partner's commands name)
//   listing folder=<folder> count=<N>                    (the roots have the empty folder)
//   entry name=<name> attributes=<hex> size=<bytes>      (each record of the listing before it)
//   download started | download ended | download not sent
//   first-progress file=<number> name=<name> done=<bytes> size=<bytes>  (a file's first package here)
//   received type=<T> code=<parameter 0> (each classic command but packages and offers)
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
// Exit status: 0 the steps ran (whatever the partner answered), 1 the session or login failed or a
// step timed out, 3 the link did not initialise, 2 bad arguments.
#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "data/DataTransceiverClassicalFileTransfer.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferClientThreadInterfaces.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessShared.h"
#include "ipc/IpcHandshake.h"
#include "login/CLoginServer.h"
#include "login/LoginProtocol.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "support/RecordingFileTransferWindow.h"
#include "support/SessionRequestLink.h"
#include "support/TestControllingPeer.h"

#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

std::string Sha256Of(const fs::path& path)
{
    std::string digest;
    CryptoPP::SHA256 hash;
    CryptoPP::FileSource(path.c_str(), true,
                         new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest))));
    return digest;
}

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
                       " code=" + std::to_string(command->GetParamU32(0).value));
            m_Feature->ReceivedLegacyCommand(command, DataTransceiverClassicalFileTransfer::kRecipientClient);
        }
    }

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
        if (thread->Download(L"", values.at("--from"), into, Split(values.at("--download")))) {
            Append("download started");
            if (window->WaitFor(
                    [](const auto& w) { return !w.TransfersEnded().empty() || w.SessionEndedReason().has_value(); },
                    kLimit))
                Append("download ended");
            else
                ok = false;
        } else {
            Append("download not sent");
        }
        RecordFolder(into);
    }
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
    const int status = Run(values);
    rdhelper::CIOService::DestroyOnce();
    return status;
}
