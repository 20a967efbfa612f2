// The fake account server's sign-in side, driven over a fake router by a client the test plays:
// the SRP steps against the stored verifier and against a login token, the two-factor and legacy
// steps, refused attempts and the lock, the operations on a signed-in session, and the commands
// the server sends of its own accord: presence to the contacts of an account that signs in or
// out, the book's pushes, and join requests and answers relayed in the packet that names the
// sending account.
#include "core/BCommand.h"
#include "core/InstantSupportData.h"
#include "core/TextConversion.h"
#include "core/CCommand.h"
#include "core/SplitCommandReceiver.h"
#include "core/ToCCommands.h"
#include "crypto/CEncryption.h"
#include "crypto/SRP.h"
#include "crypto/LegacyMeetingPassword.h"
#include "crypto/SessionKey.h"
#include "support/FakeAccountServer.h"
#include "support/FakeRouter.h"
#include "support/FakeMasterProcess.h"
#include "support/FakeRouterPeer.h"
#include "support/FakeRouterProcess.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"
#include "ui/meetings/CListMeetingParser.h"
#include "ui/meetings/CScheduledMeeting.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdtest::FakeAccountServer;

constexpr uint32_t kClientId = 300000777;
constexpr uint32_t kContactClientId = 300000888;
constexpr uint32_t kAccountId = 4242;
// Jo's contact and its buddy in Jo's list; a computer of Jo's list.
constexpr uint32_t kContactAccountId = 4545;
constexpr uint32_t kContactBuddyId = 20;
constexpr uint32_t kComputerBuddyId = 30;
constexpr uint32_t kTwoFactorAccountId = 4343;
constexpr uint32_t kLegacyAccountId = 4444;
constexpr uint32_t kCode = 918273;
const std::wstring kPassword = L"correct horse";

std::vector<uint8_t> BufferBytes(const rdhelper::ByteBuffer& buffer)
{
    return buffer.IsEmpty() ? std::vector<uint8_t>()
                            : std::vector<uint8_t>(buffer.GetData().get(), buffer.GetData().get() + buffer.GetLength());
}

std::vector<uint8_t> Param(const BCommand& command, uint8_t id)
{
    return BufferBytes(command.GetParamByteBuffer(id));
}

void Put(BCommand& command, uint8_t id, const std::vector<uint8_t>& bytes)
{
    command.SetParam(id, bytes.data(), int32_t(bytes.size()));
}

constexpr uint32_t kFloodChats = 40;

// A member-list change from a sender who is no member, then one command broken each way, then a
// flood of new chats.
std::vector<FakeAccountServer::ChatPush> ForgedChats()
{
    using Chat = FakeAccountServer::ChatPush;
    using Fault = FakeAccountServer::ChatFault;
    Chat forged;
    forged.kind = 4;
    forged.chatId = 12;
    forged.senderAccountId = 999;
    forged.senderName = L"Mallory";
    forged.members = {{5, 6, L"Al"}};
    Chat noId;
    noId.fault = Fault::NoChatId;
    Chat unequal;
    unequal.chatId = 13;
    unequal.fault = Fault::UnequalLists;
    Chat badList;
    badList.chatId = 14;
    badList.members = {{5, 6, L"Al"}};
    badList.fault = Fault::BadMemberList;
    Chat flood;
    flood.chatId = 1000;
    flood.senderAccountId = kAccountId;
    flood.text = L"spam";
    flood.count = kFloodChats;
    return {forged, noId, unequal, badList, flood};
}

constexpr const wchar_t* kAdaLegacyPassword = L"ada-legacy";

std::vector<FakeAccountServer::Account> Book()
{
    FakeAccountServer::Account plain;
    plain.id = kAccountId;
    plain.name = L"jo@example.test";
    plain.flags = 1;
    plain.wrappedAccountKey = {1, 2, 3, 4};
    plain.displayName = L"Jo";
    plain.email = L"jo@mail.example.test";
    FakeAccountServer::SetPassword(plain, kPassword);
    rdgui::tGroupRecord group;
    group.groupId = 77;
    group.name = L"Friends";
    plain.groups.push_back(group);
    rdgui::tBuddyRecord contact;
    contact.BuddyId = kContactBuddyId;
    contact.GroupId = 77;
    contact.AccountId = kContactAccountId;
    contact.BuddyAlias = L"Ada";
    plain.buddies.push_back(contact);
    rdgui::tBuddyRecord computer;
    computer.BuddyId = kComputerBuddyId;
    computer.GroupId = 77;
    computer.HalvornId = 300000555;
    computer.BuddyAlias = L"Printer";
    plain.buddies.push_back(computer);
    using Push = FakeAccountServer::Push;
    const auto push = [&](uint8_t type, const std::function<void(Push&)>& fill) {
        Push p;
        p.type = type;
        fill(p);
        plain.pushes.push_back(p);
    };
    push(9, [](Push& p) { p.buddyId = kComputerBuddyId, p.state = FakeAccountServer::kStateComputerOnline; });
    push(9, [](Push& p) {
        p.buddyId = kContactBuddyId, p.accountId = kContactAccountId, p.halvornId = 300000999, p.sessionId = 5,
        p.state = FakeAccountServer::kStateMachineOnline;
    });
    push(10, [](Push& p) { p.name = L"Added", p.key = {5, 6}; });
    push(12, [](Push& p) { p.groupId = 77, p.name = L"Renamed"; });
    push(93, [](Push& p) { p.groupId = 77, p.key = {7, 8}; });
    push(31, [](Push& p) { p.messageType = 10, p.name = L"Ada", p.text = L"hello", p.halvornId = 300000999; });
    push(85, [](Push& p) { p.groupId = 3, p.entries = {{1, 10, L"one", true}, {2, 20, L"two", false}}; });
    push(120, [](Push& p) { p.groupId = 4, p.entries = {{9, 90, L"nine", false}}; });
    push(FakeAccountServer::kTypeNothing, [](Push&) {});
    push(FakeAccountServer::kTypeSessionEnded, [](Push&) {});
    // Renaming the group to "Family" is refused once.
    plain.refusals.push_back({12, 7, L"Not now", L"Family", 0, 1});

    FakeAccountServer::Account twoFactor;
    twoFactor.id = kTwoFactorAccountId;
    twoFactor.name = L"two@example.test";
    twoFactor.tfaCode = kCode;
    FakeAccountServer::SetPassword(twoFactor, kPassword);

    FakeAccountServer::Account legacy;
    legacy.id = kLegacyAccountId;
    legacy.name = L"old@example.test";
    legacy.legacyDigest = FakeAccountServer::LegacyDigest(kPassword);

    FakeAccountServer::Account contactAccount;
    contactAccount.id = kContactAccountId;
    contactAccount.name = L"ada@example.test";
    FakeAccountServer::SetPassword(contactAccount, kPassword);
    // Ada's first chat command is refused; her pushes are the chat commands a test forges.
    contactAccount.refusals.push_back({FakeAccountServer::kTypeChat, 7, L"Not now", L"", 0, 1});
    // She has a scheduled meeting; her first new one is refused.
    contactAccount.legacyPassword = kAdaLegacyPassword;
    contactAccount.meetings.push_back({5001, L"{B1}", L"Weekly", L"20300601T090000", L"20300601T100000", L"meet-pw"});
    contactAccount.refusals.push_back({FakeAccountServer::kTypeAddMeeting, 23, L"", L"", 0, 1});
    for (const FakeAccountServer::ChatPush& chat : ForgedChats()) {
        FakeAccountServer::Push p;
        p.type = FakeAccountServer::kTypeMessage;
        p.chat = chat;
        contactAccount.pushes.push_back(p);
    }
    return {plain, twoFactor, legacy, contactAccount};
}

// A client of the router that sends account requests as the network process does (sign-in steps
// RSA-encrypted for the master, delivering the session key the other requests are encrypted with)
// and reads what the account server sends back.
class Client {
public:
    explicit Client(uint16_t port, uint32_t id = kClientId) : m_Peer(port, id), m_Id(id)
    {
        m_Peer.Send(rdhelper::CCommand(rdhelper::CMD_KEEPALIVEBEEP));
        m_Rsa.LoadMasterKeys(true);
    }

    // Sends the request and waits for nothing; its number.
    uint32_t Send(BCommand request)
    {
        const uint32_t number = m_Number++;
        request.SetParamU32(BCommand::ParamRequestId, number);
        request.SetParamU32(rdhelper::ParamSplitEncryption, request.GetType() == FakeAccountServer::kTypeLogin ? 3 : 2);
        for (const rdhelper::CCommand& piece :
             rdhelper::ToCCommands(request, rdhelper::CommandRoutingPrefix::For(m_Id), &m_Rsa, m_Key))
            m_Peer.Send(piece);
        return number;
    }

