#include "transport/CProcessCommandHandlerMasterConnect.h"

#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "core/MasterResponse.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MasterTestSetup.h"
#include "transport/MasterEncryption.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using rdasiolib::CProcessCommandHandlerMasterConnect;
using rdhelper::MasterCommand;
using rdhelper::MasterResponse;
using rdtest::FakeMaster;
using Connection = rdasiolib::ConnectionTables;

struct Parsed {
    int32_t code;
    std::string text;
    std::string binary;
    bool operator==(const Parsed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Parsed& parsed)
{
    return out << parsed.code << " '" << parsed.text << "' '" << parsed.binary << "'";
}

Parsed Of(const MasterResponse& response)
{
    return {response.code, rdhelper::WStringToUtf8(response.text),
            std::string(reinterpret_cast<const char*>(response.data.get()), response.dataLength)};
}

Parsed Parse(const std::string& answer)
{
    return Of(CProcessCommandHandlerMasterConnect::ParseAnswer(reinterpret_cast<const uint8_t*>(answer.data()),
                                                               static_cast<uint32_t>(answer.size())));
}

TEST(MasterAnswer, CodeTextAndBinaryTail)
{
    EXPECT_EQ(Parse("0@OK"), (Parsed{0, "OK", ""}));
    EXPECT_EQ(Parse("7@"), (Parsed{7, "", ""}));
    EXPECT_EQ(Parse("-3@a@b"), (Parsed{-3, "a@b", ""}));
    EXPECT_EQ(Parse("+5@x_y"), (Parsed{5, "x_y", ""}));
    EXPECT_EQ(Parse("2147483647@"), (Parsed{2147483647, "", ""}));
    EXPECT_EQ(Parse("-2147483648@"), (Parsed{-2147483648, "", ""}));
    EXPECT_EQ(Parse("0@text&Binary=\x01\x02"), (Parsed{0, "text", "\x01\x02"}));
    EXPECT_EQ(Parse("0@t&Binary=ab&Binary=cd"), (Parsed{0, "t&Binary=ab", "cd"}));
    EXPECT_EQ(Parse("0@&Binary="), (Parsed{0, "", ""}));
    for (const char* unusable : {"no at sign", "x1@OK", "@OK", "+@OK", "1 @OK", "2147483648@OK", "", "1.5@"})
        EXPECT_EQ(Parse(unusable), (Parsed{100, "", ""})) << unusable;
}

TEST(MasterAnswer, SealedRoomComesFromTheBlockCount)
{
    using H = CProcessCommandHandlerMasterConnect;
    EXPECT_EQ(H::SealedCapacity(1), 8u + 128 + 128);
    EXPECT_EQ(H::SealedCapacity(117), 8u + 128 + 128);
    EXPECT_EQ(H::SealedCapacity(118), 8u + 256 + 128);
    // A fixed 512 bytes beyond the payload would be too little here.
    EXPECT_EQ(H::SealedCapacity(2692), 8u + 24 * 128 + 128);
}

TEST(MasterAnswer, SecretValuesAreMaskedInLogText)
{
    using H = CProcessCommandHandlerMasterConnect;
    EXPECT_EQ(H::MaskSecrets(L"f=Login&isdemomachine=4711&id=5"), L"f=Login&isdemomachine=***&id=5");
    EXPECT_EQ(H::MaskSecrets(L"proxypassword=a=b&salt=s&sa_sessionsecret=x&publickey=k&v=1"),
              L"proxypassword=***&salt=***&sa_sessionsecret=***&publickey=***&v=1");
    EXPECT_EQ(H::MaskSecrets(L"OK_2_x"), L"OK_2_x");
    EXPECT_EQ(H::MaskSecrets(L""), L"");
}

class MasterConnectTest : public ::testing::Test {
protected:
    MasterConnectTest() { world.SetClientID(123456789); }

