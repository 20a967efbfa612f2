// Moving an older list into the account: what each request carries, that they leave one at a time
// in the order keys, groups, contacts, end, and that an error answer sends nothing further.
#include "gui/buddy/UpgradeAccount.h"

#include "core/BCommand.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/SRP.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/shell/GuiSingletons.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace upgradeaccounttest {
namespace {

using rdgui::UpgradeAccount;

constexpr uint32_t kAccountId = 4711;
constexpr uint32_t kLoginNumber = 5150;

// RSA generation is the slow step: one account key set for the file.
const rdencrypt::BuddyDataEncryption::AccountKeys& Keys()
{
    static const auto keys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(L"account password", 0);
    return keys;
}

std::shared_ptr<rdencrypt::BuddyDataEncryption> SignedInEncryption()
{
    auto encryption = std::make_shared<rdencrypt::BuddyDataEncryption>(L"account password");
    encryption->SetAccountKey(Keys().accountKeyByPassword);
    return encryption;
}

rdbuddytypes::BuddyResponse Answer(uint32_t errorId = 0)
{
    rdbuddytypes::BuddyResponse response;
    response.errorId = errorId;
    response.errorText = errorId ? L"group refused" : L"";
    return response;
}

rdhelper::ByteBuffer Bytes(const rdhelper::ByteArrayTuple& tuple) { return {tuple.data.get(), tuple.length}; }

class UpgradeAccountTest : public testing::Test {
protected:
    UpgradeAccountTest() { rdgui::ListRootInstance.Set(root); }
    ~UpgradeAccountTest() override { rdgui::ListRootInstance.Reset(); }