    // The request's answer (type 1 with its number); commands before it are kept for Next.
    std::optional<BCommand> Ask(BCommand request)
    {
        const uint32_t number = Send(std::move(request));
        while (std::optional<BCommand> command = Receive()) {
            if (command->GetType() == FakeAccountServer::kTypeAnswer &&
                command->GetParamU32(FakeAccountServer::kParamAnsweredRequest).value == number)
                return command;
            m_Held.push_back(*command);
        }
        return std::nullopt;
    }

    std::optional<BCommand> Next()
    {
        if (!m_Held.empty()) {
            BCommand command = m_Held.front();
            m_Held.erase(m_Held.begin());
            return command;
        }
        return Receive();
    }

private:
    std::optional<BCommand> Receive()
    {
        while (std::optional<rdhelper::CCommand> piece = m_Peer.Next(rdhelper::CMD_BUDDY)) {
            BCommand record;
            if (m_Receiver.Receive(piece->GetType(), piece->GetData(), piece->GetLength(), record) ==
                rdhelper::SplitCommandReceiver::Outcome::Complete)
                return record;
        }
        return std::nullopt;
    }

    rdtest::FakeRouterPeer m_Peer;
    uint32_t m_Id;
    rdhelper::CEncryption m_Rsa;
    const rdhelper::SessionKeyPtr m_Key = rdhelper::CreateSessionKey();
    rdhelper::SplitCommandReceiver m_Receiver;
    std::vector<BCommand> m_Held;
    uint32_t m_Number = 1;
};

BCommand LoginRequest(uint8_t step)
{
    BCommand request(FakeAccountServer::kTypeLogin, BCommand::ClassAccount);
    request.SetParamU8(FakeAccountServer::kParamStep, step);
    request.SetParamU32(16, kClientId);
    return request;
}

BCommand AccountRequest(uint8_t type, uint32_t sessionId, const std::vector<uint8_t>& token,
                        uint32_t accountId = kAccountId)
{
    BCommand request(type, BCommand::ClassAccount);
    request.SetParamU32(6, accountId);
    request.SetParamU32(22, sessionId);
    if (!token.empty())
        Put(request, 93, token);
    return request;
}

struct SignIn {
    // The last answer: the login response, a two-factor request or a refusal.
    BCommand answer;
    uint32_t sessionId = 0;
    std::vector<uint8_t> key;
};

// Steps 1 and 2 of an SRP sign-in with that secret (a token's string when tokenId is not 0).
SignIn SignInBySrp(Client& client, const std::wstring& name, const std::wstring& secret, uint32_t tokenId = 0)
{
    rdencrypt::SRP srp(secret, {});
    BCommand first = LoginRequest(1);
    first.SetParamString(4, name);
    if (tokenId != 0)
        first.SetParamU32(100, tokenId);
    first.SetParamByteBuffer(200, srp.CreateClientData(), true);
    SignIn result;
    std::optional<BCommand> challenge = client.Ask(first);
    if (!challenge)
        return result;
    result.answer = *challenge;
    if (challenge->GetParamU8(FakeAccountServer::kParamStep).value != FakeAccountServer::kStepChallenge)
        return result;
    rdhelper::ByteBuffer key;
    EXPECT_TRUE(srp.FinishLogin(challenge->GetParamByteBuffer(200), challenge->GetParamByteBuffer(97),
                                std::to_wstring(challenge->GetParamU32(6).value), key));
    result.sessionId = challenge->GetParamU32(22).value;
    result.key = BufferBytes(key);
    BCommand second = LoginRequest(2);
    second.SetParamU32(22, result.sessionId);
    second.SetParamU32(39, 3);
    if (tokenId != 0)
        second.SetParamU32(100, tokenId);
    Put(second, 93, result.key);
    if (std::optional<BCommand> answer = client.Ask(second))
        result.answer = *answer;
    return result;
}

uint8_t StepOf(const BCommand& answer) { return answer.GetParamU8(FakeAccountServer::kParamStep).value; }
uint32_t MessageOf(const BCommand& answer) { return answer.GetParamU32(FakeAccountServer::kParamMessage).value; }

class FakeAccountServerTest : public ::testing::Test {
protected:
    FakeAccountServerTest()
    {
        m_Router.HandBuddyCommandsTo(rdtest::FakeRouter::kAccountServerId);
        m_Server = std::make_unique<FakeAccountServer>(Book(), m_Router.Port(), true);
        EXPECT_TRUE(m_Router.WaitForClient(rdtest::FakeRouter::kAccountServerId));
        m_Server->Observe([this](const BCommand&, const std::string& outcome) {
            std::lock_guard held(m_OutcomeLock);
            m_Outcomes.push_back(outcome);
        });
    }

    std::vector<std::string> Outcomes()
    {
        std::lock_guard held(m_OutcomeLock);
        return m_Outcomes;
    }

    // Before the server: its thread may still tell an outcome while the server goes.
    std::mutex m_OutcomeLock;
    std::vector<std::string> m_Outcomes;
    rdtest::FakeRouter m_Router;
    std::unique_ptr<FakeAccountServer> m_Server;
    Client m_Client{m_Router.Port()};
};

TEST_F(FakeAccountServerTest, PasswordSignInMakesTheSessionItsRequestsAreStampedWith)
{
    const SignIn signIn = SignInBySrp(m_Client, L"jo@example.test", kPassword);
    ASSERT_EQ(StepOf(signIn.answer), FakeAccountServer::kStepAuthenticated);
    const BCommand& response = signIn.answer;
    EXPECT_EQ(response.GetParamU32(FakeAccountServer::kParamError).value, 0u);
    EXPECT_EQ(response.GetParamU32(22).value, signIn.sessionId);
    EXPECT_EQ(response.GetParamU32(6).value, kAccountId);
    EXPECT_EQ(response.GetParamString(4).value, L"jo@example.test");
    EXPECT_EQ(response.GetParamString(33).value, L"Jo");
    EXPECT_EQ(response.GetParamString(23).value, L"jo@mail.example.test");
    EXPECT_EQ(response.GetParamU32(202).value, 1u);
    EXPECT_EQ(Param(response, 90), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(Param(response, 15), FakeAccountServer::ListData(Book()[0]));
    EXPECT_EQ(m_Server->SessionCount(kAccountId), 1u);

    // The sign-in's session and key are the account session; other bytes are none.
    const std::optional<BCommand> list = m_Client.Ask(AccountRequest(18, signIn.sessionId, signIn.key));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->GetParamU32(FakeAccountServer::kParamError).value, 0u);
    std::vector<uint8_t> other = signIn.key;
    other.back() ^= 1;
    const std::optional<BCommand> refused = m_Client.Ask(AccountRequest(18, signIn.sessionId, other));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetParamU32(FakeAccountServer::kParamError).value, FakeAccountServer::kErrorNoSession);

    const std::vector<std::string> outcomes = Outcomes();
    ASSERT_GE(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0], "login 1 challenge");
    EXPECT_EQ(outcomes[1], "login 2 authenticated");
}

