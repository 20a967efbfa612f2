// The built program online against the fake master and the fake router, with a recording stand-in
// of the GUI linked over loopback IPC: a partner played by the test asks the router for this
// computer; the program opens the passive session, identifies, announces the session to the GUI,
// takes the partner's session key, answers numbered data out of order with one resend request and
// an acknowledgement, and reports the end once when the partner goes. A second partner without the
// second negotiation's capability trades greetings and partner commands with the GUI both ways under
// the first negotiation's key and has its Info command's name and texts written to the
// incoming-connection log when it ends; a key request changed on the way is refused and its session
// ended. The router must listen on the keep-alive port, so all of it runs in a network namespace of
// its own.
#include "app/RoutedPrograms.h"
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "crypto/CAESEncryption.h"
#include "network/CMasterConnectorAsio.h"
#include "network/CommandHandlerRouting.h"
#include "network/SessionControl.h"
#include "support/FakeMasterClient.h"
#include "support/MasterTestSetup.h"
#include "support/PartnerEncryptionV1.h"
#include "support/ProgramProcess.h"
#include "support/ScriptedPartner.h"
#include "support/DisplayTool.h"
#include "support/PpmPicture.h"
#include "support/XvfbServer.h"
#include "transport/IdentifyRecord.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_IPC_PEER_PATH)

namespace incomingsessiontest {
namespace {

namespace fs = std::filesystem;
using rdtest::RecordLines;
using rdtest::RecordShows;
using rdtest::SessionOfRecordLine;
using rdtest::SessionProgram;
using rdhelper::CCommand;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kRouterPort = rdtest::kRoutedRouterPort;
// The LAN listener's default port is the router's; inside the namespace any other one will do.
constexpr const char* kLanPort = "5940";
constexpr uint32_t kPartnerId = 7654321;
constexpr uint32_t kActionId = 4711;
constexpr uint8_t kSendClass = 136;

// BCommands as a partner's session traffic: serialised one after the other into the deflate
// stream of their send class, ending with a sync flush.
Bytes CompressedCommands(const std::vector<rdhelper::BCommand>& commands)
{
    Bytes serialised;
    for (const rdhelper::BCommand& command : commands) {
        const rdhelper::ByteArrayTuple one = command.Serialize();
        serialised.insert(serialised.end(), one.data.get(), one.data.get() + one.length);
    }
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 2), Z_OK);
    Bytes out(deflateBound(&stream, uLong(serialised.size())) + 16);
    stream.next_in = serialised.data();
    stream.avail_in = uInt(serialised.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_SYNC_FLUSH), Z_OK);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

Bytes CompressedCommand(const rdhelper::BCommand& command) { return CompressedCommands({command}); }

CCommand Data4(int32_t id, const Bytes& encryptedChunk, uint8_t sendClass = kSendClass)
{
    Bytes bytes(12, 0);
    rdhelper::WriteLittleEndian(bytes.data(), id);
    bytes[8] = 1;
    bytes[9] = sendClass;
    bytes.insert(bytes.end(), encryptedChunk.begin(), encryptedChunk.end());
    return CCommand(rdhelper::CMD_DATA4, bytes.data(), uint32_t(bytes.size()));
}

std::vector<int32_t> Words(const CCommand& command)
{
    std::vector<int32_t> words;
    for (uint32_t at = 0; at + 4 <= command.GetLength(); at += 4)
        words.push_back(rdhelper::ReadLittleEndian<int32_t>(command.GetData() + at));
    return words;
}

