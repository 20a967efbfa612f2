/*
 * Drives the service's half of the process handshake in memory by building the client's commands
 * by hand. The client sends a challenge, the service returns its answer with a challenge of its
 * own, and the client's answer to that makes the handshake authenticated; ReceiveInitIpc then
 * weighs the claimed process type, ids and version. The helpers of ServiceHandshakeTest build
 * these commands in that order, and one that comes out of order must close the connection. The
 * other tests pin the digest, the disconnect command and the settings that hold the constants.
 */
#include "ipc/IpcHandshake.h"

#include "core/BCommand.h"
#include "ipc/IpcAuthConstants.h"
#include "ipc/IpcServiceHandshake.h"
#include "core/Logging.h"
#include "settings/Property.h"
#include "settings/Settings.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace rdinterprocessbase;
using rdhelper::BCommand;

// Lower-case hex without spaces, high half first: the byte 0xa0 gives a0.
std::string Hex(const IpcDigest& digest)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest)
        text += {digits[byte >> 4], digits[byte & 15]};
    return text;
}

// Copies the bytes into a tuple of its own, so a temporary string may be passed.
rdhelper::ByteArrayTuple HandshakeBytes(const std::string& bytes)
{
    rdhelper::ByteArrayTuple tuple = rdhelper::ByteArrayTuple::Allocate(static_cast<uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

std::wstring Text(const BCommand& command, uint8_t id)
{
    return command.GetParamString(id).value;
}

TEST(IpcHandshakeTest, DisconnectNamesItsReasonBelowThirteen)
{
    // The position in this array is the reason's number, so the order of the entries matters.
    const wchar_t* const names[] = {L"Invalid",
                                    L"UserEnd",
                                    L"Logoff",
                                    L"SystemShutdown",
                                    L"TerminatedByNetwork",
                                    L"ConnectionClosed",
                                    L"ReadFailed",
                                    L"ExternalAPITooOld",
                                    L"IncompatibleVersion",
                                    L"ExternalAPITooNew",
                                    L"Maintenance",
                                    L"AuthentificationFailed",
                                    L"OtherGUIProcessRunning"};
    for (uint32_t reason = 0; reason < std::size(names); ++reason)
        EXPECT_EQ(std::wstring(DisconnectReasonName(reason)), names[reason]) << reason;
    // 13 is the first number without a name. The result is null and not an empty text, so it must
    // be checked before a string is built from it.
    EXPECT_EQ(DisconnectReasonName(13), nullptr);

    // The first two arguments come back as parameter 1, the reason 12, and parameter 2; the
    // reason's name goes into parameter 7. With false as the last argument, parameter 3 is left
    // out.
    const BCommand named = MakeDisconnectIpc(12, 2, false);
    EXPECT_EQ(named.GetType(), 22);
    EXPECT_EQ(named.GetParamU8(BCommand::ParamCommandClass).value, 1);
    EXPECT_EQ(named.GetParamU32(1).value, 12u);
    EXPECT_EQ(Text(named, 7), L"OtherGUIProcessRunning");
    EXPECT_EQ(named.GetParamU32(2).value, 2u);
    EXPECT_FALSE(named.HasParam(3));
    // A reason without a name still makes a command, just without parameter 7.
    EXPECT_FALSE(MakeDisconnectIpc(13, 2, false).HasParam(7));

    // With true as the last argument the command also carries the texts 10, 0 and 43320 in
    // parameters 3 to 5 and the number 2 in parameter 6.
    const BCommand service = MakeDisconnectIpc(8, 1, true);
    EXPECT_EQ(Text(service, 3), L"10");
    EXPECT_EQ(Text(service, 4), L"0");
    EXPECT_EQ(Text(service, 5), L"43320");
    EXPECT_EQ(service.GetParamU32(6).value, 2u);
}

// The digest is a 16-byte MD5. Fixed expected values pin the order of the hashed parts: hashing
// the constant before the challenge would give other bytes and break the exchange with a peer that
// keeps this order.
TEST(IpcHandshakeTest, AnswerIsTheDigestOfChallengeThenConstant)
{
    const IpcAuthConstant service = GetBuiltInIpcAuthConstant(IpcAuthConstantKind::Service);
    EXPECT_EQ(Hex(IpcAuthAnswer(HandshakeBytes(rdtest::FromHex("000102030405060708090a0b0c0d0e0f")), service)),
              "a0c9794153878b875e4e2a08cddc991f");
    EXPECT_EQ(Hex(IpcAuthAnswer({}, service)), "ee20a5d35061fe23794ebf3e5a4cb916");
    // The two roles need different constants; otherwise an answer made for one role would also
    // pass as the other's.
    EXPECT_NE(GetBuiltInIpcAuthConstant(IpcAuthConstantKind::Client), service);

    // Checked against a running hash that holds the challenge, which stays usable.
    const rdhelper::HashHandle challenge = rdhelper::CreateMD5();
    const std::string bytes = rdtest::FromHex("000102030405060708090a0b0c0d0e0f");
    rdhelper::HashUpdate(challenge, bytes.data(), 16);
    BCommand answer = MakeIpcControl(IpcControl::IPCAuth);
    IpcDigest digest = IpcAuthAnswer(HandshakeBytes(bytes), service);
    answer.SetParam(IpcAuthParam::Answer, digest.data(), 16);
    EXPECT_TRUE(VerifyIpcAuthAnswer(challenge, service, answer));
    // The repeated call shows that verifying leaves the running hash as it was; a check that
    // finished the hash in place would fail here.
    EXPECT_TRUE(VerifyIpcAuthAnswer(challenge, service, answer));
    EXPECT_FALSE(VerifyIpcAuthAnswer(challenge, GetBuiltInIpcAuthConstant(IpcAuthConstantKind::Client), answer));
    // Just the top bit of the last byte changes, so a comparison that stopped short of byte 15
    // would still accept the answer.
    digest[15] ^= 0x80;
    answer.SetParam(IpcAuthParam::Answer, digest.data(), 16);
    EXPECT_FALSE(VerifyIpcAuthAnswer(challenge, service, answer));
    // The first 15 bytes are still the right ones, as the change was in byte 15, so here the short
    // length must lead to the refusal.
    answer.SetParam(IpcAuthParam::Answer, digest.data(), 15);
    EXPECT_FALSE(VerifyIpcAuthAnswer(challenge, service, answer));
}

// The service's side of the exchange, driven by a client computed here.
class ServiceHandshakeTest : public testing::Test {
protected:
    // An empty string leaves the parameter out altogether, which plays a client that sends no
    // challenge.
    static BCommand Challenge(const std::string& bytes)
    {
        BCommand command = MakeIpcControl(IpcControl::IPCAuth);
        if (!bytes.empty())
            command.SetParam(IpcAuthParam::Challenge, bytes.data(), static_cast<int32_t>(bytes.size()));
        return command;
    }
    // Answers the service's challenge with the given constant, optionally off by one byte.
    static BCommand Answer(const BCommand& serviceReply, IpcAuthConstantKind kind, bool offByOne = false)
    {
        // Hashes the challenge from the service's reply, so the answer belongs to the handshake
        // that made that reply. The constant is the one in force, which a machine setting can
        // replace, and not necessarily the built-in one.
        IpcDigest digest = IpcAuthAnswer(serviceReply.GetParam(IpcAuthParam::Challenge), GetIpcAuthConstant(kind));
        if (offByOne)
            digest[0] ^= 1;
        BCommand command = MakeIpcControl(IpcControl::IPCAuth);
        command.SetParam(IpcAuthParam::Answer, digest.data(), 16);
        return command;
    }
    // A handshake taken through authentication.
    void Authenticate(IpcServiceHandshake& handshake)
    {
        // The order is fixed: the service must have sent its own challenge before an answer can be
        // checked against it. An ASSERT that fails in here leaves this helper alone, and the
        // calling test goes on with a handshake that is not authenticated.
        const auto reply = handshake.ReceiveBeforeAuthentication(Challenge(std::string(16, 'c')));
        ASSERT_EQ(reply.send.size(), 1u);
        // The client proves itself with the Client constant, while the service answers with the
        // Service one.
        ASSERT_FALSE(handshake.ReceiveBeforeAuthentication(Answer(reply.send[0], IpcAuthConstantKind::Client)).close);
        ASSERT_TRUE(handshake.IsAuthenticated());
    }
    // A complete announcement with matching version fields, so a test can change one field and
    // know what caused a refusal.
    static BCommand InitIpc(uint32_t type, uint32_t pid, uint32_t uid, bool root)
    {
        BCommand command = MakeIpcControl(IpcControl::InitIPC);
        command.SetParamU32(InitIpcParam::ProcessId, pid);
        command.SetParamU32(InitIpcParam::ProcessType, type);
        command.SetParamU8(InitIpcParam::RunsAsRoot, root ? 1 : 0);
        SetIpcVersion(command, InitIpcParam::VersionMajor, InitIpcParam::VersionMinor, InitIpcParam::VersionBuild);
        command.SetParamU32(InitIpcParam::UserId, uid);
        return command;
    }

    // GoogleTest makes a new fixture for each test, so the line counts start from zero in each.
    rdtest::LogCapture log{rdhelper::LogLevel::Error};
};

TEST_F(ServiceHandshakeTest, AnswersTheChallengeAndChecksTheAnswerToItsOwn)
{
    // 1000 is the user at the peer's end. Without a second argument the peer's process id is
    // unknown.
    IpcServiceHandshake handshake(1000);
    const std::string challenge = rdtest::FromHex("000102030405060708090a0b0c0d0e0f");
    const auto reply = handshake.ReceiveBeforeAuthentication(Challenge(challenge));
    ASSERT_EQ(reply.send.size(), 1u);
    EXPECT_FALSE(reply.close);
    EXPECT_EQ(handshake.GetAuthStatus(), IpcServiceHandshake::AuthChallengeSent);
    const BCommand& sent = reply.send[0];
    EXPECT_EQ(sent.GetType(), IpcControl::IPCAuth);
    // The same digest as in the test of IpcAuthAnswer above: the Service constant hashed behind
    // the client's bytes.
    EXPECT_EQ(sent.GetParam(IpcAuthParam::Answer),
              HandshakeBytes(rdtest::FromHex("a0c9794153878b875e4e2a08cddc991f")));
    EXPECT_EQ(sent.GetParam(IpcAuthParam::Challenge).length, 16u);

    const auto accepted = handshake.ReceiveBeforeAuthentication(Answer(sent, IpcAuthConstantKind::Client));
    EXPECT_TRUE(accepted.send.empty());
    EXPECT_FALSE(accepted.close);
    EXPECT_TRUE(handshake.IsAuthenticated());

    // Without a challenge the answer is the digest of the constant alone.
    IpcServiceHandshake bare(1000);
    EXPECT_EQ(bare.ReceiveBeforeAuthentication(Challenge("")).send.at(0).GetParam(IpcAuthParam::Answer),
              HandshakeBytes(rdtest::FromHex("ee20a5d35061fe23794ebf3e5a4cb916")));
}

TEST_F(ServiceHandshakeTest, WrongAnswersAndStrayCommandsCloseTheConnection)
{
    struct Case {
        const char* what;
        IpcAuthConstantKind constant;
        bool offByOne;
    };
    // The first case uses the right constant and then flips one bit; the second is a sound digest
    // made with the other role's constant.
    for (const Case& c : {Case{"off by one", IpcAuthConstantKind::Client, true},
                          Case{"service constant", IpcAuthConstantKind::Service, false}}) {
        // Each case needs a new handshake, because AuthFailed is final, as the stray one below
        // shows.
        IpcServiceHandshake handshake(1000);
        const auto reply = handshake.ReceiveBeforeAuthentication(Challenge(std::string(16, 'x')));
        const auto outcome = handshake.ReceiveBeforeAuthentication(Answer(reply.send[0], c.constant, c.offByOne));
        EXPECT_TRUE(outcome.close) << c.what;
        EXPECT_TRUE(outcome.send.empty()) << c.what;
        EXPECT_EQ(handshake.GetAuthStatus(), IpcServiceHandshake::AuthFailed) << c.what;
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CInterProcessNetwork::Received_IPCAuth() invalid response"), 2);

    IpcServiceHandshake stray(1000);
    // An announcement in place of the challenge: class 1 and type 1 in the log line below, and the
    // wrong command for this state.
    const auto outcome = stray.ReceiveBeforeAuthentication(InitIpc(2, 7, 1000, false));
    EXPECT_TRUE(outcome.close);
    EXPECT_EQ(stray.GetAuthStatus(), IpcServiceHandshake::AuthFailed);
    EXPECT_EQ(rdtest::CountContaining(
                  log.Lines(),
                  "CInterProcessNetwork::NewInterProcessDataAvailable expected Control_IPCAuth, received CC=1 CT=1"),
              1);
    // Once failed, a further challenge is refused too.
    EXPECT_TRUE(stray.ReceiveBeforeAuthentication(Challenge(std::string(16, 'c'))).close);
    // 3 is how the failed status appears in the log.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CInterProcessNetwork::Received_IPCAuth() invalid IPCAuthStatus 3"),
              1);
    // An InitIPC of a peer that never authenticated is no announcement.
    IpcServiceHandshake fresh(1000);
    EXPECT_TRUE(fresh.ReceiveInitIpc(InitIpc(2, 7, 1000, false)).close);
}

// The claims of Control_InitIPC against the connection's user and process from the kernel.
TEST_F(ServiceHandshakeTest, InitIpcClaimsMustBeThoseOfTheSocketsOwner)
{
    // peerUid is what the handshake is told about the connection's owner; type, pid, uid and root
    // are what the process claims about itself.
    struct Case {
        const char* what;
        uint32_t peerUid;
        uint32_t type, pid, uid;
        bool root;
        bool accepted;
    };
    // Process types are single bits: 6 is 2 and 4 together and 0 is none, so both are refused.
    // Type 1, the service, is refused for user 1000 and accepted for user 0, the one row where the
    // claim to run as root fits the owner.
    const Case cases[] = {
        {"a GUI of its own user", 1000, 2, 77, 1000, false, true},
        {"another user's process", 1000, 2, 77, 1001, false, false},
        {"root's process", 1000, 4, 77, 0, false, false},
        {"running as root", 1000, 2, 77, 1000, true, false},
        {"the service", 1000, 1, 77, 1000, false, false},
        {"several types", 1000, 6, 77, 1000, false, false},
        {"no type", 1000, 0, 77, 1000, false, false},
        {"another process", 1000, 2, 78, 1000, false, false},
        {"root as the service", 0, 1, 77, 0, true, true},
    };
    for (const Case& c : cases) {
        // 77 is the process id the handshake holds the claim against, so the row that claims 78
        // fails on it.
        IpcServiceHandshake handshake(c.peerUid, 77);
        Authenticate(handshake);
        const auto outcome = handshake.ReceiveInitIpc(InitIpc(c.type, c.pid, c.uid, c.root));
        EXPECT_EQ(outcome.accepted, c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_TRUE(outcome.send.empty()) << c.what;
            EXPECT_EQ(handshake.GetProcessType(), c.type) << c.what;
            EXPECT_EQ(handshake.GetProcessId(), c.pid) << c.what;
            // This command already carries a sender type and user of its own. StampSender must
            // overwrite both with what the handshake established; filling in just what is absent
            // would let the user c.peerUid + 1 through.
            BCommand forged(5, BCommand::ClassSessionControl);
            forged.SetParamU32(243, 1);
            forged.SetParamU32(BCommand::ParamSenderUserId, c.peerUid + 1);
            handshake.StampSender(forged);
            EXPECT_EQ(forged.GetParamU32(243).value, c.type) << c.what;
            EXPECT_EQ(forged.GetParamU32(BCommand::ParamSenderUserId).value, c.peerUid) << c.what;
            continue;
        }
        EXPECT_TRUE(outcome.close) << c.what;
        ASSERT_EQ(outcome.send.size(), 1u) << c.what;
        EXPECT_EQ(outcome.send[0].GetType(), IpcControl::DisconnectIPC) << c.what;
        EXPECT_EQ(outcome.send[0].GetParamU32(DisconnectIpcParam::Reason).value,
                  DisconnectReason::AuthentificationFailed)
            << c.what;
        // A refused claim must not be kept: the type stays 0, which is no valid type for a process
        // to announce.
        EXPECT_EQ(handshake.GetProcessType(), 0u) << c.what;
    }
    // Without a process ID from the kernel only the user is compared.
    IpcServiceHandshake unknownPid(1000);
    Authenticate(unknownPid);
    // Type 4 passes here, so the row with type 4 above was refused for its claimed user 0 and not
    // for its type.
    EXPECT_TRUE(unknownPid.ReceiveInitIpc(InitIpc(4, 5, 1000, false)).accepted);
}

// A refused process is told why and then closed: it cannot stay and be sent to or heard.
TEST_F(ServiceHandshakeTest, VersionsAreComparedAsWholeTextsAndARefusalCloses)
{
    IpcServiceHandshake refused(1000);
    Authenticate(refused);
    // Starts from a matching announcement and changes the build text from 43320 to 43321, so a
    // single digit leads to the refusal.
    BCommand newer = InitIpc(2, 7, 1000, false);
    newer.SetParamString(InitIpcParam::VersionBuild, L"43321");
    auto outcome = refused.ReceiveInitIpc(newer);
    EXPECT_FALSE(outcome.accepted);
    EXPECT_TRUE(outcome.close);
    // The refusal takes an authenticated handshake back to AuthFailed, the same end state as after
    // a wrong answer.
    EXPECT_EQ(refused.GetAuthStatus(), IpcServiceHandshake::AuthFailed);
    ASSERT_EQ(outcome.send.size(), 1u);
    const BCommand& refusal = outcome.send[0];
    EXPECT_EQ(refusal.GetParamU32(DisconnectIpcParam::Reason).value, DisconnectReason::IncompatibleVersion);
    EXPECT_EQ(Text(refusal, DisconnectIpcParam::ReasonName), L"IncompatibleVersion");
    // These are the service's own version texts, with 43320 and not the 43321 it received, so the
    // refused process can see what was expected.
    EXPECT_EQ(Text(refusal, DisconnectIpcParam::VersionMajor), L"10");
    EXPECT_EQ(Text(refusal, DisconnectIpcParam::VersionMinor), L"0");
    EXPECT_EQ(Text(refusal, DisconnectIpcParam::VersionBuild), L"43320");
    EXPECT_EQ(refusal.GetParamU32(DisconnectIpcParam::IpcVersion).value, 2u);

    // An external-API process shows its IPC version instead.
    IpcServiceHandshake tooNew(1000);
    Authenticate(tooNew);
    // Type 16 is judged by its IPC version: 3 is above the service's 2 and is refused as too new,
    // although the version texts match.
    BCommand external = InitIpc(16, 7, 1000, false);
    external.SetParamU32(InitIpcParam::IpcVersion, 3);
    outcome = tooNew.ReceiveInitIpc(external);
    EXPECT_TRUE(outcome.close);
    ASSERT_EQ(outcome.send.size(), 1u);
    EXPECT_EQ(outcome.send[0].GetParamU32(DisconnectIpcParam::Reason).value, DisconnectReason::ExternalAPITooNew);

    IpcServiceHandshake current(1000);
    Authenticate(current);
    // Built by hand because InitIpc would add the version texts. With type 16 and IPC version 2
    // they may be missing, and so may the root flag.
    BCommand versionTwo(IpcControl::InitIPC, BCommand::ClassIpcControl);
    versionTwo.SetParamU32(InitIpcParam::ProcessId, 7);
    versionTwo.SetParamU32(InitIpcParam::ProcessType, 16);
    versionTwo.SetParamU32(InitIpcParam::UserId, 1000);
    versionTwo.SetParamU32(InitIpcParam::IpcVersion, 2);
    outcome = current.ReceiveInitIpc(versionTwo);
    EXPECT_TRUE(outcome.accepted);
    EXPECT_FALSE(outcome.close);
}

// The constants are machine settings with the shipped defaults; no other process and no user
// settings can change them.
TEST(IpcAuthConstantsTest, ComeFromTheMachineSettings)
{
    using rdhelper::Settings;
    rdtest::LogCapture log(rdhelper::LogLevel::Error);
    const IpcAuthConstant shipped = GetBuiltInIpcAuthConstant(IpcAuthConstantKind::Client);
    // The constant in force is shared by the whole process. The destructor puts the shipped one
    // back even when the test ends early; otherwise handshake tests that run later would work with
    // the replacement.
    struct Restore {
        IpcAuthConstant value;
        ~Restore()
        {
            rdhelper::ByteArrayTuple bytes = rdhelper::ByteArrayTuple::Allocate(16);
            std::copy(value.begin(), value.end(), bytes.data.get());
            SetIpcAuthConstant(IpcAuthConstantKind::Client, bytes);
        }
    } restore{shipped};
    // Declared after restore and therefore released first, so the constant is put back last.
    auto machine = std::make_shared<Settings>(rdhelper::MachineDomainFlags,
                                              std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>{});
    auto user = std::make_shared<Settings>(rdhelper::UserDomainFlags,
                                           std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>{});
    // The user domain lacks the property entirely, so there is no user value that could take the
    // place of the machine's.
    EXPECT_FALSE(user->HasProperty(Settings::kIPCAuthClientConstant));
    // Untouched machine settings already report the shipped bytes. Both sides are copied into
    // vectors because their container types differ.
    const rdhelper::ByteArrayTuple stored = machine->GetByteArray(Settings::kIPCAuthClientConstant);
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.end()), std::vector<uint8_t>(shipped.begin(), shipped.end()));

    const std::string replacement(16, '\x42');
    // Setting the property is enough to change what GetIpcAuthConstant returns; no further call is
    // needed.
    machine->SetProperty(Settings::kIPCAuthClientConstant, HandshakeBytes(replacement), true, rdhelper::ChangedByLogic);
    EXPECT_EQ(GetIpcAuthConstant(IpcAuthConstantKind::Client), IpcAuthConstant{[] {
                  IpcAuthConstant c;
                  c.fill(0x42);
                  return c;
              }()});
    // Fifteen bytes of 0x01 are one too few. The constant must stay at the 0x42 set above, so byte
    // 0 tells whether the short value was taken.
    machine->SetProperty(Settings::kIPCAuthClientConstant, HandshakeBytes(std::string(15, '\x01')), true,
                         rdhelper::ChangedByLogic);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SetIpcAuthConstant: not 16 bytes; kept the current constant"), 1);
    EXPECT_EQ(GetIpcAuthConstant(IpcAuthConstantKind::Client)[0], 0x42);

    // A settings command as another process would send it. Its value has the valid length of 16
    // bytes, so the refusal must come from where the command came from and not from its size.
    BCommand fromOtherProcess(3, BCommand::ClassIpcControl);
    fromOtherProcess.SetParamString(Settings::ParamKey, Settings::kIPCAuthServiceConstant);
    fromOtherProcess.AddParamAny(Settings::ParamValue, HandshakeBytes(replacement), Settings::ParamValueType);
    machine->ApplySettingsCommand(fromOtherProcess);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "'IPCAuthServiceConstant' is not taken from other processes"), 1);
    // The Service constant is expected to stay built-in throughout this test, which is why restore
    // covers just the Client one.
    EXPECT_EQ(GetIpcAuthConstant(IpcAuthConstantKind::Service),
              GetBuiltInIpcAuthConstant(IpcAuthConstantKind::Service));
}

} // namespace