TEST_F(FakeAccountServerTest, AnUpgradesRequestsMoveTheListIntoTheAccount)
{
    const SignIn signIn = SignInBySrp(m_Client, L"jo@example.test", kPassword);
    ASSERT_EQ(StepOf(signIn.answer), FakeAccountServer::kStepAuthenticated);
    const auto ask = [&](uint8_t type, const std::function<void(BCommand&)>& fill) {
        BCommand request = AccountRequest(type, signIn.sessionId, signIn.key);
        fill(request);
        const std::optional<BCommand> answer = m_Client.Ask(request);
        ASSERT_TRUE(answer) << int(type);
        EXPECT_EQ(answer->GetParamU32(FakeAccountServer::kParamError).value, 0u) << int(type);
    };
    ask(102, [](BCommand& r) {
        Put(r, 90, {9, 9});
        Put(r, 97, {1, 1});
        Put(r, 99, {2, 2});
    });
    ask(104, [](BCommand& r) {
        r.SetParamU32(17, 77);
        Put(r, 89, {7, 7});
    });
    ask(103, [](BCommand& r) {
        r.SetParamU32(18, kContactBuddyId);
        Put(r, 35, {3, 5});
        Put(r, 36, {3, 6});
    });
    ask(105, [](BCommand&) {});
    const std::optional<FakeAccountServer::Account> now = m_Server->AccountNow(kAccountId);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->wrappedAccountKey, (std::vector<uint8_t>{9, 9}));
    EXPECT_EQ(now->srpSalt, (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(now->srpVerifier, (std::vector<uint8_t>{2, 2}));
    ASSERT_EQ(now->groups.size(), 1u);
    EXPECT_EQ(now->groups[0].groupKey.length, 2u);
    EXPECT_TRUE(now->buddies[0].EncryptedWithGroupKey);
    EXPECT_EQ(now->buddies[0].Password.length, 2u);
    EXPECT_EQ(now->buddies[0].Note.length, 2u);
    EXPECT_FALSE(now->buddies[1].EncryptedWithGroupKey) << "a contact not named keeps its fields";
    EXPECT_EQ(now->flags, 1u);
}

TEST_F(FakeAccountServerTest, LoginTokenSignsInLaterAndLogoutDeletesItOnRequest)
{
    const SignIn signIn = SignInBySrp(m_Client, L"jo@example.test", kPassword);
    ASSERT_EQ(StepOf(signIn.answer), FakeAccountServer::kStepAuthenticated);

    // The client's token request as the account makes it: the verifier of the token string.
    const std::wstring token = rdencrypt::SRP::CreateRandomString(96);
    const rdhelper::ByteBuffer salt = rdencrypt::SRP::CreateSalt();
    BCommand create = AccountRequest(97, signIn.sessionId, signIn.key);
    create.SetParamByteBuffer(97, salt, true);
    create.SetParamByteBuffer(99, rdencrypt::SRP::CreatePasswordVerifier(salt, std::to_wstring(kAccountId), token),
                              true);
    create.SetParamString(101, L"tokensecret12345");
    Put(create, 90, {9, 9});
    const std::optional<BCommand> created = m_Client.Ask(create);
    ASSERT_TRUE(created);
    const uint32_t tokenId = created->GetParamU32(100).value;
    ASSERT_NE(tokenId, 0u);

    // The token is the secret; the password is no longer asked for.
    const SignIn byToken = SignInBySrp(m_Client, L"jo@example.test", token, tokenId);
    ASSERT_EQ(StepOf(byToken.answer), FakeAccountServer::kStepAuthenticated);
    EXPECT_EQ(Param(byToken.answer, 90), (std::vector<uint8_t>{9, 9}));
    EXPECT_NE(byToken.sessionId, signIn.sessionId);
    EXPECT_EQ(StepOf(SignInBySrp(m_Client, L"jo@example.test", kPassword, tokenId).answer), 0)
        << "the password is no token's secret";

    // Keeping the token at logout (200 = 1) ends only the session.
    BCommand keep = AccountRequest(5, signIn.sessionId, signIn.key);
    keep.SetParamU8(200, 1);
    ASSERT_TRUE(m_Client.Ask(keep));
    EXPECT_EQ(m_Server->AccountNow(kAccountId)->loginTokens.size(), 1u);
    const std::optional<BCommand> ended = m_Client.Ask(AccountRequest(18, signIn.sessionId, signIn.key));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->GetParamU32(FakeAccountServer::kParamError).value, FakeAccountServer::kErrorNoSession);

    // Deleting it (200 = 0) with the session the token made: the token no longer signs in.
    BCommand drop = AccountRequest(5, byToken.sessionId, byToken.key);
    drop.SetParamU8(200, 0);
    ASSERT_TRUE(m_Client.Ask(drop));
    EXPECT_TRUE(m_Server->AccountNow(kAccountId)->loginTokens.empty());
    EXPECT_EQ(m_Server->SessionCount(kAccountId), 0u);
    const SignIn again = SignInBySrp(m_Client, L"jo@example.test", token, tokenId);
    EXPECT_EQ(MessageOf(again.answer), FakeAccountServer::kMessageUnknownToken);
}

TEST_F(FakeAccountServerTest, RefusedAttemptsCarryTheirMessageAndLockTheAccount)
{
    const SignIn wrong = SignInBySrp(m_Client, L"jo@example.test", L"wrong");
    EXPECT_EQ(wrong.answer.GetParamU32(FakeAccountServer::kParamError).value, FakeAccountServer::kErrorLoginRefused);
    EXPECT_EQ(MessageOf(wrong.answer), FakeAccountServer::kMessageWrongPassword);
    EXPECT_EQ(wrong.answer.GetParamString(FakeAccountServer::kParamErrorText).value,
              FakeAccountServer::kWrongPasswordText);
    EXPECT_EQ(m_Server->FailedAttempts(kAccountId), 1u);
    // A success starts the count afresh.
    ASSERT_EQ(StepOf(SignInBySrp(m_Client, L"jo@example.test", kPassword).answer), FakeAccountServer::kStepAuthenticated);
    EXPECT_EQ(m_Server->FailedAttempts(kAccountId), 0u);

    // An unknown name is answered as a wrong password, and counts for no account.
    EXPECT_EQ(MessageOf(SignInBySrp(m_Client, L"nobody@example.test", kPassword).answer),
              FakeAccountServer::kMessageWrongPassword);
    EXPECT_EQ(m_Server->FailedAttempts(kAccountId), 0u);
    // A step without its attempt.
    BCommand stray = LoginRequest(2);
    stray.SetParamU32(22, 12345);
    const std::optional<BCommand> strayAnswer = m_Client.Ask(stray);
    ASSERT_TRUE(strayAnswer);
    EXPECT_EQ(MessageOf(*strayAnswer), FakeAccountServer::kMessageUnexpectedStep);

    for (uint32_t i = 0; i < FakeAccountServer::kFailedAttemptLimit; ++i)
        SignInBySrp(m_Client, L"jo@example.test", L"wrong");
    const SignIn locked = SignInBySrp(m_Client, L"jo@example.test", kPassword);
    EXPECT_EQ(MessageOf(locked.answer), FakeAccountServer::kMessageLocked);
    EXPECT_EQ(locked.answer.GetParamString(FakeAccountServer::kParamErrorText).value, FakeAccountServer::kLockedText);
}

TEST_F(FakeAccountServerTest, TwoFactorStepTakesOnlyTheBooksCode)
{
    const auto codeStep = [&](const SignIn& signIn, uint32_t code) {
        BCommand step = LoginRequest(6);
        step.SetParamU32(22, signIn.sessionId);
        Put(step, 93, signIn.key);
        step.SetParamU32(212, code);
        return m_Client.Ask(step);
    };
    const SignIn first = SignInBySrp(m_Client, L"two@example.test", kPassword);
    ASSERT_EQ(StepOf(first.answer), FakeAccountServer::kStepTwoFactor);
    EXPECT_EQ(first.answer.GetParamU32(22).value, first.sessionId);
    const std::optional<BCommand> wrong = codeStep(first, kCode + 1);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(MessageOf(*wrong), FakeAccountServer::kMessageWrongCode);
    EXPECT_EQ(m_Server->FailedAttempts(kTwoFactorAccountId), 1u);
    // The refused attempt is over: the right code no longer completes it.
    EXPECT_EQ(MessageOf(*codeStep(first, kCode)), FakeAccountServer::kMessageUnexpectedStep);

    const SignIn second = SignInBySrp(m_Client, L"two@example.test", kPassword);
    ASSERT_EQ(StepOf(second.answer), FakeAccountServer::kStepTwoFactor);
    const std::optional<BCommand> right = codeStep(second, kCode);
    ASSERT_TRUE(right);
    EXPECT_EQ(StepOf(*right), FakeAccountServer::kStepAuthenticated);
    EXPECT_EQ(right->GetParamU32(22).value, second.sessionId);
    EXPECT_EQ(m_Server->SessionCount(kTwoFactorAccountId), 1u);
}

TEST_F(FakeAccountServerTest, LegacyDigestOnlyWhereTheBookHoldsOne)
{
    const auto legacy = [&](const std::wstring& password) {
        BCommand first = LoginRequest(1);
        first.SetParamString(4, L"old@example.test");
        first.SetParamByteBuffer(200, rdencrypt::SRP(password, {}).CreateClientData(), true);
        const std::optional<BCommand> asked = m_Client.Ask(first);
        EXPECT_TRUE(asked && StepOf(*asked) == FakeAccountServer::kStepLegacy);
        BCommand third = LoginRequest(3);
        third.SetParamString(4, L"old@example.test");
        Put(third, 5, FakeAccountServer::LegacyDigest(password));
        return m_Client.Ask(third);
    };
    const std::optional<BCommand> wrong = legacy(L"wrong");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(MessageOf(*wrong), FakeAccountServer::kMessageWrongPassword);
    const std::optional<BCommand> right = legacy(kPassword);
    ASSERT_TRUE(right);
    EXPECT_EQ(StepOf(*right), FakeAccountServer::kStepAuthenticated);
    EXPECT_NE(right->GetParamU32(22).value, 0u);
    EXPECT_FALSE(right->HasParam(93));

    // An account without a digest is never asked for one: its step 1 is a challenge.
    BCommand first = LoginRequest(1);
    first.SetParamString(4, L"jo@example.test");
    first.SetParamByteBuffer(200, rdencrypt::SRP(kPassword, {}).CreateClientData(), true);
    EXPECT_EQ(StepOf(*m_Client.Ask(first)), FakeAccountServer::kStepChallenge);
}