void AnswersARoutedPartner(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    ASSERT_TRUE(rdtest::MoveIOWorkerToThisNamespace());
    // The partner's keys are this process's; the master hands out their public halves for its ID.
    rdtest::FakeMasterClient partnerKeys;
    rdtest::RoutedPeers peers({}, {"--machine-keys", std::to_string(kPartnerId) + ":" + partnerKeys.KeysArgument()});
    const rdtest::FakeMasterProcess& master = peers.master;

    SessionProgram machine = peers.Machine(kLanPort);
    rdtest::ProgramProcess& program = machine.Program();
    ASSERT_TRUE(program.WaitForLog("KeepAlive-Connection initialized with ID")) << program.Output();
    const uint32_t id = program.ComputerId();
    ASSERT_NE(id, 0u);
    ASSERT_NE(program.IpcPort(), 0);

    ASSERT_TRUE(machine.StartGuiProgram(RD_IPC_PEER_PATH, {})) << program.Output();
    rdtest::ProgramProcess& gui = machine.Gui();
    const fs::path record = machine.Record();
    ASSERT_TRUE(RecordShows(record, "initialised type=2")) << gui.Output();
    ASSERT_TRUE(program.WaitForLog("of type 2 in OS session")) << program.Output();

    // As a partner's program does, the test asks the master for this computer's key.
    partnerKeys.Use(master.Port(), kPartnerId);
    rdtest::Answers<rdnetwork::GetPublicKeyResponse> key;
    rdnetwork::CMasterConnectorAsio::RequestPublicKey(key.Callback(), id);
    ASSERT_TRUE(key.WaitForFirst());
    ASSERT_EQ(key.First().result, rdnetwork::KeyResponse::kOK);
    const Bytes programKey(key.First().keyData.data.get(), key.First().keyData.data.get() + key.First().keyData.length);

    // The first negotiation: the partner's capabilities lack the second one's bit.
    rdtest::ScriptedPartner partner(kRouterPort, kPartnerId,
                                    rdtest::ScriptedPartner::kDefaultCapabilities &
                                        ~rdnetwork::CommandHandlerRouting::kCapabilityNegotiationV2);
    partner.RequestConnect(id, kActionId);
    const std::optional<CCommand> identify = partner.Next(rdhelper::CMD_IDENTIFY);
    ASSERT_TRUE(identify) << program.Output();
    rdasiolib::IdentifyRecord identified;
    ASSERT_TRUE(rdasiolib::IdentifyRecord::Parse(identify->GetData(), identify->GetLength(), identified));
    EXPECT_EQ(identified.clientId, id);
    EXPECT_TRUE(program.FindInLog("::CreatePassiveSession(): incoming session via 127.0.0.1, protocol Tcp"));

    // The GUI of the console user's session hears of it, under the session's own ID.
    ASSERT_TRUE(RecordShows(record, " CC=2 CT=1 ")) << program.Output();
    const std::vector<std::string> announced = RecordLines(record, " CC=2 CT=1 ");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_NE(announced[0].find("recv mask=2 session=" + std::to_string(SessionProgram::User()) + " "), std::string::npos)
        << announced[0];
    // The partner, the (empty) access data and the action ID; no LAN address, connect data, guard
    // refusal or preset value.
    EXPECT_NE(announced[0].find(" params=1,2,3,4,5,6,7,24,252,"), std::string::npos) << announced[0];
    const std::string session = SessionOfRecordLine(announced[0]);
    EXPECT_FALSE(session.empty() || session == "-" || session == "0") << announced[0];

    const rdtest::PartnerEncryptionV1::Result negotiated = rdtest::PartnerEncryptionV1::Run(
        [&](const CCommand& command) { partner.Send(command); }, [&] { return partner.Next(); }, {programKey, {}, {}});
    ASSERT_TRUE(negotiated.Confirmed()) << negotiated.error << "\n" << program.Output();

    // The partner's version greeting as packet 1, then a command for the GUI split over packets 2
    // to 4, encrypted in packet order and sent as 1, 2, 4, 3 and 4 again.
    Bytes partnerGreeting = {'P', 'A', 'R', 'T', 15, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_TRUE(negotiated.sessionKey->Crypt(partnerGreeting.data(), uint32_t(partnerGreeting.size()), 0));
    rdhelper::BCommand command(6, rdhelper::BCommand::ClassSession);
    command.SetParamString(1, L"numbered legacy data from the partner");
    const Bytes stream = CompressedCommand(command);
    ASSERT_GE(stream.size(), 3u);
    std::vector<CCommand> packets = {Data4(1, partnerGreeting, 128)};
    for (std::size_t i = 0, at = 0; i < 3; ++i) {
        const std::size_t end = i == 2 ? stream.size() : at + stream.size() / 3;
        Bytes chunk(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(end));
        ASSERT_TRUE(negotiated.sessionKey->Crypt(chunk.data(), uint32_t(chunk.size()), 0));
        packets.push_back(Data4(int32_t(i + 2), chunk));
        at = end;
    }
    partner.Send(packets[0]);
    partner.Send(packets[1]);
    partner.Send(packets[3]);
    const std::optional<CCommand> resend = partner.Next(rdhelper::CMD_DATA3_RESENDPACKETS);
    ASSERT_TRUE(resend) << program.Output();
    // Nothing sent yet, 2 received, missing 3 to 3.
    EXPECT_EQ(Words(*resend), (std::vector<int32_t>{0, 2, 3, 3}));
    partner.Send(packets[2]);
    partner.Send(packets[3]);
    const std::optional<CCommand> ack = partner.Next(rdhelper::CMD_DATA3_ACKPACKET);
    ASSERT_TRUE(ack) << program.Output();
    // 3 delivered, and 4 after it from the queue: the duplicate is acknowledged as up to 4.
    EXPECT_EQ(Words(*ack), (std::vector<int32_t>{0, 4}));
    // The command, whole again, reaches the GUI under the session's ID.
    ASSERT_TRUE(RecordShows(record, " CC=4 CT=6 252=" + session + " ")) << rdtest::FileText(record) << program.Output();

    partner.Close();
    ASSERT_TRUE(RecordShows(record, " CC=2 CT=4 ")) << program.Output();
    EXPECT_EQ(program.Stop(), 0) << program.Output();
    EXPECT_TRUE(RecordShows(record, "disconnected")) << rdtest::FileText(record) << gui.Output();
    EXPECT_EQ(gui.WaitForExit(), 0) << gui.Output();
    const std::vector<std::string> ended = RecordLines(record, " CC=2 CT=4 ");
    ASSERT_EQ(ended.size(), 1u) << rdtest::FileText(record);
    EXPECT_EQ(SessionOfRecordLine(ended[0]), session) << ended[0];
    // Who ended it, the console handler's GUID, the LAN flag and the transport's end reason.
    EXPECT_NE(ended[0].find(" params=3,4,5,7,243,252,"), std::string::npos) << ended[0];
    EXPECT_EQ(program.SanitizerReport(), "");
}

// The chunk of a data command the program sent, by its send class, decrypted with the partner's
// key for the program's direction.
struct ProgramData {
    uint8_t sendClass = 0;
    Bytes chunk;
};

std::optional<ProgramData> NextProgramData(rdtest::ScriptedPartner& partner, rdhelper::CAESEncryption& key)
{
    const std::optional<CCommand> data = partner.Next(rdhelper::CMD_DATA4);
    if (!data || data->GetLength() < 12 || data->GetData()[8] != 1)
        return std::nullopt;
    ProgramData taken{data->GetData()[9], Bytes(data->GetData() + 12, data->GetData() + data->GetLength())};
    if (!key.Crypt2(taken.chunk.data(), uint32_t(taken.chunk.size()), 0))
        return std::nullopt;
    return taken;
}

// The BCommand that a chunk of the program's compressed class stream holds (the stream's first).
std::optional<rdhelper::BCommand> FirstCommandIn(z_stream& inflater, const Bytes& chunk)
{
    Bytes out(65536);
    inflater.next_in = const_cast<uint8_t*>(chunk.data());
    inflater.avail_in = uInt(chunk.size());
    inflater.next_out = out.data();
    inflater.avail_out = uInt(out.size());
    if (inflate(&inflater, Z_SYNC_FLUSH) != Z_OK)
        return std::nullopt;
    rdhelper::BCommand command;
    if (command.TryDeserialize(out.data(), int32_t(out.size() - inflater.avail_out)) <= 0)
        return std::nullopt;
    return command;
}

// Without the second negotiation's bit the session key comes from the first; under it the
// partner's greeting and a command reach the program and the GUI, and the GUI's greeting and answer
// reach the partner, each compressed and encrypted in its direction. A later partner whose request
// was tampered with gets the refusal and the end of its session, and no data.
void ExchangesPartnerCommandsUnderTheFirstNegotiation(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    ASSERT_TRUE(rdtest::MoveIOWorkerToThisNamespace());
    rdtest::FakeMasterClient partnerKeys;
    rdtest::RoutedPeers peers({}, {"--machine-keys", std::to_string(kPartnerId) + ":" + partnerKeys.KeysArgument()});
    const rdtest::FakeMasterProcess& master = peers.master;
    SessionProgram machine = peers.Machine(kLanPort);
    rdtest::ProgramProcess& program = machine.Program();
    ASSERT_TRUE(program.WaitForLog("KeepAlive-Connection initialized with ID")) << program.Output();
    const uint32_t id = program.ComputerId();
    ASSERT_TRUE(machine.StartGuiProgram(RD_IPC_PEER_PATH, {"--echo", "1"})) << program.Output();
    rdtest::ProgramProcess& gui = machine.Gui();
    const fs::path record = machine.Record();
    ASSERT_TRUE(RecordShows(record, "initialised type=2")) << gui.Output();
    ASSERT_TRUE(program.WaitForLog("of type 2 in OS session")) << program.Output();

    partnerKeys.Use(master.Port(), kPartnerId);
    rdtest::Answers<rdnetwork::GetPublicKeyResponse> key;
    rdnetwork::CMasterConnectorAsio::RequestPublicKey(key.Callback(), id);
    ASSERT_TRUE(key.WaitForFirst());
    ASSERT_EQ(key.First().result, rdnetwork::KeyResponse::kOK);
    const Bytes programKey(key.First().keyData.data.get(), key.First().keyData.data.get() + key.First().keyData.length);

    rdtest::ScriptedPartner partner(kRouterPort, kPartnerId,
                                    rdtest::ScriptedPartner::kDefaultCapabilities &
                                        ~rdnetwork::CommandHandlerRouting::kCapabilityNegotiationV2);
    partner.RequestConnect(id, kActionId);
    ASSERT_TRUE(partner.Next(rdhelper::CMD_IDENTIFY)) << program.Output();
    ASSERT_TRUE(RecordShows(record, " CC=2 CT=1 ")) << program.Output();
    const std::string session = SessionOfRecordLine(RecordLines(record, " CC=2 CT=1 ").front());

    const rdtest::PartnerEncryptionV1::Result negotiated = rdtest::PartnerEncryptionV1::Run(
        [&](const CCommand& command) { partner.Send(command); }, [&] { return partner.Next(); }, {programKey, {}, {}});
    ASSERT_TRUE(negotiated.Confirmed()) << negotiated.error << "\n" << program.Output();
    for (const CCommand& early : negotiated.passedOver)
        EXPECT_TRUE(early.GetType() != rdhelper::CMD_DATA4 && early.GetType() != rdhelper::CMD_DATA3_ENCRYPTED)
            << "legacy data before the key";

    // The GUI greeted at the announcement; the greeting waited for the key.
    static const Bytes kGreeting = {'R', 'D', 'M', 'K', 15, 0, 0, 0, 1, 0, 0, 0};
    const std::optional<ProgramData> greeting = NextProgramData(partner, *negotiated.sessionKey);
    ASSERT_TRUE(greeting) << program.Output();
    EXPECT_EQ(greeting->sendClass, 128);
    EXPECT_EQ(greeting->chunk, kGreeting);

    // The partner's greeting (raw), then a command for the GUI, the partner's Info command and
    // the connection mode of its login (compressed), in packet order. The Info command's name,
    // with a TAB of the partner's choosing, its texts and the mode go into the incoming-connection
    // log when the session ends.
    Bytes partnerGreeting = {'P', 'A', 'R', 'T', 15, 0, 0, 0, 1, 0, 0, 0};
    rdhelper::BCommand command(6, rdhelper::BCommand::ClassSession);
    command.SetParamString(1, L"from the partner");
    rdhelper::BCommand info(7, rdhelper::BCommand::ClassSession);
    info.SetParamString(28, L"Partner\tName");
    info.SetParamString(38, L"text one");
    info.SetParamString(39, L"text two");
    rdhelper::BCommand mode(13, rdhelper::BCommand::ClassSession);
    mode.SetParamU32(0, 1);
    Bytes compressed = CompressedCommands({command, info, mode});
    ASSERT_TRUE(negotiated.sessionKey->Crypt(partnerGreeting.data(), uint32_t(partnerGreeting.size()), 0));
    ASSERT_TRUE(negotiated.sessionKey->Crypt(compressed.data(), uint32_t(compressed.size()), 0));
    partner.Send(Data4(1, partnerGreeting, 128));
    partner.Send(Data4(2, compressed));
    ASSERT_TRUE(RecordShows(record, " CC=4 CT=6 252=" + session + " ")) << rdtest::FileText(record) << program.Output();

    // The GUI's answer, compressed, under the key of the program's direction.
    const std::optional<ProgramData> echoed = NextProgramData(partner, *negotiated.sessionKey);
    ASSERT_TRUE(echoed) << program.Output();
    EXPECT_EQ(echoed->sendClass, kSendClass);
    z_stream inflater{};
    ASSERT_EQ(inflateInit(&inflater), Z_OK);
    const std::optional<rdhelper::BCommand> answer = FirstCommandIn(inflater, echoed->chunk);
    inflateEnd(&inflater);
    ASSERT_TRUE(answer) << program.Output();
    EXPECT_EQ(answer->GetType(), 6);
    EXPECT_EQ(answer->GetParamString(1).value, L"echo");

    ASSERT_TRUE(RecordShows(record, " CC=4 CT=7 252=" + session + " ")) << rdtest::FileText(record) << program.Output();

    partner.Close();
    ASSERT_TRUE(RecordShows(record, " CC=2 CT=4 ")) << program.Output();

    // A partner whose key request had a confirmation byte changed on the way is told the request
    // failed and its session is ended, with no data reaching it.
    const auto count = [&](const std::string& text) { return RecordLines(record, text).size(); };
    rdtest::ScriptedPartner tampered(kRouterPort, kPartnerId,
                                     rdtest::ScriptedPartner::kDefaultCapabilities &
                                         ~rdnetwork::CommandHandlerRouting::kCapabilityNegotiationV2);
    tampered.RequestConnect(id, kActionId + 1);
    ASSERT_TRUE(tampered.Next(rdhelper::CMD_IDENTIFY)) << program.Output();
    ASSERT_TRUE(rdtest::Eventually([&] { return count(" CC=2 CT=1 ") == 2; }, rdtest::ProgramProcess::kWaitLimit))
        << rdtest::FileText(record);
    rdtest::PartnerEncryptionV1::Options changed;
    changed.alterRequest = [](Bytes& request) { request[526] ^= 0x01; };
    const rdtest::PartnerEncryptionV1::Result refused = rdtest::PartnerEncryptionV1::Run(
        [&](const CCommand& command) { tampered.Send(command); }, [&] { return tampered.Next(); },
        {programKey, {}, {}}, changed);
    EXPECT_EQ(refused.answer, rdnetwork::EncryptionNegotiation::kCmdEncryptionRequestFailed)
        << refused.error << "\n" << program.Output();
    EXPECT_TRUE(program.FindInLog("::CmdRequestEncryptionInternal(): session key not successfully decrypted!"))
        << program.Output();
    // The partner announces no end-session command, so the end reaches it as CMD_DISCONNECT.
    ASSERT_TRUE(tampered.Next(rdhelper::CMD_DISCONNECT)) << program.Output();
    for (const uint16_t skipped : tampered.Skipped())
        EXPECT_TRUE(skipped != rdhelper::CMD_DATA4 && skipped != rdhelper::CMD_DATA3_ENCRYPTED) << skipped;
    for (const CCommand& early : refused.passedOver)
        EXPECT_TRUE(early.GetType() != rdhelper::CMD_DATA4 && early.GetType() != rdhelper::CMD_DATA3_ENCRYPTED);
    EXPECT_TRUE(rdtest::Eventually([&] { return count(" CC=2 CT=4 ") == 2; }, rdtest::ProgramProcess::kWaitLimit))
        << rdtest::FileText(record);

    EXPECT_EQ(program.Stop(), 0) << program.Output();
    EXPECT_EQ(gui.WaitForExit(), 0) << gui.Output();

    // The ended session's entry in the log folder of the program's user, the file's only line: the
    // partner, its name kept to its field, start and end, the console user who served it, the mode
    // and the texts. The refused partner's session had no Info command and left no entry.
    const std::string entries = rdtest::FileText(machine.Home() / "state/rondelmark/Connections_incoming.txt");
    const passwd* user = ::getpwuid(SessionProgram::User());
    ASSERT_NE(user, nullptr);
    const std::string time = "\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d";
    EXPECT_TRUE(std::regex_match(entries, std::regex(std::to_string(kPartnerId) + "\tPartner Name\t" + time + "\t" +
                                                     time + "\t" + user->pw_name +
                                                     "\tRemoteControl\ttext one\ttext two")))
        << "[" << entries << "]";
    EXPECT_EQ(program.SanitizerReport(), "");
}

// Without rondelmark-desktop beside the program nothing serves the partner: the session's GUI is
// asked to show why, and the session ends before it is announced.
void RefusesAPartnerWithoutTheDesktopProgram(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    ASSERT_TRUE(rdtest::MoveIOWorkerToThisNamespace());
    rdtest::FakeMasterClient partnerKeys;
    rdtest::RoutedPeers peers({}, {"--machine-keys", std::to_string(kPartnerId) + ":" + partnerKeys.KeysArgument()});
    SessionProgram machine(rdtest::RoutedOnlineArguments(peers.master.Port(), kLanPort), {}, {}, false, true);
    rdtest::ProgramProcess& program = machine.Program();
    ASSERT_TRUE(program.WaitForLog("KeepAlive-Connection initialized with ID")) << program.Output();
    const uint32_t id = program.ComputerId();
    ASSERT_TRUE(machine.StartRecordingGui()) << program.Output();

    rdtest::ScriptedPartner partner(kRouterPort, kPartnerId, rdtest::ScriptedPartner::kDefaultCapabilities);
    partner.RequestConnect(id, kActionId);
    ASSERT_TRUE(program.WaitForLog("no OS session serves target " + std::to_string(id))) << program.Output();
    EXPECT_TRUE(program.FindInLog("Starting desktop process for ID " + std::to_string(id)));
    EXPECT_FALSE(program.FindInLog("Filename for desktop process is"));
    EXPECT_TRUE(RecordShows(machine.Record(), "CC=1 CT=4 ")) << "the box request\n" << rdtest::FileText(machine.Record()) << machine.Log();
    EXPECT_FALSE(rdtest::FileText(machine.Record()).find("CC=2 CT=1 ") != std::string::npos) << "nothing announced";
    EXPECT_NE(program.Output().find("partner " + std::to_string(kPartnerId) +
                                    " refused: no user session here serves this ID"),
              std::string::npos)
        << program.Output();
    machine.StopAndExpectCleanExits();
}

TEST(IncomingSessionTest, WithoutTheDesktopProgramThePartnerIsRefusedAndTheGuiAskedToSaySo)
{
    rdtest::RunInOwnNetworkNamespace(RefusesAPartnerWithoutTheDesktopProgram);
}

// The same refusal with the program's own interface on a display: the service's box request is
// shown there as a window with the translated caption, and the partner's session is ended.
void ShowsTheBoxWithoutTheDesktopProgram(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer xvfb;
    if (!xvfb.Available())
        return ns.Skip("no X server for the test: " + xvfb.Problem());
    ASSERT_TRUE(rdtest::MoveIOWorkerToThisNamespace());
    rdtest::FakeMasterClient partnerKeys;
    rdtest::RoutedPeers peers({}, {"--machine-keys", std::to_string(kPartnerId) + ":" + partnerKeys.KeysArgument()});
    SessionProgram machine(rdtest::RoutedOnlineArguments(peers.master.Port(), kLanPort), {}, xvfb.Name(), true, true);
    rdtest::ProgramProcess& program = machine.Program();
    ASSERT_TRUE(program.WaitForLog("KeepAlive-Connection initialized with ID")) << program.Output();
    const uint32_t id = program.ComputerId();

    rdtest::ScriptedPartner partner(kRouterPort, kPartnerId, rdtest::ScriptedPartner::kDefaultCapabilities);
    partner.RequestConnect(id, kActionId);
    ASSERT_TRUE(program.WaitForLog("no OS session serves target " + std::to_string(id))) << program.Output();
    // The end of the refusal (reason 7), as the program reports it.
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            return program.Output().find("partner " + std::to_string(kPartnerId) +
                                         " refused: no user session here serves this ID") != std::string::npos;
        },
        rdtest::ProgramProcess::kWaitLimit))
        << program.Output();
    ASSERT_TRUE(program.WaitForLog("showing message box 0 'IDS_DESKTOP_START_FAILED'")) << machine.Log();
    EXPECT_FALSE(program.FindInLog("ProcessControlCommand Command 4 ")) << machine.Log();

    const std::string picture = (fs::path(RD_PROGRAM_PATH).parent_path() / "window_picture").string();
    const fs::path shot = machine.Home() / "box.ppm";
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            return rdtest::RunOnDisplay({picture, "--display", xvfb.Name(), "--name", "Critical error", "--out",
                                         shot.string()},
                                        xvfb.Name()) == 0;
        },
        rdtest::ProgramProcess::kWaitLimit))
        << machine.Log();
    const std::optional<rdtest::PpmPicture> box = rdtest::ReadPpm(shot);
    ASSERT_TRUE(box);
    EXPECT_GT(box->width, 0);
    EXPECT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--name", "^Critical error$"}, xvfb.Name()), 0);
    machine.StopAndExpectCleanExits();
}

TEST(IncomingSessionTest, WithoutTheDesktopProgramTheOwnInterfaceShowsTheBox)
{
    rdtest::RunInOwnNetworkNamespace(ShowsTheBoxWithoutTheDesktopProgram);
}

TEST(IncomingSessionTest, APartnerWithoutTheSecondNegotiationExchangesPartnerCommandsUnderTheFirst)
{
    rdtest::RunInOwnNetworkNamespace(ExchangesPartnerCommandsUnderTheFirstNegotiation);
}

TEST(IncomingSessionTest, APartnerThroughTheRouterGetsAnAnnouncedSessionWithNumberedDataAndOneEnd)
{
    rdtest::RunInOwnNetworkNamespace(AnswersARoutedPartner);
}

} // namespace
} // namespace incomingsessiontest

#endif
