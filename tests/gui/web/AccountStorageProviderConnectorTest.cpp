// The account storage's requests as the servers read them: the token's data and its HMAC-SHA-512
// under the account key, scope, namespace, key, value and expected version; nothing sent without a
// signed-in account, a channel or for a value over 64 KiB; a new token after signing in again; and
// the answers' results and their names.
#include "gui/web/AccountStorageProviderConnector.h"

#include "core/BCommand.h"
#include "crypto/AccountServiceToken.h"
#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoMAC.h"
#include "crypto/ISecureNetwork.h"
#include "gui/account/AccountTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace accountstorageproviderconnectortest {
namespace {

using rdgui::AccountStorageProviderConnector;
using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
namespace as = rdgui::accountstorage;

class FakeChannel : public rdencrypt::ISecureNetwork {
public:
    void SendBCommand(uint32_t id, const BCommand& command, SendCallback callback) override
    {
        sent.push_back({id, command, std::move(callback)});
    }
    void SendData(uint32_t, uint32_t, const ByteArrayTuple&, SendCallback) override {}
    boost::signals2::connection RegisterBCommandCallback(uint8_t, DataCallback) override { return {}; }

    struct Sent {
        uint32_t id;
        BCommand command;
        SendCallback callback;
    };
    std::vector<Sent> sent;
};

ByteArrayTuple Bytes(const std::string& text)
{
    auto bytes = ByteArrayTuple::Allocate(static_cast<uint32_t>(text.size()));
    std::memcpy(bytes.data.get(), text.data(), text.size());
    return bytes;
}

boost::uuids::uuid Uuid(uint8_t first)
{
    boost::uuids::uuid id{};
    for (uint8_t i = 0; i < 16; ++i)
        id.data[i] = static_cast<uint8_t>(first + i);
    return id;
}

ByteArrayTuple Hmac(const ByteArrayTuple& key, const ByteArrayTuple& data)
{
    rdencrypt::CryptoMAC_HMAC_SHA2_512 mac(std::make_shared<rdencrypt::CryptoKeyMAC>(rdhelper::ByteBuffer(key.begin(), key.length)));
    mac.Update(data);
    const auto& tag = mac.GetDigest();
    auto bytes = ByteArrayTuple::Allocate(static_cast<uint32_t>(tag.GetLength()));
    std::memcpy(bytes.data.get(), tag.GetData().get(), tag.GetLength());
    return bytes;
}

class AccountStorageProviderConnectorTest : public ::testing::Test {
protected:
    std::shared_ptr<AccountStorageProviderConnector> Make()
    {
        return AccountStorageProviderConnector::Create(
            {[this]() -> std::shared_ptr<rdencrypt::AccountServiceToken> {
                 ++tokensMade;
                 if (!signedIn)
                     return nullptr;
                 return std::make_shared<rdencrypt::AccountServiceToken>(accountId, 99, 3, as::kServiceName, key);
             },
             [this] { return channel; }});
    }