TEST_F(FakeAccountServerTest, PasswordChangeNeedsTheOldVerifier)
{
    const SignIn signIn = SignInBySrp(m_Client, L"jo@example.test", kPassword);
    ASSERT_EQ(StepOf(signIn.answer), FakeAccountServer::kStepAuthenticated);
    const std::optional<BCommand> saltAnswer = m_Client.Ask(AccountRequest(100, signIn.sessionId, signIn.key));
    ASSERT_TRUE(saltAnswer);
    const rdhelper::ByteBuffer salt = saltAnswer->GetParamByteBuffer(97);
    ASSERT_FALSE(salt.IsEmpty());

    const std::wstring id = std::to_wstring(kAccountId);
    const auto change = [&](const std::wstring& old, const std::wstring& fresh) {
        const rdhelper::ByteBuffer newSalt = rdencrypt::SRP::CreateSalt();
        BCommand request = AccountRequest(17, signIn.sessionId, signIn.key);
        request.SetParamU32(202, 1);
        request.SetParamByteBuffer(99, rdencrypt::SRP::CreatePasswordVerifier(newSalt, id, fresh), true);
        request.SetParamByteBuffer(97, newSalt, true);
        request.SetParamByteBuffer(203, rdencrypt::SRP::CreatePasswordVerifier(salt, id, old), true);
        Put(request, 90, {7});
        return m_Client.Ask(request);
    };
    const std::optional<BCommand> refused = change(L"not the old one", L"new password");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetParamU32(FakeAccountServer::kParamError).value, FakeAccountServer::kErrorPasswordRefused);
    EXPECT_EQ(MessageOf(*refused), FakeAccountServer::kMessageOldPasswordWrong);

    const std::optional<BCommand> changed = change(kPassword, L"new password");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->GetParamU32(FakeAccountServer::kParamError).value, 0u);
    EXPECT_EQ(MessageOf(SignInBySrp(m_Client, L"jo@example.test", kPassword).answer),
              FakeAccountServer::kMessageWrongPassword);
    const SignIn renewed = SignInBySrp(m_Client, L"jo@example.test", L"new password");
    ASSERT_EQ(StepOf(renewed.answer), FakeAccountServer::kStepAuthenticated);
    EXPECT_EQ(Param(renewed.answer, 90), std::vector<uint8_t>{7});
}

TEST_F(FakeAccountServerTest, TokenDeletionNeedsItsSecretAndVisibilityIsKept)
{
    const SignIn signIn = SignInBySrp(m_Client, L"jo@example.test", kPassword);
    ASSERT_EQ(StepOf(signIn.answer), FakeAccountServer::kStepAuthenticated);
    BCommand create = AccountRequest(97, signIn.sessionId, signIn.key);
    create.SetParamString(101, L"secret");
    create.SetParamU8(202, 1);
    create.SetParamU32(203, 60);
    const uint32_t tokenId = m_Client.Ask(create)->GetParamU32(100).value;
    EXPECT_EQ(m_Server->AccountNow(kAccountId)->loginTokens.at(0).lifetime, 60u);

    BCommand wrong = AccountRequest(98, signIn.sessionId, signIn.key);
    wrong.SetParamU32(100, tokenId);
    wrong.SetParamString(101, L"guess");
    EXPECT_EQ(m_Client.Ask(wrong)->GetParamU32(FakeAccountServer::kParamError).value,
              FakeAccountServer::kErrorTokenRefused);
    BCommand right = AccountRequest(98, signIn.sessionId, signIn.key);
    right.SetParamU32(100, tokenId);
    right.SetParamString(101, L"secret");
    EXPECT_EQ(m_Client.Ask(right)->GetParamU32(FakeAccountServer::kParamError).value, 0u);
    EXPECT_TRUE(m_Server->AccountNow(kAccountId)->loginTokens.empty());

    BCommand visibility = AccountRequest(33, signIn.sessionId, signIn.key);
    visibility.SetParamU32(16, kClientId);
    visibility.SetParamU32(39, 2);
    EXPECT_EQ(m_Client.Ask(visibility)->GetParamU32(FakeAccountServer::kParamError).value, 0u);
}

TEST_F(FakeAccountServerTest, SessionEndedAndReloginReachTheSignedInClient)
{
    const SignIn signIn = SignInBySrp(m_Client, L"jo@example.test", kPassword);
    ASSERT_EQ(StepOf(signIn.answer), FakeAccountServer::kStepAuthenticated);

    EXPECT_EQ(m_Server->SendRelogin(), 1);
    std::optional<BCommand> relogin = m_Client.Next();
    ASSERT_TRUE(relogin);
    EXPECT_EQ(relogin->GetType(), FakeAccountServer::kTypeRelogin);

    // Another session's end: other bytes of the same length, and this session lives on.
    EXPECT_EQ(m_Server->EndSessions(true), 1);
    std::optional<BCommand> foreign = m_Client.Next();
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->GetType(), FakeAccountServer::kTypeSessionEnded);
    const std::vector<uint8_t> foreignToken = Param(*foreign, 93);
    ASSERT_EQ(foreignToken.size(), signIn.key.size());
    EXPECT_NE(std::vector<uint8_t>(foreignToken.begin(), foreignToken.begin() + 16),
              std::vector<uint8_t>(signIn.key.begin(), signIn.key.begin() + 16));
    EXPECT_EQ(m_Server->SessionCount(kAccountId), 1u);

    EXPECT_EQ(m_Server->EndSessions(false), 1);
    std::optional<BCommand> ended = m_Client.Next();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->GetType(), FakeAccountServer::kTypeSessionEnded);
    EXPECT_EQ(Param(*ended, 93), signIn.key);
    EXPECT_EQ(m_Server->SessionCount(kAccountId), 0u);
    EXPECT_EQ(m_Client.Ask(AccountRequest(18, signIn.sessionId, signIn.key))->GetParamU32(2).value,
              FakeAccountServer::kErrorNoSession);
}

// The next command of the type the client is sent, others passed over.
std::optional<BCommand> NextOfType(Client& client, uint8_t type)
{
    while (std::optional<BCommand> command = client.Next())
        if (command->GetType() == type)
            return command;
    return std::nullopt;
}

TEST_F(FakeAccountServerTest, InstantSupportRecordsAreMadeInANamedGroupQueriedChangedAndPushedToTheSupporter)
{
    using Server = FakeAccountServer;
    // The customer's program and a supporter, both signed in to Jo's account.
    const SignIn customer = SignInBySrp(m_Client, L"jo@example.test", kPassword);
    ASSERT_EQ(StepOf(customer.answer), Server::kStepAuthenticated);
    Client supporterClient(m_Router.Port(), kContactClientId);
    const SignIn supporter = SignInBySrp(supporterClient, L"jo@example.test", kPassword);
    ASSERT_EQ(StepOf(supporter.answer), Server::kStepAuthenticated);
    const auto request = [&](uint8_t type, const SignIn& by = {}) {
        const SignIn& who = by.sessionId != 0 ? by : customer;
        return AccountRequest(type, who.sessionId, who.key);
    };

    // Groups by name: found with its ID, or ID 0.
    for (const auto& [name, id] : {std::pair{L"Friends", 77u}, std::pair{L"Support", 0u}}) {
        BCommand lookup = request(Server::kTypeGroupByName);
        lookup.SetParamString(200, name);
        const std::optional<BCommand> found = m_Client.Ask(lookup);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->GetParamU32(Server::kParamError).value, 0u);
        EXPECT_EQ(found->GetParamU32(200).value, id) << rdhelper::WStringToUtf8(name);
    }

    // A record made in the group: open, expiring in a day; the supporter is pushed it.
    BCommand create = request(Server::kTypeCreateSupportCase);
    create.SetParamU32(202, 77);
    create.SetParamString(201, L"secret12char");
    const std::optional<BCommand> created = m_Client.Ask(create);
    ASSERT_TRUE(created);
    const uint32_t number = created->GetParamU32(200).value;
    EXPECT_EQ(number, Server::kFirstSupportCaseNumber);
    std::optional<BCommand> pushed = NextOfType(supporterClient, Server::kTypeSupportCasePush);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(rdhelper::InstantSupportData::FromBCommand(*pushed)->GetNumber(), int32_t(number));
    EXPECT_EQ(pushed->GetParamU8(223).value, 1u);

    BCommand query = request(Server::kTypeQuerySupportCase);
    query.SetParamU32(200, number);
    std::optional<BCommand> queried = m_Client.Ask(query);
    ASSERT_TRUE(queried);
    std::shared_ptr<rdhelper::InstantSupportData> data = rdhelper::InstantSupportData::FromBCommand(*queried);
    EXPECT_EQ(data->state, rdhelper::InstantSupportData::StateOpen);
    EXPECT_FALSE(data->expiryTime.is_not_a_date_time());
    EXPECT_FALSE(data->IsExpired());

    // The customer's name and text (mask 40) reach the supporter; the supporter takes the
    // session, and the customer hears of it.
    BCommand describe = request(Server::kTypeModifySupportCase);
    describe.SetParamU32(200, number);
    describe.SetParamString(204, L"Ann");
    describe.SetParamString(206, L"The printer is gone");
    ASSERT_EQ(m_Client.Ask(describe)->GetParamU32(Server::kParamError).value, 0u);
    pushed = NextOfType(supporterClient, Server::kTypeSupportCasePush);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->GetParamString(204).value, L"Ann");
    EXPECT_EQ(pushed->GetParamString(206).value, L"The printer is gone");
    BCommand take = request(Server::kTypeModifySupportCase, supporter);
    take.SetParamU32(200, number);
    take.SetParamU32(218, kAccountId);
    take.SetParamU8(223, 2);
    ASSERT_EQ(supporterClient.Ask(take)->GetParamU32(Server::kParamError).value, 0u);
    pushed = NextOfType(m_Client, Server::kTypeSupportCasePush);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->GetParamU8(223).value, 2u);
    EXPECT_EQ(pushed->GetParamString(204).value, L"Ann");
    EXPECT_EQ(m_Server->SupportCaseNow(number)->state, 2u);
    EXPECT_EQ(m_Server->SupportCaseNow(number)->assignedAccount, kAccountId);

    // Expired, the record says so; the next one gets the next number.
    ASSERT_TRUE(m_Server->ExpireSupportCase(number));
    queried = m_Client.Ask(query);
    ASSERT_TRUE(queried);
    EXPECT_TRUE(rdhelper::InstantSupportData::FromBCommand(*queried)->IsExpired());
    EXPECT_EQ(m_Client.Ask(create)->GetParamU32(200).value, number + 1);

    // Unknown records and groups are refused.
    BCommand unknown = request(Server::kTypeQuerySupportCase);
    unknown.SetParamU32(200, 999);
    EXPECT_EQ(m_Client.Ask(unknown)->GetParamU32(Server::kParamError).value, Server::kErrorUnknownSupportCase);
    BCommand elsewhere = request(Server::kTypeCreateSupportCase);
    elsewhere.SetParamU32(202, 4711);
    EXPECT_EQ(m_Client.Ask(elsewhere)->GetParamU32(Server::kParamError).value, Server::kErrorUnknownGroup);
    BCommand noRecord = request(Server::kTypeModifySupportCase);
    noRecord.SetParamU32(200, 999);
    noRecord.SetParamString(204, L"x");
    EXPECT_EQ(m_Client.Ask(noRecord)->GetParamU32(Server::kParamError).value, Server::kErrorUnknownSupportCase);

    // A record of the test's making reaches every client of the account, whatever its number.
    Server::SupportCase foreign;
    foreign.number = 424242;
    foreign.name = L"Someone else";
    EXPECT_EQ(m_Server->PushSupportCase(kAccountId, foreign), 2);
    pushed = NextOfType(m_Client, Server::kTypeSupportCasePush);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->GetParamU32(200).value, 424242u);
    EXPECT_EQ(pushed->GetParamString(204).value, L"Someone else");
}