    // Starts one request and waits for its first answer.
    MasterResponse Request(MasterCommand command, bool encrypt = false,
                           Connection::ConnectionProtocol protocol = Connection::Tcp)
    {
        CProcessCommandHandlerMasterConnect::CreateMasterConnect(answers.Callback(), command, protocol, std::nullopt,
                                                                 encrypt);
        EXPECT_TRUE(answers.WaitForFirst());
        return answers.Count() ? answers.First() : MasterResponse();
    }
    std::string Sent(uint16_t type, std::size_t index = 0)
    {
        const auto sent = world.master.Router().CommandsOf(type);
        return index < sent.size() ? sent[index].payload : std::string();
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
    rdtest::MasterTestSetup world;
    rdtest::Answers<MasterResponse> answers;
};

MasterCommand Probe()
{
    MasterCommand command;
    command.SetParameter(L"F", L"Probe");
    command.SetParameter(L"ClientID", L"a&b=c");
    command.SetParameter(L"ID", L"42");
    return command;
}

TEST_F(MasterConnectTest, PlainRequestTextAndAnswer)
{
    const MasterResponse response = Request(Probe());
    EXPECT_EQ(Of(response), (Parsed{0, "OK", ""}));
    // Lower-cased keys in order, "&" in a value replaced, "=" kept, the request's own ID kept and
    // the handler's other parameters added; no binary marker.
    EXPECT_EQ(Sent(rdhelper::CMD_MASTERCOMMAND),
              "clientid=a_b=c&f=Probe&ic=55667788&id=42&mid=0xa1b2c3d4e5f6_SERIAL42_MacVersion&midv=0&v=15.1.2 F");
    EXPECT_TRUE(world.LinkEnded());
    EXPECT_EQ(answers.Count(), 1u);
    EXPECT_EQ(Logged("Received MasterCommand OK"), 1);
}

TEST_F(MasterConnectTest, BinaryDataFollowsTheMarker)
{
    MasterCommand command;
    command.SetParameter(L"F", L"Key");
    const std::string bytes("\x00\xff&Binary=", 10);
    command.payloadLength = static_cast<uint32_t>(bytes.size());
    command.payload.reset(new uint8_t[bytes.size()]);
    std::memcpy(command.payload.get(), bytes.data(), bytes.size());
    world.master.SetAnswer("0@KEY&Binary=\x05\x06");

    EXPECT_EQ(Of(Request(std::move(command))), (Parsed{0, "KEY", "\x05\x06"}));
    EXPECT_EQ(Sent(rdhelper::CMD_MASTERCOMMAND),
              "f=Key&ic=55667788&id=123456789&mid=0xa1b2c3d4e5f6_SERIAL42_MacVersion&midv=0&v=15.1.2 F&Binary=" + bytes);
}

TEST_F(MasterConnectTest, SealedRequestAndAnswer)
{
    const MasterResponse response = Request(Probe(), true);
    EXPECT_EQ(Of(response), (Parsed{0, "OK", ""}));
    EXPECT_TRUE(Sent(rdhelper::CMD_MASTERCOMMAND).empty());
    const std::string sealed = Sent(rdhelper::CMD_MASTERCOMMAND_ENCRYPTED);
    ASSERT_GE(sealed.size(), 8u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(sealed.data());
    const uint32_t n = rdhelper::ReadLittleEndian<uint32_t>(bytes);
    EXPECT_EQ(n, 128u); // 96 plain bytes: one block
    EXPECT_EQ(rdhelper::ReadLittleEndian<uint32_t>(bytes + 4 + n), 128u);
    EXPECT_EQ(sealed.size(), 4u + n + 4 + 128);

    const auto requests = world.master.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].encrypted);
    EXPECT_TRUE(requests[0].signatureValid);
    EXPECT_EQ(requests[0].text,
              "clientid=a_b=c&f=Probe&ic=55667788&id=42&mid=0xa1b2c3d4e5f6_SERIAL42_MacVersion&midv=0&v=15.1.2 F");
    EXPECT_TRUE(world.LinkEnded());
    EXPECT_EQ(answers.Count(), 1u);
}

TEST_F(MasterConnectTest, LongSealedRequestFitsItsBuffer)
{
    MasterCommand command;
    // With the handler's parameters the plain payload is 2692 bytes long.
    const std::string filler(2692 - 87, 'x');
    command.SetParameter(L"Data", rdhelper::Utf8ToWString(filler));
    EXPECT_EQ(Request(command, true).code, 0);
    const auto requests = world.master.Requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].text.size(), 2692u);
    EXPECT_EQ(requests[0].Param("data"), filler);
    EXPECT_TRUE(requests[0].signatureValid);
}

TEST_F(MasterConnectTest, SecretsStayOutOfTheLog)
{
    MasterCommand command;
    command.SetParameter(L"IsDemoMachine", L"4711");
    command.SetParameter(L"SA_SessionSecret", L"hush");
    world.master.SetAnswer("0@OK_SA_SessionSecret=seen");
    Request(command);
    EXPECT_EQ(world.master.Requests().at(0).Param("isdemomachine"), "4711");
    EXPECT_EQ(Logged("isdemomachine=***"), 1);
    EXPECT_EQ(Logged("4711"), 0);
    EXPECT_EQ(Logged("hush"), 0);
}