    bool signedIn = true;
    uint32_t accountId = 7001;
    int tokensMade = 0;
    ByteArrayTuple key = Bytes("the account's command token");
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
};

TEST_F(AccountStorageProviderConnectorTest, RequestsCarryTheSignedTokenAndTheirFields)
{
    const auto connector = Make();
    const ByteArrayTuple value = Bytes("{\"connections\":[]}");
    int answered = 0;
    const auto callback = [&](const boost::system::error_code&, const BCommand&) { ++answered; };
    ASSERT_TRUE(connector->StoreAccountStorageValue(Uuid(1), L"doc", value, callback));
    ASSERT_TRUE(connector->StoreAccountStorageValueIfVersion(Uuid(1), L"key", value, Uuid(100), callback));
    ASSERT_TRUE(connector->LoadAccountStorageKey(Uuid(1), L"key", callback));
    ASSERT_TRUE(connector->LoadAccountStorageDocument(Uuid(1), L"doc", callback));
    ASSERT_EQ(channel->sent.size(), 4u);
    EXPECT_EQ(tokensMade, 1);

    struct Expected {
        uint8_t type;
        uint32_t scope;
        std::wstring key;
        bool value;
        bool version;
    };
    const Expected expected[] = {{1, 1, L"doc", true, false},
                                 {1, 2, L"key", true, true},
                                 {3, 2, L"key", false, false},
                                 {3, 1, L"doc", false, false}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto& sent = channel->sent[i];
        const BCommand& command = sent.command;
        EXPECT_EQ(sent.id, 24u);
        EXPECT_EQ(command.GetType(), expected[i].type);
        EXPECT_EQ(command.GetParamU8(BCommand::ParamCommandClass).value, 31);
        const ByteArrayTuple data = command.GetParam(as::kParamTokenData);
        EXPECT_EQ(command.GetParam(as::kParamSignature), Hmac(key, data));
        rdhelper::BCommand token;
        ASSERT_GT(token.TryDeserialize(data.begin(), static_cast<int32_t>(data.length)), 0);
        EXPECT_EQ(token.GetParamByteString(rdencrypt::AccountServiceToken::kParamServiceName).value,
                  "AccountStorageProvider");
        EXPECT_EQ(command.GetParam(as::kParamScope).length, 4u);
        EXPECT_EQ(command.GetParamU32(as::kParamScope).value, expected[i].scope);
        const ByteArrayTuple area = command.GetParam(as::kParamNamespace);
        ASSERT_EQ(area.length, 16u);
        EXPECT_EQ(std::memcmp(area.begin(), Uuid(1).data, 16), 0);
        EXPECT_EQ(command.GetParamString(as::kParamKey).value, expected[i].key);
        EXPECT_EQ(command.GetParam(as::kParamValue), expected[i].value ? value : ByteArrayTuple());
        const ByteArrayTuple version = command.GetParam(as::kParamExpectedVersion);
        EXPECT_EQ(version.length, expected[i].version ? 16u : 0u);
        if (expected[i].version)
            EXPECT_EQ(std::memcmp(version.begin(), Uuid(100).data, 16), 0);
    }
    channel->sent[2].callback({}, BCommand(4, 31));
    EXPECT_EQ(answered, 1);
}

TEST_F(AccountStorageProviderConnectorTest, NothingIsSentWithoutAccountChannelOrWithinTheValueBound)
{
    const auto never = [](const boost::system::error_code&, const BCommand&) { FAIL(); };
    signedIn = false;
    auto connector = Make();
    EXPECT_FALSE(connector->LoadAccountStorageKey(Uuid(1), L"key", never));
    EXPECT_FALSE(connector->HasValidLoginToken());

    signedIn = true;
    accountId = 0; // a token the servers would refuse
    EXPECT_FALSE(connector->LoadAccountStorageKey(Uuid(1), L"key", never));
    accountId = 7001;
    EXPECT_FALSE(connector->StoreAccountStorageValue(Uuid(1), L"doc", ByteArrayTuple::Allocate(64 * 1024 + 1), never));
    EXPECT_TRUE(connector->StoreAccountStorageValue(Uuid(1), L"doc", ByteArrayTuple::Allocate(64 * 1024), never));
    channel.reset();
    EXPECT_FALSE(connector->LoadAccountStorageDocument(Uuid(1), L"doc", never));
}

TEST_F(AccountStorageProviderConnectorTest, ASignOutDropsTheTokenAndTheNextSignInMakesANewOne)
{
    const auto connector = Make();
    connector->OnLoginStateChanged(rdguibackend::Account::LoggedIn);
    ASSERT_TRUE(connector->LoadAccountStorageKey(Uuid(1), L"key", {}));
    connector->OnLoginStateChanged(rdguibackend::Account::LoggedOut);
    signedIn = false;
    EXPECT_FALSE(connector->LoadAccountStorageKey(Uuid(1), L"key", {}));
    signedIn = true;
    connector->OnLoginStateChanged(rdguibackend::Account::LoggedIn);
    ASSERT_TRUE(connector->LoadAccountStorageKey(Uuid(1), L"key", {}));
    ASSERT_EQ(channel->sent.size(), 2u);
    // Each token has its own nonce, so its data differ.
    EXPECT_NE(channel->sent[0].command.GetParam(as::kParamTokenData), channel->sent[1].command.GetParam(as::kParamTokenData));
}

TEST(AccountStorageAnswerTest, ResultsAndTheirNames)
{
    EXPECT_EQ(rdgui::GetAccountStorageResultName(0), L"NoError");
    EXPECT_EQ(rdgui::GetAccountStorageResultName(7), L"NoValueFound");
    EXPECT_EQ(rdgui::GetAccountStorageResultName(8), L"VersionMismatch");
    EXPECT_EQ(rdgui::GetAccountStorageResultName(9), L"");

    BCommand load(as::kTypeLoadAnswer, as::kCommandClass);
    load.SetParamBuffer(as::kAnswerParamValue, Bytes("stored"));
    load.SetParamBuffer(as::kAnswerParamVersion, ByteArrayTuple::Allocate(16));
    auto read = as::ReadAnswer(load); // no result: 0
    EXPECT_EQ(read.result, 0u);
    EXPECT_EQ(read.value, Bytes("stored"));
    EXPECT_TRUE(read.version.has_value());

    struct Case {
        std::function<void(BCommand&)> change;
        uint32_t result;
    };
    const Case cases[] = {
        {[](BCommand& c) { c.SetParamU8(as::kAnswerParamResult, 8); }, 0}, // not 4 bytes: 0
        {[](BCommand& c) { c.SetParamU32(as::kAnswerParamResult, 8); }, 8},
        {[](BCommand& c) { c.SetParamBuffer(as::kAnswerParamVersion, ByteArrayTuple::Allocate(15)); }, 2},
        {[](BCommand& c) { c.SetParamBuffer(as::kAnswerParamValue, ByteArrayTuple::Allocate(64 * 1024 + 1)); }, 2},
    };
    for (const Case& c : cases) {
        BCommand answer = load;
        c.change(answer);
        read = as::ReadAnswer(answer);
        EXPECT_EQ(read.result, c.result);
        if (read.result != 0)
            EXPECT_TRUE(read.value.empty());
    }
}

} // namespace
} // namespace accountstorageproviderconnectortest