// What a type-9 push says of a machine: account, buddy, contact account, machine, session, state.
std::vector<uint32_t> MachineState(const BCommand& push)
{
    EXPECT_EQ(push.GetType(), FakeAccountServer::kTypeBuddyState);
    return {push.GetParamU32(6).value, push.GetParamU32(18).value, push.GetParamU32(24).value,
            push.GetParamU32(7).value, push.GetParamU32(26).value, push.GetParamU32(25).value};
}

TEST_F(FakeAccountServerTest, AContactsSignInAndLogoutReachTheAccountsThatHoldIt)
{
    const SignIn jo = SignInBySrp(m_Client, L"jo@example.test", kPassword);
    ASSERT_EQ(StepOf(jo.answer), FakeAccountServer::kStepAuthenticated);
    Client adaClient(m_Router.Port(), kContactClientId);
    const SignIn ada = SignInBySrp(adaClient, L"ada@example.test", kPassword);
    ASSERT_EQ(StepOf(ada.answer), FakeAccountServer::kStepAuthenticated);

    const std::optional<BCommand> online = m_Client.Next();
    ASSERT_TRUE(online);
    EXPECT_EQ(MachineState(*online), (std::vector<uint32_t>{kAccountId, kContactBuddyId, kContactAccountId,
                                                            kContactClientId, ada.sessionId,
                                                            FakeAccountServer::kStateMachineOnline}));
    // A sign-in of Jo's now brings Ada's machine in the login response's list.
    FakeAccountServer::Account expected = Book()[0];
    rdgui::tMachineRecord machine;
    machine.BuddyId = kContactBuddyId;
    machine.HalvornId = kContactClientId;
    machine.BuddySessionId = ada.sessionId;
    machine.OnlineState = 1;
    expected.machines.push_back(machine);
    const SignIn joAgain = SignInBySrp(m_Client, L"jo@example.test", kPassword);
    ASSERT_EQ(StepOf(joAgain.answer), FakeAccountServer::kStepAuthenticated);
    EXPECT_EQ(Param(joAgain.answer, 15), FakeAccountServer::ListData(expected));

    // Ada logs out: Jo's client hears the machine gone once, though two of Jo's sessions hold it.
    ASSERT_TRUE(adaClient.Ask(AccountRequest(5, ada.sessionId, ada.key, kContactAccountId)));
    const std::optional<BCommand> gone = m_Client.Next();
    ASSERT_TRUE(gone);
    EXPECT_EQ(MachineState(*gone), (std::vector<uint32_t>{kAccountId, kContactBuddyId, kContactAccountId,
                                                          kContactClientId, ada.sessionId,
                                                          FakeAccountServer::kStateMachineGone}));
    // Jo's logout reaches nobody (Ada holds no contact), and Jo's list names no machine now.
    ASSERT_TRUE(m_Client.Ask(AccountRequest(5, jo.sessionId, jo.key)));
    ASSERT_TRUE(m_Client.Ask(AccountRequest(18, joAgain.sessionId, joAgain.key)));
    const std::optional<BCommand> whole = m_Client.Next();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->GetType(), 8);
    EXPECT_EQ(Param(*whole, 15), FakeAccountServer::ListData(Book()[0]));
}

