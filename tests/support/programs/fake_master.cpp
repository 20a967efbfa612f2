// The fake master as a program of its own, so that end-to-end tests can run the product against
// it as another process:
//   fake_master --port-file PATH [--production-keys] [--router HOST:PORT] [--machine ID:IC]...
//               [--answer TEXT] [--fault silent|close|no-at|not-a-number|plain|bad-signature]
//               [--client-keys EXCHANGE_BLOB_FILE:SIGNATURE_BLOB_FILE] [--uploaded-key-checksum]
//               [--machine-keys ID:EXCHANGE_BLOB_FILE:SIGNATURE_BLOB_FILE]... [--meeting-password TEXT]
//               [--keep-alive-port PORT] [--message ID:COMMAND_FILE]... [--request-log PATH]
//               [--accounts BOOK_FILE] [--udp-ping-servers FIRST,SECOND] [--udp-seen PATH]...
//               [--host ADDRESS] [--statistics-log PATH] [--meeting-salt N] [--meeting-proof-at-router 0|1]
//               [--tunnel-port M] [--dial-in-number TEXT] [--dial-in-table FILE] [--dial-in-silent] [--port N]
//               [--avatar-service FOLDER] [--avatar-silent]
// It listens on 127.0.0.1 (or the IPv4 ADDRESS of --host) at port N or one the system picks and writes
// the port to PATH (complete when the file appears); the product reaches it through its settings
// "Gatewayname" (127.0.0.1) and "MasterPort". With --tunnel-port it also takes the requests over
// the HTTP tunnel on ADDRESS at port M (before the file appears), as the product sends them when
// its "ConnectionProtocol" is HTTP: it reaches the master at port 80 of "Gatewayname" then.
// --machine-keys gives the keys that look-ups for that ID answer (a partner that never logs in). --meeting-password is the password of the meetings it makes (ASCII).
// --meeting-salt makes every meeting answer name salt N (token 10) in place of the request's, the
// salt the meeting's router derives its password challenge from. --meeting-proof-at-router 1 lets
// joins through whatever password proof they carry, so that the router challenges them.
// --keep-alive-port makes it the keep-alive server of its logins on that port of 127.0.0.1 (in
// place of --router); a message request for ID that comes over such a channel is then answered
// with the command whose wire form COMMAND_FILE holds; --request-log gets a line "message request
// ID" for each such request, and a line "request" with the name=value pairs of each master
// request. --accounts serves the accounts of the book (FakeAccountServer's JSON) through the router
// of --router, which hands the clients' buddy commands on; --request-log then gets a line
// "account request type=T number=N outcome=O" for each account request (a relayed chat command's
// outcome "relayed N", "undelivered" or "refused E"); an instant-support request is then let
// through only for an open session record of an account the caller is signed in to. SIGUSR1 makes the account
// server stay silent, SIGUSR2 answer again, and SIGHUP push each account's next change; to every
// client signed in by the server, SIGRTMIN asks to sign in again, SIGRTMIN+1 ends its session and
// says so, and SIGRTMIN+2 says that some other session ended. SIGRTMIN+3 writes the book as the
// server now holds it to BOOK_FILE.now (complete when the file appears); SIGRTMIN+4 makes every
// instant-support session record expired. SIGRTMIN+5 leaves the dial-in requests from then on
// unanswered and SIGRTMIN+6 answers them again, with or without --accounts.
// --udp-ping-servers names the ping servers of its logins (127.0.0.2 and 127.0.0.3 by default), and
// connectivity requests are answered with the master pings that the files of --udp-seen list
// (fake_udp_ping's --seen lines). --statistics-log gets a line "meeting statistics meeting=N peak=P
// reached=MS control=C option=O participants=HIGH:LOW/ROLES,..." for each meeting statistics report
// that reaches it: over the channels it keeps, or, without --accounts, through the router of
// --router, which hands it the clients' buddy commands. The telephone-conference dial-in requests
// that come over the channels it keeps or through the router of --router (to the account server
// with --accounts, whose request log lines then end "outcome=dial-in answered" or "outcome=dial-in
// silent") are answered with the session number of --dial-in-number
// (UTF-8) and the country table of --dial-in-table (a file of the record list's bytes), or left
// unanswered with --dial-in-silent. --avatar-service FOLDER runs the avatar service beside the
// account server, with its HTTPS upload endpoint and picture host: FOLDER gets "avatar-hosts"
// (lines "upload HOST:PORT" and "pictures HOST:PORT") and "avatar-ca.pem", the authority their
// certificates come from; --avatar-silent lets it publish uploads without telling the client.
// The request log gets its steps ("avatar ...") and the picture host's requests ("picture request
// PATH"). It runs until SIGTERM or SIGINT.
#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "ipc/Base64.h"
#include "ipc/CIOService.h"
#include "support/FakeAvatarService.h"
#include "support/FakeAccountServer.h"
#include "support/FakeMaster.h"
#include "support/HexBytes.h"
#include "support/TestTlsAuthority.h"
#include "support/PeerProgram.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<rdtest::FakeMaster::Fault> FaultNamed(const std::string& name)
{
    using Fault = rdtest::FakeMaster::Fault;
    static const std::map<std::string, Fault> names = {
        {"silent", Fault::Silent},          {"close", Fault::Close}, {"no-at", Fault::NoAt},
        {"not-a-number", Fault::NotANumber}, {"plain", Fault::PlainAnswer}, {"bad-signature", Fault::BadSignature},
    };
    const auto found = names.find(name);
    return found == names.end() ? std::nullopt : std::optional<Fault>(found->second);
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct MachineKeys {
    uint32_t id = 0;
    std::string exchangeBlob;
    std::string signatureBlob;
};

// "ID:EXCHANGE_BLOB_FILE:SIGNATURE_BLOB_FILE"
std::optional<MachineKeys> ParseMachineKeys(const std::string& value)
{
    const std::size_t first = value.find(':');
    const std::size_t second = first == std::string::npos ? first : value.find(':', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    try {
        return MachineKeys{uint32_t(std::stoul(value.substr(0, first))), value.substr(first + 1, second - first - 1),
                           value.substr(second + 1)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct Options {
    std::string portFile;
    std::string host = "127.0.0.1";
    bool productionKeys = false;
    bool uploadedKeyChecksum = false;
    std::string router;
    std::vector<std::pair<uint32_t, uint32_t>> machines;
    std::optional<std::string> answer;
    rdtest::FakeMaster::Fault fault = rdtest::FakeMaster::Fault::None;
    std::string exchangeBlob;
    std::string signatureBlob;
    std::vector<MachineKeys> machineKeys;
    std::string meetingPassword;
    uint16_t keepAlivePort = 0;
    // A master started again takes the port of the one before.
    uint16_t port = 0;
    std::vector<std::pair<uint32_t, std::string>> messages;
    std::string requestLog;
    std::string accounts;
    std::string avatarFolder;
    bool avatarSilent = false;
    std::optional<std::pair<std::string, std::string>> pingServers;
    std::vector<std::string> udpSeen;
    std::string statisticsLog;
    std::optional<uint32_t> meetingSalt;
    bool meetingProofAtRouter = false;
    uint16_t tunnelPort = 0;
    rdtest::FakeMaster::DialIn dialIn;
};

std::optional<Options> Parse(const std::vector<std::string>& arguments)
{
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name == "--production-keys") {
            options.productionKeys = true;
            continue;
        }
        if (name == "--uploaded-key-checksum") {
            options.uploadedKeyChecksum = true;
            continue;
        }
        if (name == "--dial-in-silent") {
            options.dialIn.silent = true;
            continue;
        }
        if (name == "--avatar-silent") {
            options.avatarSilent = true;
            continue;
        }
        if (i + 1 == arguments.size())
            return std::nullopt;
        const std::string& value = arguments[++i];
        if (name == "--port-file") {
            options.portFile = value;
        } else if (name == "--host") {
            options.host = value;
        } else if (name == "--router") {
            options.router = value;
        } else if (name == "--answer") {
            options.answer = value;
        } else if (name == "--fault") {
            const auto fault = FaultNamed(value);
            if (!fault)
                return std::nullopt;
            options.fault = *fault;
        } else if (name == "--machine") {
            const std::size_t colon = value.find(':');
            if (colon == std::string::npos)
                return std::nullopt;
            try {
                options.machines.emplace_back(std::stoul(value.substr(0, colon)), std::stoul(value.substr(colon + 1)));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        } else if (name == "--client-keys") {
            const std::size_t colon = value.find(':');
            if (colon == std::string::npos)
                return std::nullopt;
            options.exchangeBlob = value.substr(0, colon);
            options.signatureBlob = value.substr(colon + 1);
        } else if (name == "--meeting-password") {
            options.meetingPassword = value;
        } else if (name == "--port") {
            try {
                options.port = uint16_t(std::stoul(value));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        } else if (name == "--keep-alive-port") {
            try {
                options.keepAlivePort = uint16_t(std::stoul(value));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        } else if (name == "--tunnel-port") {
            std::size_t used = 0;
            unsigned long port = 0;
            try {
                port = std::stoul(value, &used);
            } catch (const std::exception&) {
                return std::nullopt;
            }
            if (used != value.size() || port == 0 || port > 65535)
                return std::nullopt;
            options.tunnelPort = uint16_t(port);
        } else if (name == "--dial-in-number") {
            options.dialIn.sessionNumber = rdhelper::Utf8ToWString(value);
        } else if (name == "--dial-in-table") {
            const std::vector<uint8_t> bytes = ReadBytes(value);
            if (bytes.empty())
                return std::nullopt;
            rdhelper::BCommand holder(1);
            holder.SetParam(1, bytes.data(), int32_t(bytes.size()));
            try {
                options.dialIn.table = holder.GetParamVector(1, rdhelper::DeserializeCountryPhoneData).value;
            } catch (const std::exception&) {
                return std::nullopt;
            }
        } else if (name == "--request-log") {
            options.requestLog = value;
        } else if (name == "--statistics-log") {
            options.statisticsLog = value;
        } else if (name == "--meeting-salt") {
            try {
                const unsigned long salt = std::stoul(value);
                if (salt > 0xFFFFFFFFul)
                    return std::nullopt;
                options.meetingSalt = uint32_t(salt);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        } else if (name == "--meeting-proof-at-router") {
            if (value != "0" && value != "1")
                return std::nullopt;
            options.meetingProofAtRouter = value == "1";
        } else if (name == "--accounts") {
            options.accounts = value;
        } else if (name == "--avatar-service") {
            options.avatarFolder = value;
        } else if (name == "--udp-ping-servers") {
            const std::size_t comma = value.find(',');
            if (comma == std::string::npos)
                return std::nullopt;
            options.pingServers.emplace(value.substr(0, comma), value.substr(comma + 1));
        } else if (name == "--udp-seen") {
            options.udpSeen.push_back(value);
        } else if (name == "--message") {
            const std::size_t colon = value.find(':');
            if (colon == std::string::npos)
                return std::nullopt;
            try {
                options.messages.emplace_back(std::stoul(value.substr(0, colon)), value.substr(colon + 1));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        } else if (name == "--machine-keys") {
            const auto keys = ParseMachineKeys(value);
            if (!keys)
                return std::nullopt;
            options.machineKeys.push_back(*keys);
        } else {
            return std::nullopt;
        }
    }
    if (options.portFile.empty())
        return std::nullopt;
    return options;
}

std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every sighting that the files list, file by file.
std::vector<rdtest::FakeUdpPing::Sighting> ReadSightings(const std::vector<std::string>& paths)
{
    std::vector<rdtest::FakeUdpPing::Sighting> sightings;
    for (const std::string& path : paths) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            if (const auto sighting = rdtest::FakeUdpPing::FromLine(line))
                sightings.push_back(*sighting);
    }
    return sightings;
}

// The port of "HOST:PORT"; 0 when there is none.
uint16_t PortOf(const std::string& hostPort)
{
    const std::size_t colon = hostPort.rfind(':');
    try {
        return colon == std::string::npos ? 0 : uint16_t(std::stoul(hostPort.substr(colon + 1)));
    } catch (const std::exception&) {
        return 0;
    }
}

std::string StatisticsLine(const rdhelper::BCommand& report)
{
    std::string line = "meeting statistics";
    for (const auto& [name, id] : {std::pair{"meeting", 1}, std::pair{"peak", 2}, std::pair{"reached", 6},
                                   std::pair{"control", 3}, std::pair{"option", 8}})
        line += std::string(" ") + name + "=" + std::to_string(report.GetParamU32(uint8_t(id)).value);
    line += " participants=";
    const auto entries = rdtest::FakeMaster::StatisticsEntries(report);
    if (!entries)
        return line + "unreadable";
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const auto& entry = (*entries)[i];
        line += (i ? "," : "") + std::to_string(entry.participant >> 32) + ":" +
                std::to_string(entry.participant & 0xFFFFFFFFu) + "/" + std::to_string(entry.roles);
    }
    return line;
}

// Written beside and moved into place, so that a reader never sees half a book.
void WriteBookNow(const rdtest::FakeAccountServer& accounts, const std::string& bookFile)
{
    const std::string now = bookFile + ".now";
    std::ofstream(now + ".part") << rdtest::FakeAccountServer::WriteBook(accounts.AccountsNow());
    std::rename((now + ".part").c_str(), now.c_str());
}

// Blocked in every thread from the start; the main loop takes them until SIGTERM or SIGINT.
class ControlSignals {
public:
    ControlSignals()
    {
        sigemptyset(&m_set);
        for (const int signal : {SIGUSR1, SIGUSR2, SIGHUP, SIGRTMIN, SIGRTMIN + 1, SIGRTMIN + 2, SIGRTMIN + 3,
                                 SIGRTMIN + 4, SIGRTMIN + 5, SIGRTMIN + 6})
            sigaddset(&m_set, signal);
        pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGINT);
    }
    void Serve(rdtest::FakeMaster& master, rdtest::FakeAccountServer* accounts, const std::string& bookFile) const
    {
        for (;;) {
            int signal = 0;
            if (sigwait(&m_set, &signal) != 0 || signal == SIGTERM || signal == SIGINT)
                return;
            if (signal == SIGRTMIN + 5 || signal == SIGRTMIN + 6) {
                master.SetDialInSilent(signal == SIGRTMIN + 5);
                continue;
            }
            if (!accounts)
                continue;
            if (signal == SIGHUP)
                accounts->PushNext();
            else if (signal == SIGRTMIN)
                accounts->SendRelogin();
            else if (signal == SIGRTMIN + 1 || signal == SIGRTMIN + 2)
                accounts->EndSessions(signal == SIGRTMIN + 2);
            else if (signal == SIGRTMIN + 3)
                WriteBookNow(*accounts, bookFile);
            else if (signal == SIGRTMIN + 4)
                accounts->ExpireSupportCase(0);
            else
                accounts->SetSilent(signal == SIGUSR1);
        }
    }

private:
    sigset_t m_set;
};

std::unique_ptr<rdtest::FakeAvatarService> StartAvatarService(const rdtest::FakeAccountServer& accounts,
                                                              uint16_t routerPort, const Options& options)
{
    const auto sessions = [&accounts](uint32_t accountId, uint32_t sessionId) {
        std::optional<rdtest::FakeAvatarService::Uploader> uploader;
        if (const auto session = accounts.FindSession(accountId, sessionId))
            uploader = rdtest::FakeAvatarService::Uploader{session->client,
                                                           std::string(session->key.begin(), session->key.end())};
        return uploader;
    };
    const auto note = [path = options.requestLog](const std::string& line) {
        if (!path.empty())
            std::ofstream(path, std::ios::app) << line << std::endl;
    };
    auto avatars = std::make_unique<rdtest::FakeAvatarService>(routerPort, sessions, note);
    avatars->SetSilent(options.avatarSilent);
    // Base64 and hex forms of what must never show in the client's logs, a line each.
    avatars->ObserveSecrets([folder = options.avatarFolder](const rdtest::FakePictureUploadEndpoint::Upload& upload,
                                                           const std::string& key) {
        std::ofstream out(folder + "/avatar-secrets", std::ios::app);
        for (const std::string& secret : {upload.tokenData, upload.tokenSignature, key}) {
            std::string hex;
            for (const char c : rdtest::ToHex(secret))
                if (c != ' ')
                    hex += c;
            out << rdhelper::Base64Encode(reinterpret_cast<const uint8_t*>(secret.data()), uint32_t(secret.size()))
                << "\n" << hex << "\n";
        }
    });
    const std::string folder = options.avatarFolder;
    std::ofstream(folder + "/avatar-ca.pem") << rdtest::TestTlsAuthority::Shared().AuthorityPem();
    // Moved into place whole: the test waits for it.
    std::ofstream(folder + "/avatar-hosts.part")
        << "upload " << avatars->UploadHost() << "\npictures " << avatars->PictureHost() << "\n";
    std::rename((folder + "/avatar-hosts.part").c_str(), (folder + "/avatar-hosts").c_str());
    return avatars;
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::fputs("usage: fake_master --port-file PATH [--production-keys] [--router HOST:PORT] [--machine ID:IC]... "
                   "[--answer TEXT] [--fault silent|close|no-at|not-a-number|plain|bad-signature] "
                   "[--client-keys EXCHANGE_BLOB_FILE:SIGNATURE_BLOB_FILE] [--uploaded-key-checksum] "
                   "[--machine-keys ID:EXCHANGE_BLOB_FILE:SIGNATURE_BLOB_FILE]... [--meeting-password TEXT] "
                   "[--keep-alive-port PORT] [--message ID:COMMAND_FILE]... [--request-log PATH] "
                   "[--accounts BOOK_FILE] [--udp-ping-servers FIRST,SECOND] [--udp-seen PATH]... [--host ADDRESS] "
                   "[--statistics-log PATH] [--meeting-salt N] [--meeting-proof-at-router 0|1] [--tunnel-port M] "
                   "[--avatar-service FOLDER] [--avatar-silent]\n",
                   stderr);
        return 2;
    }
    const rdtest::StopSignals stopSignals;
    const ControlSignals controlSignals;
    try {
        rdtest::FakeMaster master(!options->productionKeys, options->host, options->port);
        master.SetRouter(options->router);
        for (const auto& [id, ic] : options->machines)
            master.AddMachine(id, ic);
        master.SetAnswer(options->answer);
        master.SetFault(options->fault);
        master.AnswerUploadedKeyChecksum(options->uploadedKeyChecksum);
        master.SetNewMeetingPassword(std::wstring(options->meetingPassword.begin(), options->meetingPassword.end()));
        master.SetMeetingSalt(options->meetingSalt);
        master.SetMeetingProofAtRouter(options->meetingProofAtRouter);
        if (!options->exchangeBlob.empty())
            master.SetClientKeys(ReadBytes(options->exchangeBlob), ReadBytes(options->signatureBlob));
        for (const MachineKeys& keys : options->machineKeys) {
            const std::vector<uint8_t> exchange = ReadBytes(keys.exchangeBlob);
            const std::vector<uint8_t> signature = ReadBytes(keys.signatureBlob);
            master.SetMachineKeys(keys.id, std::string(exchange.begin(), exchange.end()),
                                  std::string(signature.begin(), signature.end()));
        }
        if (options->pingServers)
            master.SetUdpPingServers(options->pingServers->first, options->pingServers->second);
        if (!options->udpSeen.empty())
            master.AnswerUdpConnectivityFrom([paths = options->udpSeen] { return ReadSightings(paths); });
        if (options->keepAlivePort != 0)
            master.KeepChannelsOn(options->keepAlivePort);
        if (!options->requestLog.empty()) {
            master.ObserveMessageRequests([path = options->requestLog](const rdhelper::BCommand& request) {
                std::ofstream(path, std::ios::app) << "message request " << request.GetParamU32(1).value << std::endl;
            });
            master.ObserveRequests([path = options->requestLog](const rdtest::FakeMaster::Request& request) {
                std::ofstream out(path, std::ios::app);
                out << "request";
                for (const auto& [key, value] : request.params)
                    out << ' ' << key << '=' << value;
                out << std::endl;
            });
        }
        master.SetDialIn(options->dialIn);
        for (const auto& [id, file] : options->messages) {
            const std::vector<uint8_t> wire = ReadBytes(file);
            rdhelper::BCommand command;
            if (wire.empty() || command.TryDeserialize(wire.data(), int32_t(wire.size())) != int32_t(wire.size())) {
                std::fprintf(stderr, "fake_master: %s holds no command\n", file.c_str());
                return 2;
            }
            master.SetMessageCommand(id, std::move(command));
        }
        rdtest::FakeAccountServer* accounts = nullptr;
        if (!options->accounts.empty()) {
            accounts = &master.ServeAccounts(rdtest::FakeAccountServer::ReadBook(FileText(options->accounts)),
                                             PortOf(options->router));
            if (!options->requestLog.empty())
                accounts->Observe([path = options->requestLog](const rdhelper::BCommand& request,
                                                               const std::string& outcome) {
                    std::ofstream(path, std::ios::app)
                        << "account request type=" << unsigned(request.GetType())
                        << " number=" << request.GetParamU32(rdhelper::BCommand::ParamRequestId).value
                        << " outcome=" << outcome << std::endl;
                });
        }
        std::unique_ptr<rdtest::FakeAvatarService> avatars;
        if (accounts && !options->avatarFolder.empty())
            avatars = StartAvatarService(*accounts, PortOf(options->router), *options);
        if (!options->statisticsLog.empty())
            master.ObserveMeetingStatistics([path = options->statisticsLog](const rdhelper::BCommand& report) {
                std::ofstream(path, std::ios::app) << StatisticsLine(report) << std::endl;
            });
        const bool dialIn = !options->dialIn.sessionNumber.empty() || !options->dialIn.table.empty() ||
                            options->dialIn.silent;
        if ((dialIn || !options->statisticsLog.empty()) && !accounts && PortOf(options->router) != 0)
            master.TakeStatisticsFrom(PortOf(options->router));
        if (options->tunnelPort != 0)
            master.Router().ServeTunnel(options->tunnelPort);
        rdtest::WritePortFile(options->portFile, master.Port());
        controlSignals.Serve(master, accounts, options->accounts);
        avatars.reset();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake_master: %s\n", e.what());
        return 1;
    }
    rdhelper::CIOService::DestroyOnce();
    return 0;
}