TEST_F(MasterConnectTest, AMachineIdentifierWithoutTextForItsVersionFallsBackToVersionZero)
{
    world.mid->SetMIDVersion(-1);
    EXPECT_EQ(Request(Probe()).code, 0);
    const auto requests = world.master.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Param("midv"), "0");
    EXPECT_EQ(requests[0].Param("mid"), "0xa1b2c3d4e5f6_SERIAL42_MacVersion");
}

// Each way a request can fail gives its one code, once.
TEST_F(MasterConnectTest, FailuresGiveOneLocalCodeEach)
{
    struct Case {
        const char* name;
        FakeMaster::Fault fault;
        std::optional<std::string> answer;
        bool encrypt;
        int32_t code;
        const char* logged;
    };
    const Case cases[] = {
        {"link ends", FakeMaster::Fault::Close, {}, false, 10, nullptr},
        {"bad signature", FakeMaster::Fault::BadSignature, {}, true, 99, "DecryptAndVerifySign() failed!"},
        {"plain answer to a sealed request", FakeMaster::Fault::PlainAnswer, {}, true, 99, "plain answer"},
        {"no @", FakeMaster::Fault::NoAt, {}, false, 100, "Wrong MasterResponse"},
        {"no number", FakeMaster::Fault::NotANumber, {}, true, 100, "Wrong MasterResponse"},
        {"master's own code", FakeMaster::Fault::None, "7@", false, 7, "Wrong MasterResponse"},
    };
    std::size_t link = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdtest::Answers<MasterResponse> one;
        world.master.SetFault(c.fault);
        world.master.SetAnswer(c.answer);
        CProcessCommandHandlerMasterConnect::CreateMasterConnect(one.Callback(), Probe(), Connection::Tcp,
                                                                 std::nullopt, c.encrypt);
        ASSERT_TRUE(one.WaitForFirst());
        EXPECT_EQ(Of(one.First()), (Parsed{c.code, "", ""}));
        EXPECT_TRUE(world.LinkEnded(link++));
        EXPECT_EQ(one.Count(), 1u);
        if (c.logged) {
            EXPECT_GE(Logged(c.logged), 1);
        }
    }
}

TEST_F(MasterConnectTest, NoAnswerWithinFiveSecondsGivesCode14Once)
{
    world.master.SetFault(FakeMaster::Fault::Silent);
    CProcessCommandHandlerMasterConnect::CreateMasterConnect(answers.Callback(), Probe(), Connection::Tcp,
                                                             std::nullopt, false);
    ASSERT_TRUE(world.master.WaitForRequests(1));
    // The answer timer is armed right after sending.
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    world.Pass(4999);
    EXPECT_EQ(answers.Count(), 0u);
    world.Pass(1);
    ASSERT_TRUE(answers.WaitForFirst());
    EXPECT_EQ(answers.First().code, 14);
    EXPECT_TRUE(world.LinkEnded());
    EXPECT_EQ(answers.Count(), 1u);
    EXPECT_EQ(Logged("MasterCommand timed out"), 1);
}

TEST_F(MasterConnectTest, WithoutMasterKeysASealedRequestIsNotSent)
{
    rdasiolib::SetMasterEncryption(nullptr);
    EXPECT_EQ(Request(Probe(), true).code, 99);
    EXPECT_TRUE(world.LinkEnded());
    EXPECT_EQ(answers.Count(), 1u);
    EXPECT_TRUE(world.master.Requests().empty());
    EXPECT_EQ(Logged("EncryptAndSign() failed!"), 1);
}

TEST_F(MasterConnectTest, UnreachableMasterGivesCode10AndHttpFastUsesHttpPort80)
{
    world.settings->SetProperty(CProcessCommandHandlerMasterConnect::kMasterPort, int32_t(0), false,
                                rdhelper::ChangedByLogic);
    // Nothing of ours listens on port 80 of the loopback address in the tests.
    EXPECT_EQ(Request(Probe(), false, Connection::HttpFast).code, 10);
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(answers.Count(), 1u);
    EXPECT_EQ(Logged("CreateMasterConnect(): 127.0.0.1:80, Connection"), 1);
}

} // namespace