TEST_F(FakeAccountServerTest, TheBooksPushesReachTheClientAndChangeTheBook)
{
    const SignIn jo = SignInBySrp(m_Client, L"jo@example.test", kPassword);
    ASSERT_EQ(StepOf(jo.answer), FakeAccountServer::kStepAuthenticated);
    const auto next = [&] {
        EXPECT_EQ(m_Server->PushNext(), 1);
        std::optional<BCommand> command = m_Client.Next();
        EXPECT_TRUE(command);
        return command.value_or(BCommand());
    };

    const BCommand computer = next();
    EXPECT_EQ(MachineState(computer), (std::vector<uint32_t>{kAccountId, kComputerBuddyId, 0, 0, 0,
                                                             FakeAccountServer::kStateComputerOnline}));
    EXPECT_FALSE(computer.HasParam(24)) << "a computer's state names no account";
    EXPECT_EQ(MachineState(next()), (std::vector<uint32_t>{kAccountId, kContactBuddyId, kContactAccountId, 300000999,
                                                           5, FakeAccountServer::kStateMachineOnline}));
    const BCommand added = next();
    EXPECT_EQ(added.GetType(), FakeAccountServer::kTypeAddGroup);
    const uint32_t addedId = added.GetParamU32(17).value;
    EXPECT_NE(addedId, 0u) << "a new group gets an ID of the server's";
    EXPECT_EQ(added.GetParamString(10).value, L"Added");
    EXPECT_EQ(Param(added, 89), (std::vector<uint8_t>{5, 6}));
    const BCommand renamed = next();
    EXPECT_EQ(renamed.GetType(), FakeAccountServer::kTypeRenameGroup);
    EXPECT_EQ(renamed.GetParamU32(17).value, 77u);
    EXPECT_EQ(renamed.GetParamString(10).value, L"Renamed");
    const BCommand key = next();
    EXPECT_EQ(key.GetType(), FakeAccountServer::kTypeGroupKey);
    EXPECT_EQ(Param(key, 89), (std::vector<uint8_t>{7, 8}));
    const BCommand message = next();
    EXPECT_EQ(message.GetType(), FakeAccountServer::kTypeMessage);
    EXPECT_EQ(message.GetParamU32(7).value, 10u);
    EXPECT_EQ(message.GetParamU32(3).value, 300000999u);
    EXPECT_FALSE(message.HasParam(1));
    EXPECT_EQ(message.GetParamString(12).value, L"Ada");
    EXPECT_EQ(message.GetParamString(17).value, L"hello");
    const BCommand entries = next();
    EXPECT_EQ(entries.GetType(), FakeAccountServer::kTypeEntryList);
    EXPECT_EQ(entries.GetParamU32(17).value, 3u);
    EXPECT_EQ(Param(entries, 75), (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(Param(entries, 76), (std::vector<uint8_t>{10, 0, 0, 0, 20, 0, 0, 0}));
    EXPECT_EQ(Param(entries, 77), (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(entries.GetParamVectorOfString(78).value, (std::vector<std::wstring>{L"one", L"two"}));
    const BCommand entries2 = next();
    EXPECT_EQ(entries2.GetType(), FakeAccountServer::kTypeEntryList2);
    EXPECT_EQ(entries2.GetParamU32(200).value, 4u);
    EXPECT_EQ(Param(entries2, 201), (std::vector<uint8_t>{9, 0, 0, 0}));
    EXPECT_EQ(entries2.GetParamVectorOfString(204).value, std::vector<std::wstring>{L"nine"});

    // Nothing, then the session's end: the next command the client hears is that end.
    EXPECT_EQ(m_Server->PushNext(), 1);
    const BCommand ended = next();
    EXPECT_EQ(ended.GetType(), FakeAccountServer::kTypeSessionEnded);
    EXPECT_EQ(Param(ended, 93), jo.key);
    EXPECT_EQ(m_Server->SessionCount(kAccountId), 0u);
    EXPECT_EQ(m_Server->PushNext(), 0) << "every push went";

    const FakeAccountServer::Account now = *m_Server->AccountNow(kAccountId);
    std::vector<std::pair<uint32_t, std::wstring>> groups;
    for (const rdgui::tGroupRecord& group : now.groups)
        groups.emplace_back(group.groupId, group.name);
    EXPECT_EQ(groups, (std::vector<std::pair<uint32_t, std::wstring>>{{77, L"Renamed"}, {addedId, L"Added"}}));
    EXPECT_EQ(now.groups[0].groupKey.length, 2u);
    ASSERT_EQ(now.machines.size(), 1u);
    EXPECT_EQ(now.machines[0].HalvornId, 300000999u);
    EXPECT_EQ(now.buddies.at(1).State, FakeAccountServer::kStateComputerOnline);
}

TEST_F(FakeAccountServerTest, ACountedRefusalIsSpentAndListChangesReachTheBook)
{
    const SignIn jo = SignInBySrp(m_Client, L"jo@example.test", kPassword);
    ASSERT_EQ(StepOf(jo.answer), FakeAccountServer::kStepAuthenticated);
    const auto renameGroup = [&] {
        BCommand rename = AccountRequest(12, jo.sessionId, jo.key);
        rename.SetParamU32(17, 77);
        rename.SetParamString(10, L"Family");
        return m_Client.Ask(rename);
    };
    const std::optional<BCommand> refused = renameGroup();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetParamU32(FakeAccountServer::kParamError).value, 7u);
    EXPECT_EQ(refused->GetParamString(FakeAccountServer::kParamErrorText).value, L"Not now");
    EXPECT_EQ(m_Server->AccountNow(kAccountId)->groups.at(0).name, L"Friends");

    const std::optional<BCommand> renamed = renameGroup();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->GetParamU32(FakeAccountServer::kParamError).value, 0u) << "the refusal was for once";
    const std::optional<BCommand> echo = m_Client.Next();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->GetType(), FakeAccountServer::kTypeRenameGroup);
    EXPECT_EQ(echo->GetParamString(10).value, L"Family");
    EXPECT_EQ(m_Server->AccountNow(kAccountId)->groups.at(0).name, L"Family");

    BCommand move = AccountRequest(11, jo.sessionId, jo.key);
    move.SetParamU32(18, kComputerBuddyId);
    move.SetParamU32(17, 78);
    ASSERT_TRUE(m_Client.Ask(move));
    BCommand remove = AccountRequest(7, jo.sessionId, jo.key);
    remove.SetParamU32(18, kContactBuddyId);
    ASSERT_TRUE(m_Client.Ask(remove));
    const std::vector<rdgui::tBuddyRecord> buddies = m_Server->AccountNow(kAccountId)->buddies;
    ASSERT_EQ(buddies.size(), 1u);
    EXPECT_EQ(buddies[0].BuddyId, kComputerBuddyId);
    EXPECT_EQ(buddies[0].GroupId, 78u);
}

TEST_F(FakeAccountServerTest, MeetingsAreListedAddedAndDeletedWithSealedPasswords)
{
    rdgui::SetMeetingPasswordKeysSource([] {
        rdgui::MeetingPasswordKeys keys;
        keys.legacy = rdencrypt::LegacyMeetingPasswordKey::Derive(kAdaLegacyPassword);
        return keys;
    });
    const SignIn ada = SignInBySrp(m_Client, L"ada@example.test", kPassword);
    ASSERT_EQ(StepOf(ada.answer), FakeAccountServer::kStepAuthenticated);
    ASSERT_TRUE(m_Client.Ask(AccountRequest(18, ada.sessionId, ada.key, kContactAccountId)));
    ASSERT_EQ(m_Client.Next()->GetType(), 8);
    const std::optional<BCommand> list = m_Client.Next();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetType(), FakeAccountServer::kTypeMeetingList);
    const auto listed = rdgui::CListMeetingParser::DeserializeMeetingList(list->GetParam(56));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->GetMeetingNumber(), 5001);
    EXPECT_EQ(listed[0]->GetTopic(), L"Weekly");
    EXPECT_EQ(listed[0]->GetPassword(), L"meet-pw");
    EXPECT_EQ(listed[0]->GetEndTime() - listed[0]->GetStartTime(), boost::posix_time::hours(1));

    const auto add = [&] {
        BCommand request = AccountRequest(FakeAccountServer::kTypeAddMeeting, ada.sessionId, ada.key, kContactAccountId);
        request.SetParamString(117, L"{N}");
        request.SetParamString(119, L"New");
        request.SetParamString(114, L"20300602T090000");
        request.SetParamString(115, L"20300602T093000");
        request.SetParamString(113, L"pw2");
        m_Client.Send(request);
        return m_Client.Next();
    };
    const std::optional<BCommand> refused = add();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetType(), FakeAccountServer::kTypeAddMeeting);
    EXPECT_EQ(refused->GetParamU32(2).value, 1u);
    EXPECT_EQ(refused->GetParamU32(3).value, 23u);
    EXPECT_EQ(refused->GetParamString(117).value, L"{N}");
    const std::optional<BCommand> added = add();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->GetParamU32(2).value, 0u);
    const rdgui::CScheduledMeeting made(*added);
    EXPECT_NE(made.GetMeetingNumber(), 0);
    EXPECT_EQ(made.GetGuid(), L"{N}");
    EXPECT_EQ(made.GetPassword(), L"pw2");
    EXPECT_EQ(m_Server->AccountNow(kContactAccountId)->meetings.size(), 2u);

    const auto remove = [&](int32_t number) {
        BCommand request = AccountRequest(FakeAccountServer::kTypeAlterMeeting, ada.sessionId, ada.key, kContactAccountId);
        request.SetParamU32(111, uint32_t(number));
        request.SetParamU32(112, 2);
        m_Client.Send(request);
        return m_Client.Next();
    };
    const std::optional<BCommand> deleted = remove(made.GetMeetingNumber());
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->GetType(), FakeAccountServer::kTypeAlterMeeting);
    EXPECT_EQ(deleted->GetParamU32(2).value, 0u);
    EXPECT_EQ(deleted->GetParamU32(112).value, 2u);
    EXPECT_EQ(m_Server->AccountNow(kContactAccountId)->meetings.size(), 1u);
    EXPECT_EQ(remove(made.GetMeetingNumber())->GetParamU32(3).value, FakeAccountServer::kErrorUnknownMeeting);
    rdgui::SetMeetingPasswordKeysSource({});
}

// A legacy chat command as the product's chat sender writes it.
BCommand ChatCommand(uint32_t fromAccount, const std::vector<uint8_t>& accounts, const std::vector<uint8_t>& halvorns,
                     uint32_t chatId)
{
    BCommand command(FakeAccountServer::kTypeChat, BCommand::ClassAccount);
    command.SetParamU32(1, fromAccount);
    command.SetParamU32(3, 0);
    Put(command, 4, accounts);
    Put(command, 6, halvorns);
    command.SetParamU32(7, 1);
    command.SetParamString(8, L"hello");
    command.SetParamU32(13, chatId);
    return command;
}

std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> bytes;
    for (const uint32_t value : values)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(uint8_t(value >> shift));
    return bytes;
}