    // Records what the job sends; `awaited` says whether an answer may still come.
    void Record(UpgradeAccount& upgrade)
    {
        upgrade.SetSendFunction(
            [this](rdhelper::BCommand& command) {
                sent.push_back(command);
                return uint32_t(sent.size());
            },
            [this](uint32_t number) { return awaited.count(number) != 0; });
    }
    std::vector<int> Types() const
    {
        std::vector<int> types;
        for (const auto& command : sent)
            types.push_back(command.GetType());
        return types;
    }
    int Logged(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
    std::shared_ptr<rdgui::CBListRoot> root = std::make_shared<rdgui::CBListRoot>();
    std::vector<rdhelper::BCommand> sent;
    std::set<uint32_t> awaited;
};

TEST_F(UpgradeAccountTest, EachRequestCarriesTheAccountAndItsOwnParameters)
{
    auto encryption = std::make_shared<rdencrypt::BuddyDataEncryption>(L"a token's text");
    const rdhelper::ByteArrayTuple token = rdtest::TupleFromHex("01 02 03 04");
    auto upgrade = std::make_shared<UpgradeAccount>(kAccountId, L"account password", encryption, kLoginNumber, token);
    Record(*upgrade);
    upgrade->Start();
    upgrade->AddGroup(7);
    upgrade->AddBuddy(70, 7, L"secret", L"note");
    upgrade->AddBuddy(71, 7, L"", L"");
    upgrade->Finish();
    for (int i = 0; i < 4; ++i)
        upgrade->AnswerReceived(Answer());
    ASSERT_EQ(Types(), (std::vector<int>{102, 104, 103, 103, 105}));

    for (const auto& command : sent) {
        EXPECT_EQ(command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value, 3u) << int(command.GetType());
        EXPECT_EQ(command.GetParamU32(6).value, kAccountId);
        EXPECT_EQ(command.GetParamU32(22).value, kLoginNumber);
        EXPECT_EQ(rdtest::ToHex(command.GetParam(93)), "01 02 03 04");
    }
    // The keys: all six buffers, the verifier made for the account's ID as text, and the new
    // account key installed, though the encryption was made with another secret.
    const rdhelper::BCommand& keys = sent[0];
    for (const uint8_t id : {90, 91, 96, 200, 97, 99})
        EXPECT_GT(keys.GetParam(id).length, 0u) << int(id);
    EXPECT_EQ(keys.GetParam(97).length, 8u);
    EXPECT_EQ(Bytes(keys.GetParam(99)),
              rdencrypt::SRP::CreatePasswordVerifier(Bytes(keys.GetParam(97)), L"4711", L"account password"));
    auto server = std::make_shared<rdencrypt::BuddyDataEncryption>(L"account password");
    server->SetAccountKey(Bytes(keys.GetParam(90)));

    // The group's key is wrapped with that account key, and the contact's texts use it.
    const rdhelper::BCommand& group = sent[1];
    EXPECT_EQ(group.GetParamU32(17).value, 7u);
    server->SetGroupKey(7, Bytes(group.GetParam(89)));
    const rdhelper::BCommand& contact = sent[2];
    EXPECT_EQ(contact.GetParamU32(18).value, 70u);
    EXPECT_EQ(server->DecryptString(7, Bytes(contact.GetParam(35))), L"secret");
    EXPECT_EQ(server->DecryptString(7, Bytes(contact.GetParam(36))), L"note");
    EXPECT_EQ(sent[3].GetParamU32(18).value, 71u);
    EXPECT_EQ(sent[3].GetParam(35).length, 0u) << "empty texts are left out";
    EXPECT_EQ(sent[3].GetParam(36).length, 0u);
    EXPECT_EQ(sent[4].GetParam(17).length + sent[4].GetParam(18).length, 0u);
}

TEST_F(UpgradeAccountTest, RequestsLeaveOneAtATimeGroupsBeforeContactsAndTheEndLast)
{
    auto upgrade = std::make_shared<UpgradeAccount>(kAccountId, SignedInEncryption(), kLoginNumber);
    Record(*upgrade);
    root->SetUpgradeAccount(upgrade);
    upgrade->AddBuddy(30, 3, L"", L"");
    upgrade->AddGroup(3);
    upgrade->AddGroup(4);
    EXPECT_TRUE(sent.empty()) << "nothing before the start";
    upgrade->Start();
    EXPECT_EQ(Types(), (std::vector<int>{104}));
    upgrade->Finish();
    upgrade->Start();
    EXPECT_EQ(Types(), (std::vector<int>{104})) << "a second start does not send beside the first";
    upgrade->AnswerReceived(Answer());
    upgrade->AnswerReceived(Answer());
    EXPECT_EQ(Types(), (std::vector<int>{104, 104, 103}));
    EXPECT_EQ(sent[0].GetParamU32(17).value, 3u);
    EXPECT_EQ(sent[1].GetParamU32(17).value, 4u);
    EXPECT_EQ(root->GetUpgradeAccount(), upgrade);
    upgrade->AnswerReceived(Answer());
    EXPECT_EQ(Types(), (std::vector<int>{104, 104, 103, 105}));
    EXPECT_FALSE(root->GetUpgradeAccount()) << "the root lets go once the end is sent";
    EXPECT_EQ(Logged("UpgradeAccount::SendNextCommand: Finished Account Upgrade"), 1);
}

TEST_F(UpgradeAccountTest, TheKeysGoFirstAndTheEndWaitsForTheLastAnswer)
{
    auto upgrade = std::make_shared<UpgradeAccount>(kAccountId, L"account password", SignedInEncryption(),
                                                    kLoginNumber, rdhelper::ByteArrayTuple{});
    Record(*upgrade);
    upgrade->Start();
    upgrade->AddGroup(3);
    upgrade->Finish();
    EXPECT_EQ(Types(), (std::vector<int>{102}));
    EXPECT_EQ(sent[0].GetParam(93).length, 0u) << "no account buffer, no parameter 93";
    upgrade->AnswerReceived(Answer());
    EXPECT_EQ(Types(), (std::vector<int>{102, 104}));
    upgrade->AnswerReceived(Answer());
    EXPECT_EQ(Types(), (std::vector<int>{102, 104, 105}));
}

TEST_F(UpgradeAccountTest, AnErrorAnswerStopsTheJobUntilANewListResetsIt)
{
    auto upgrade = std::make_shared<UpgradeAccount>(kAccountId, SignedInEncryption(), kLoginNumber);
    Record(*upgrade);
    root->SetUpgradeAccount(upgrade);
    upgrade->Start();
    for (const uint32_t group : {3u, 4u, 5u})
        upgrade->AddGroup(group);
    upgrade->AnswerReceived(Answer());
    upgrade->AnswerReceived(Answer(12));
    upgrade->AddGroup(6);
    upgrade->AddBuddy(30, 3, L"", L"");
    upgrade->Finish();
    upgrade->AnswerReceived(Answer());
    EXPECT_EQ(Types(), (std::vector<int>{104, 104})) << "nothing after the error, not even the end";
    EXPECT_TRUE(upgrade->IsStopped());
    EXPECT_EQ(root->GetUpgradeAccount(), upgrade);
    EXPECT_EQ(Logged("UpgradeAccount::AnswerReceived: Error when upgrading: group refused"), 1);

    upgrade->Reset();
    upgrade->AddGroup(3);
    EXPECT_EQ(Types(), (std::vector<int>{104, 104, 104}));
}

TEST_F(UpgradeAccountTest, ANewListSendsNothingBesideARequestWhoseAnswerMayStillCome)
{
    auto upgrade = std::make_shared<UpgradeAccount>(kAccountId, SignedInEncryption(), kLoginNumber);
    Record(*upgrade);
    upgrade->Start();
    upgrade->AddGroup(3);
    awaited.insert(1);
    upgrade->Reset();
    upgrade->AddGroup(3);
    upgrade->AddGroup(4);
    EXPECT_EQ(Types(), (std::vector<int>{104}));
    // Its pending entry timed out: no answer comes, and the next list carries on.
    awaited.clear();
    upgrade->Reset();
    upgrade->AddGroup(3);
    EXPECT_EQ(Types(), (std::vector<int>{104, 104}));
}

TEST_F(UpgradeAccountTest, AnItemThatCannotBeEncryptedIsSkippedAndTheRestGoesOn)
{
    // No account key: no group key can be wrapped. A contact of a group without a key.
    auto withoutKey = std::make_shared<UpgradeAccount>(kAccountId,
                                                       std::make_shared<rdencrypt::BuddyDataEncryption>(L"x"), 1);
    Record(*withoutKey);
    withoutKey->Start();
    withoutKey->AddGroup(3);
    EXPECT_TRUE(sent.empty());
    auto upgrade = std::make_shared<UpgradeAccount>(kAccountId, SignedInEncryption(), kLoginNumber);
    Record(*upgrade);
    upgrade->Start();
    upgrade->AddBuddy(30, 9, L"secret", L"");
    upgrade->AddBuddy(31, 9, L"", L"");
    EXPECT_EQ(Types(), (std::vector<int>{103}));
    EXPECT_EQ(sent[0].GetParamU32(18).value, 31u);
    EXPECT_EQ(Logged("UpgradeAccount:UpgradeBuddy"), 2);
    EXPECT_EQ(Logged("secret"), 0);
}

} // namespace
} // namespace upgradeaccounttest