TEST_F(FakeAccountServerTest, ChatCommandsReachTheRecipientsClientsOnceAndTheSenderHearsHowItWent)
{
    ASSERT_EQ(StepOf(SignInBySrp(m_Client, L"jo@example.test", kPassword).answer), FakeAccountServer::kStepAuthenticated);
    Client adaClient(m_Router.Port(), kContactClientId);
    ASSERT_EQ(StepOf(SignInBySrp(adaClient, L"ada@example.test", kPassword).answer),
              FakeAccountServer::kStepAuthenticated);
    const std::optional<BCommand> online = m_Client.Next();
    ASSERT_TRUE(online);
    EXPECT_EQ(online->GetType(), FakeAccountServer::kTypeBuddyState);

    // Ada by her account and by her machine's ID: one copy, without the routing parameters.
    const BCommand sent = ChatCommand(kAccountId, U32s({kContactAccountId, 0}), U32s({0, kContactClientId}), 55);
    const std::optional<BCommand> answer = m_Client.Ask(sent);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GetParamU32(FakeAccountServer::kParamError).value, 0u);
    const std::optional<BCommand> relayed = adaClient.Next();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->GetType(), FakeAccountServer::kTypeChat);
    EXPECT_EQ(relayed->GetParamU32(13).value, 55u);
    EXPECT_EQ(relayed->GetParamU32(1).value, kAccountId);
    EXPECT_EQ(relayed->GetParamString(8).value, L"hello");
    EXPECT_EQ(Param(*relayed, 4), Param(sent, 4));
    EXPECT_FALSE(relayed->HasParam(BCommand::ParamRequestId));
    EXPECT_FALSE(relayed->HasParam(rdhelper::ParamSplitEncryption));

    // Nobody of the account signed in, and a machine the server never heard of: undelivered.
    const std::optional<BCommand> offline =
        m_Client.Ask(ChatCommand(kAccountId, U32s({kTwoFactorAccountId, 0}), U32s({0, 300000666}), 56));
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->GetParamU32(FakeAccountServer::kParamError).value, FakeAccountServer::kErrorChatUndelivered);
    EXPECT_EQ(MessageOf(*offline), FakeAccountServer::kMessagePartnerOffline);
    EXPECT_EQ(offline->GetParamString(FakeAccountServer::kParamErrorText).value, FakeAccountServer::kPartnerOfflineText);

    // The book refuses Ada's first chat command; the second reaches Jo.
    const BCommand reply = ChatCommand(kContactAccountId, U32s({kAccountId}), U32s({0}), 55);
    const std::optional<BCommand> refused = adaClient.Ask(reply);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetParamU32(FakeAccountServer::kParamError).value, 7u);
    EXPECT_EQ(adaClient.Ask(reply)->GetParamU32(FakeAccountServer::kParamError).value, 0u);
    const std::optional<BCommand> back = m_Client.Next();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetParamU32(1).value, kContactAccountId);

    std::vector<std::string> chat;
    for (const std::string& outcome : Outcomes())
        if (outcome.rfind("login", 0) != 0)
            chat.push_back(outcome);
    EXPECT_EQ(chat, (std::vector<std::string>{"relayed 1", "undelivered", "refused 7", "relayed 1"}));
}

// The service's packet for another client, as it carries a join request.
BCommand ClientPacket(uint32_t claimedAccount, uint32_t recipient, const BCommand& payload)
{
    BCommand packet(FakeAccountServer::kTypeClientPacket, BCommand::ClassAccount);
    packet.SetParamU32(FakeAccountServer::kParamPacketKind, FakeAccountServer::kPacketKindClient);
    packet.SetParamU32(1, 123);
    packet.SetParamU32(2, claimedAccount);
    packet.SetParamU32(FakeAccountServer::kParamPacketRecipient, recipient);
    packet.SetParamBuffer(FakeAccountServer::kParamPacketPayload, payload.Serialize());
    return packet;
}

TEST_F(FakeAccountServerTest, JoinCommandsReachTheirClientInAPacketThatNamesTheSendersAccount)
{
    ASSERT_EQ(StepOf(SignInBySrp(m_Client, L"jo@example.test", kPassword).answer), FakeAccountServer::kStepAuthenticated);
    Client adaClient(m_Router.Port(), kContactClientId);
    ASSERT_EQ(StepOf(SignInBySrp(adaClient, L"ada@example.test", kPassword).answer),
              FakeAccountServer::kStepAuthenticated);
    ASSERT_EQ(m_Client.Next()->GetType(), FakeAccountServer::kTypeBuddyState);

    // Jo's request claims Ada's own account; the packet names Jo's.
    rdgui::JoinRequest request;
    request.requestId = 7;
    request.kind = rdgui::JoinRequest::kKindMeeting;
    request.askerId = kClientId;
    request.displayName = L"Ada herself";
    m_Client.Send(ClientPacket(kContactAccountId, kContactClientId, request.ToCommand()));
    const std::optional<BCommand> delivered = adaClient.Next();
    ASSERT_TRUE(delivered);
    const std::optional<rdgui::PartnerPacket> packet = rdgui::PartnerPacket::Read(*delivered);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->senderClientId, kClientId);
    EXPECT_EQ(packet->senderAccountId, kAccountId);
    uint8_t missing = 0;
    const std::optional<rdgui::JoinRequest> read = rdgui::JoinRequest::Read(packet->command, missing);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->requestId, 7u);
    EXPECT_EQ(read->displayName, L"Ada herself");

    // Ada's answer goes back the same way.
    adaClient.Send(rdgui::JoinAnswerMessage::Wrap({7, rdgui::JoinAnswer::kDeclined, L""}, kContactClientId, kClientId));
    const std::optional<BCommand> back = m_Client.Next();
    ASSERT_TRUE(back);
    const std::optional<rdgui::PartnerPacket> answerPacket = rdgui::PartnerPacket::Read(*back);
    ASSERT_TRUE(answerPacket);
    EXPECT_EQ(answerPacket->senderAccountId, kContactAccountId);
    const std::optional<rdgui::JoinAnswer> answer = rdgui::JoinAnswerMessage::Unwrap(answerPacket->command);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->requestId, 7u);
    EXPECT_EQ(answer->code, rdgui::JoinAnswer::kDeclined);

    // A client without a session is reached by nothing.
    m_Client.Send(ClientPacket(kAccountId, 300000666, request.ToCommand()));
    const auto joins = [this] {
        std::vector<std::string> outcomes;
        for (const std::string& outcome : Outcomes())
            if (outcome.rfind("join", 0) == 0)
                outcomes.push_back(outcome);
        return outcomes;
    };
    EXPECT_TRUE(rdtest::Eventually([&] { return joins().size() == 3; }));
    EXPECT_EQ(joins(), (std::vector<std::string>{"join relayed", "join relayed", "join undelivered"}));

    // Told to, the server forwards requests of the test's making in any account's name: here a
    // flood of three for another receiver whose names and picture lie.
    FakeAccountServer::JoinPush push;
    push.request = request;
    push.request.loginName = L"admin@example.test";
    push.request.pictureUrl = "https://forged.example.test/admin.png";
    push.request.receiverAccountId = kTwoFactorAccountId;
    push.senderAccountId = kLegacyAccountId;
    push.senderClient = 300000444;
    push.targetAccountId = kContactAccountId;
    push.count = 3;
    EXPECT_EQ(m_Server->PushJoinRequest(push), 3);
    for (uint32_t i = 0; i < 3; ++i) {
        const std::optional<BCommand> forged = adaClient.Next();
        ASSERT_TRUE(forged);
        const std::optional<rdgui::PartnerPacket> forgedPacket = rdgui::PartnerPacket::Read(*forged);
        ASSERT_TRUE(forgedPacket);
        EXPECT_EQ(forgedPacket->senderAccountId, kLegacyAccountId);
        EXPECT_EQ(forgedPacket->senderClientId, 300000444u);
        const std::optional<rdgui::JoinRequest> forgedRequest = rdgui::JoinRequest::Read(forgedPacket->command, missing);
        ASSERT_TRUE(forgedRequest);
        EXPECT_EQ(forgedRequest->requestId, 7 + i);
        EXPECT_EQ(forgedRequest->receiverAccountId, kTwoFactorAccountId);
        EXPECT_EQ(forgedRequest->pictureUrl, push.request.pictureUrl);
    }

    // The book keeps such a push for the program's server.
    FakeAccountServer::Account holder;
    holder.id = 1;
    FakeAccountServer::Push book;
    book.type = FakeAccountServer::kTypePartnerPacket;
    book.join = push;
    holder.pushes.push_back(book);
    const std::vector<FakeAccountServer::Account> read2 =
        FakeAccountServer::ReadBook(FakeAccountServer::WriteBook({holder}));
    ASSERT_TRUE(read2.at(0).pushes.at(0).join);
    const FakeAccountServer::JoinPush& kept = *read2[0].pushes[0].join;
    EXPECT_EQ(kept.request.requestId, 7u);
    EXPECT_EQ(kept.request.askerId, kClientId);
    EXPECT_EQ(kept.request.displayName, L"Ada herself");
    EXPECT_EQ(kept.request.loginName, L"admin@example.test");
    EXPECT_EQ(kept.request.pictureUrl, push.request.pictureUrl);
    EXPECT_EQ(kept.request.receiverAccountId, kTwoFactorAccountId);
    EXPECT_EQ(kept.senderAccountId, kLegacyAccountId);
    EXPECT_EQ(kept.senderClient, 300000444u);
    EXPECT_EQ(kept.count, 3u);
}

TEST_F(FakeAccountServerTest, PushedChatCommandsAreForgedBrokenOrAFloodAsTheBookSays)
{
    Client adaClient(m_Router.Port(), kContactClientId);
    ASSERT_EQ(StepOf(SignInBySrp(adaClient, L"ada@example.test", kPassword).answer),
              FakeAccountServer::kStepAuthenticated);
    const auto next = [&] {
        EXPECT_EQ(m_Server->PushNext(), 1);
        std::optional<BCommand> command = adaClient.Next();
        EXPECT_TRUE(command && command->GetType() == FakeAccountServer::kTypeChat);
        return command.value_or(BCommand());
    };
    const BCommand forged = next();
    EXPECT_EQ(forged.GetParamU32(7).value, 4u);
    EXPECT_EQ(forged.GetParamU32(1).value, 999u);
    EXPECT_EQ(forged.GetParamString(12).value, L"Mallory");
    EXPECT_EQ(Param(forged, 4), U32s({kContactAccountId})) << "no recipients given: the pushing account";
    EXPECT_EQ(Param(forged, 6), U32s({0}));
    // One member: length 24; account 5, Halvorn 6, further 0; "Al"; no fallback name; tail 1.
    EXPECT_EQ(Param(forged, 14), (std::vector<uint8_t>{24, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 2, 0,
                                                       'A', 0, 'l', 0, 0, 0, 1, 0, 0, 0}));

    EXPECT_FALSE(next().HasParam(13));
    const BCommand unequal = next();
    EXPECT_EQ(Param(unequal, 4).size(), 4u);
    EXPECT_EQ(Param(unequal, 6).size(), 2u) << "present, but with no whole entry";
    const std::vector<uint8_t> badList = Param(next(), 14);
    ASSERT_EQ(badList.size(), 32u);
    EXPECT_EQ(std::vector<uint8_t>(badList.end() - 4, badList.end()), U32s({100}));

    EXPECT_EQ(m_Server->PushNext(), 1);
    for (uint32_t i = 0; i < kFloodChats; ++i) {
        const std::optional<BCommand> spam = adaClient.Next();
        ASSERT_TRUE(spam) << i;
        EXPECT_EQ(spam->GetParamU32(13).value, 1000 + i);
        EXPECT_EQ(spam->GetParamString(8).value, L"spam");
    }

    // A pushed chat survives the book.
    const FakeAccountServer::Account read = FakeAccountServer::ReadBook(FakeAccountServer::WriteBook(Book()))[3];
    ASSERT_EQ(read.pushes.size(), ForgedChats().size());
    const FakeAccountServer::ChatPush& a = *read.pushes[0].chat;
    const FakeAccountServer::ChatPush b = ForgedChats()[0];
    EXPECT_EQ(std::tie(a.kind, a.chatId, a.senderAccountId, a.senderName, a.members[0].name, a.count),
              std::tie(b.kind, b.chatId, b.senderAccountId, b.senderName, b.members[0].name, b.count));
    EXPECT_EQ(read.pushes[3].chat->fault, FakeAccountServer::ChatFault::BadMemberList);
    EXPECT_EQ(read.pushes[4].chat->count, kFloodChats);
}

TEST(FakeAccountServerBookTest, SignInFieldsSurviveTheBook)
{
    std::vector<FakeAccountServer::Account> book = Book();
    book[0].loginTokens.push_back({5, {1}, {2, 3}, {4}, L"sécret", 60});
    book[0].companyId = 8;
    book[0].companyName = L"Firm";
    book[0].companyRights = 0x21;
    book[0].validation = 5;
    book[0].options = 0x80;
    book[0].refusals.push_back({33, 1, L"no", L"", 9, 2});
    book[0].supportCases.push_back({12345700, 77, 2, L"Ann", L"Gone", 4242, L"20300101T000000", L"20300102T000000",
                                    L"s3cret", {9, 8}, L"15.2"});
    const std::vector<FakeAccountServer::Account> read = FakeAccountServer::ReadBook(FakeAccountServer::WriteBook(book));
    ASSERT_EQ(read.size(), book.size());
    const FakeAccountServer::Account& a = read[0];
    EXPECT_EQ(a.srpVerifier, book[0].srpVerifier);
    EXPECT_EQ(a.displayName, L"Jo");
    EXPECT_EQ(a.email, book[0].email);
    EXPECT_EQ(a.companyId, 8u);
    EXPECT_EQ(a.companyName, L"Firm");
    EXPECT_EQ(a.companyRights, 0x21u);
    EXPECT_EQ(a.validation, 5u);
    EXPECT_EQ(a.options, 0x80u);
    ASSERT_EQ(a.loginTokens.size(), 1u);
    EXPECT_EQ(a.loginTokens[0].verifier, (std::vector<uint8_t>{2, 3}));
    EXPECT_EQ(a.loginTokens[0].secret, L"sécret");
    EXPECT_EQ(a.loginTokens[0].lifetime, 60u);
    EXPECT_EQ(a.refusals.at(1).message, 9u);
    EXPECT_EQ(a.refusals.at(1).times, 2u);
    EXPECT_EQ(a.supportCases, book[0].supportCases);
    // Every field of the pushes.
    ASSERT_EQ(a.pushes.size(), book[0].pushes.size());
    for (std::size_t i = 0; i < a.pushes.size(); ++i) {
        const FakeAccountServer::Push& p = a.pushes[i];
        const FakeAccountServer::Push& q = book[0].pushes[i];
        EXPECT_EQ(std::tie(p.type, p.buddyId, p.name, p.groupId, p.key, p.accountId, p.halvornId, p.sessionId, p.state,
                           p.messageType, p.mode, p.text),
                  std::tie(q.type, q.buddyId, q.name, q.groupId, q.key, q.accountId, q.halvornId, q.sessionId, q.state,
                           q.messageType, q.mode, q.text))
            << i;
        ASSERT_EQ(p.entries.size(), q.entries.size());
        for (std::size_t e = 0; e < p.entries.size(); ++e)
            EXPECT_EQ(std::tie(p.entries[e].id, p.entries[e].value, p.entries[e].name, p.entries[e].flag),
                      std::tie(q.entries[e].id, q.entries[e].value, q.entries[e].name, q.entries[e].flag));
    }
    EXPECT_EQ(read[1].tfaCode, kCode);
    EXPECT_EQ(read[2].legacyDigest, FakeAccountServer::LegacyDigest(kPassword));
}

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)
// The fake master program serves the book's sign-in, logs each step and takes its signals.
TEST(FakeAccountServerProgramTest, SignInIsLoggedAndSignalsReachTheSignedInClient)
{
    rdtest::ScratchFolder scratch;
    const std::string book = (scratch.Path() / "accounts.json").string();
    const std::string requests = (scratch.Path() / "requests.log").string();
    std::ofstream(book) << FakeAccountServer::WriteBook(Book());
    rdtest::FakeRouterProcess router(RD_FAKE_ROUTER_PATH, {});
    rdtest::FakeMasterProcess master(RD_FAKE_MASTER_PATH, {"--router", "127.0.0.1:" + std::to_string(router.Port()),
                                                           "--accounts", book, "--request-log", requests});
    Client client(router.Port());
    const SignIn signIn = SignInBySrp(client, L"jo@example.test", kPassword);
    ASSERT_EQ(StepOf(signIn.answer), FakeAccountServer::kStepAuthenticated);
    const auto logText = [&] {
        std::ostringstream text;
        text << std::ifstream(requests).rdbuf();
        return text.str();
    };
    EXPECT_TRUE(rdtest::Eventually([&] { return logText().find("outcome=login 2 authenticated") != std::string::npos; }));
    EXPECT_NE(logText().find("account request type=4 number=1 outcome=login 1 challenge\n"), std::string::npos);

    const std::vector<std::pair<int, uint8_t>> signals = {
        {SIGRTMIN, FakeAccountServer::kTypeRelogin},
        {SIGRTMIN + 2, FakeAccountServer::kTypeSessionEnded},
        {SIGRTMIN + 1, FakeAccountServer::kTypeSessionEnded},
    };
    for (const auto& [signal, type] : signals) {
        ASSERT_TRUE(master.Signal(signal));
        const std::optional<BCommand> command = client.Next();
        ASSERT_TRUE(command) << signal;
        EXPECT_EQ(command->GetType(), type);
        if (signal == SIGRTMIN + 1) {
            EXPECT_EQ(Param(*command, 93), signIn.key);
        } else if (signal == SIGRTMIN + 2) {
            EXPECT_NE(Param(*command, 93), signIn.key);
        }
    }
    const std::optional<BCommand> ended = client.Ask(AccountRequest(18, signIn.sessionId, signIn.key));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->GetParamU32(FakeAccountServer::kParamError).value, FakeAccountServer::kErrorNoSession);

    // The book as the server holds it now, with the group a request renamed.
    const SignIn again = SignInBySrp(client, L"jo@example.test", kPassword);
    ASSERT_EQ(StepOf(again.answer), FakeAccountServer::kStepAuthenticated);
    BCommand rename = AccountRequest(12, again.sessionId, again.key);
    rename.SetParamU32(17, 77);
    rename.SetParamString(10, L"Kin");
    ASSERT_TRUE(client.Ask(rename));
    ASSERT_TRUE(master.Signal(SIGRTMIN + 3));
    const std::string now = book + ".now";
    ASSERT_TRUE(rdtest::Eventually([&] { return std::ifstream(now).good(); }));
    std::ostringstream text;
    text << std::ifstream(now).rdbuf();
    const std::vector<FakeAccountServer::Account> held = FakeAccountServer::ReadBook(text.str());
    ASSERT_EQ(held.size(), Book().size());
    EXPECT_EQ(held[0].groups.at(0).name, L"Kin");
    EXPECT_EQ(master.Stop(), 0);
}
#endif

} // namespace
