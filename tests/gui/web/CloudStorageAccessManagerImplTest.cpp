// The cloud-storage connections against the fake account storage, its answers delivered on a
// thread of their own as the channel delivers them: the first use stores a key (scope 2, zero
// version) and answers ""; saved connections are stored only as ciphertext and read back by
// another manager of the account; a key stored meanwhile is loaded instead of a second one; merge
// and document rules; and failures that answer "" or nothing, never a document as if stored.
#include "gui/web/CloudStorageAccessManagerImpl.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "crypto/AccountServiceToken.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/ISecureNetwork.h"
#include "gui/account/AccountTypes.h"
#include "gui/web/AccountStorageProviderConnector.h"
#include "ipc/CIOService.h"
#include "support/DueTimers.h"
#include "support/FakeAccountStorage.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <thread>

namespace cloudstorageaccessmanagerimpltest {
namespace {

namespace cs = rdgui::CloudStorage;
namespace as = rdgui::accountstorage;
using rdhelper::BCommand;
using rdtest::FakeAccountStorage;

// The fake storage files entries under this number and the token built in Make carries it too, so
// both must keep using the one constant.
constexpr uint32_t kAccount = 7001;

// Gives the key under which the fake storage files this feature's entries: the namespace text
// parsed into its 16 raw bytes. A malformed text makes the generator throw, so the test fails
// instead of looking in a wrong area.
FakeAccountStorage::Namespace Area()
{
    const boost::uuids::uuid id = boost::uuids::string_generator()(cs::accessmanager::kNamespace);
    FakeAccountStorage::Namespace area{};
    std::memcpy(area.data(), id.data, 16);
    return area;
}

// The servers' side of the channel: answers come back on a thread of their own.
class StorageChannel : public rdencrypt::ISecureNetwork {
public:
    // The thread starts here and uses m_delivery at once, which works because m_thread is the last
    // member declared and so the last one built.
    explicit StorageChannel(FakeAccountStorage& storage) : m_storage(storage), m_thread([this] { m_delivery.run(); }) {}
    ~StorageChannel() override
    {
        // Dropping the work guard lets run() return once the posted answers have been delivered.
        // Joining without this step would wait forever.
        m_work.reset();
        m_thread.join();
    }
    // The storage is asked at once on the caller's thread; only the answer travels to the delivery
    // thread. Callers therefore never see their callback run inside the send itself.
    void SendBCommand(uint32_t id, const BCommand& command, SendCallback callback) override
    {
        EXPECT_EQ(id, as::kDestination);
        ++sent;
        // A set error answers without asking the storage, so the storage's own request counts do
        // not move, while `sent` does.
        if (error) {
            boost::asio::post(m_delivery, [callback, e = *error] { callback(e, BCommand()); });
            return;
        }
        // No answer from the storage means the callback is dropped and never called, which is how
        // a silent server looks to the client.
        const std::optional<BCommand> answer = m_storage.Answer(command);
        if (answer)
            boost::asio::post(m_delivery, [callback, a = *answer] { callback({}, a); });
    }
    void SendData(uint32_t, uint32_t, const rdhelper::ByteArrayTuple&, SendCallback) override {}
    boost::signals2::connection RegisterBCommandCallback(uint8_t, DataCallback) override { return {}; }

    // Until every answer has been delivered and what it started has run, with no request left.
    void Settle()
    {
        // One quiet pass is not enough, because an answer may start follow-up work that sends
        // again. Two passes in a row must leave `sent` unchanged: if a key load leads to a
        // document load, `sent` goes from 1 to 2 during the pass, quiet falls back to 0 and two
        // further passes are needed.
        for (int quiet = 0; quiet < 2;) {
            const int before = sent;
            for (int round = 0; round < 2; ++round) {
                // Work may hop between the common service and the delivery thread, so the service
                // is drained before the marker, to send what is pending, and after it, to run what
                // the answers queued.
                rdtest::DrainService(*rdhelper::CIOService::GetIOService());
                std::promise<void> done;
                // A single thread runs m_delivery in posting order, so when this marker runs, each
                // answer posted before it has been delivered.
                boost::asio::post(m_delivery, [&] { done.set_value(); });
                // The assertion needs a function returning void, and on a timeout it leaves only
                // Settle; the calling test goes on to its next line.
                ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
                rdtest::DrainService(*rdhelper::CIOService::GetIOService());
            }
            quiet = sent == before ? quiet + 1 : 0;
        }
    }

    // Raised before the error check, so it counts refused sends too. It is atomic because sends
    // need not come from the test's thread.
    std::atomic<int> sent{0};
    // Read without a lock, so tests change it only while the channel is settled.
    std::optional<boost::system::error_code> error;

private:
    FakeAccountStorage& m_storage;
    boost::asio::io_context m_delivery;
    // Keeps run() from returning while no answer is queued. It takes its executor from m_delivery
    // and must stay declared after it.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work{m_delivery.get_executor()};
    std::thread m_thread;
};

// The signed-in account's data key, made once: an RSA pair is slow to make.
std::shared_ptr<rdencrypt::BuddyDataEncryption> AccountEncryption()
{
    // A function-local static is built once, even with several threads calling. Since Make hands
    // this same object to each manager, a connection key stored by one can be opened by the next.
    static const auto encryption = [] {
        const auto keys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(L"account password", 0);
        auto made = std::make_shared<rdencrypt::BuddyDataEncryption>(L"account password");
        made->SetAccountKey(keys.accountKeyByPassword);
        return made;
    }();
    return encryption;
}

// The account is registered with this secret and tokenSecret starts as a copy of it, so requests
// are accepted until a test changes the copy.
const std::vector<uint8_t> kSecret{'s', 'e', 'c', 'r', 'e', 't'};

class CloudStorageAccessManagerImplTest : public ::testing::Test {
protected:
    CloudStorageAccessManagerImplTest() { storage.AddAccount(kAccount, kSecret); }

    // Builds a separate manager with its own connector over the fixture's one storage and channel,
    // so a second call stands for another program of the same account. The links capture the
    // fixture, so a manager must not outlive it.
    std::shared_ptr<cs::CloudStorageAccessManagerImpl> Make()
    {
        cs::CloudStorageAccessManagerImpl::Links links;
        links.connector = rdgui::AccountStorageProviderConnector::Create(
            {[this]() -> std::shared_ptr<rdencrypt::AccountServiceToken> {
                 // The flag and the secret are read when the token is asked for, not when the
                 // manager is made, so a test can change them between two managers or two
                 // requests.
                 if (!signedIn)
                     return nullptr;
                 auto secret = rdhelper::ByteArrayTuple::Allocate(uint32_t(tokenSecret.size()));
                 std::memcpy(secret.data.get(), tokenSecret.data(), tokenSecret.size());
                 return std::make_shared<rdencrypt::AccountServiceToken>(kAccount, 99, 3, as::kServiceName, secret);
             },
             [this] { return channel; }});
        links.storageAvailable = [this] { return signedIn.load(); };
        links.accountEncryption = [] { return AccountEncryption(); };
        auto manager = cs::CloudStorageAccessManagerImpl::Create(std::move(links));
        manager->Init();
        return manager;
    }

    // The document the manager answers, or none when it answers nothing.
    std::optional<std::wstring> Request(cs::CloudStorageAccessManagerImpl& manager)
    {
        return Wait([&](auto callback) { manager.RequestCloudStorageAuthentications(callback); });
    }
    std::optional<std::wstring> Save(cs::CloudStorageAccessManagerImpl& manager, const cs::CloudStorageAuthentication& c)
    {
        return Wait([&](auto callback) { manager.SaveCloudStorageAuthentication(c, callback); });
    }
    // Runs one request to its end and tells two outcomes apart that a plain string could not: the
    // answer L"" and no answer at all, which comes back as nullopt.
    template <class Start>
    std::optional<std::wstring> Wait(Start start)
    {
        // The callback shares ownership of the promise, so one that comes after Wait has returned
        // still has a valid target. A second call of the same callback would throw from set_value,
        // so a double answer does not pass unnoticed.
        auto answer = std::make_shared<std::promise<std::wstring>>();
        auto future = answer->get_future();
        start([answer](const std::wstring& text) { answer->set_value(text); });
        channel->Settle();
        // After Settle nothing more is on its way, so the future is only polled; waiting longer
        // would just slow the tests that expect no answer.
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return std::nullopt;
        return future.get();
    }

    // Looks straight into the fake storage, past the manager and the channel, so it shows the
    // bytes as stored and leaves `sent` alone.
    std::optional<FakeAccountStorage::Entry> Stored(uint32_t scope, const std::wstring& key) const
    {
        return storage.Get(kAccount, scope, Area(), key);
    }

    FakeAccountStorage storage;
    // The channel keeps a reference to storage, so it has to be declared after it.
    std::shared_ptr<StorageChannel> channel = std::make_shared<StorageChannel>(storage);
    std::atomic<bool> signedIn{true};
    std::vector<uint8_t> tokenSecret = kSecret;
};

const cs::CloudStorageAuthentication kDrive{L"drive", L"access-token-1", L"refresh-token-1"};

TEST_F(CloudStorageAccessManagerImplTest, FirstUseStoresAKeyAndSavedConnectionsComeBackForTheNextProgram)
{
    auto manager = Make();
    // The request finds neither a key nor a document. It creates the key and answers the empty
    // text, and the checks below show that no empty document is stored along the way.
    EXPECT_EQ(Request(*manager), L"");
    const auto key = Stored(as::kScopeKey, L"CloudStorageKey");
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->value.empty());
    EXPECT_FALSE(Stored(as::kScopeDocument, L"ConnectedStorages"));
    EXPECT_EQ(storage.RequestCount(1), 1u); // the conditional key store, nothing else

    const std::wstring saved = *Save(*manager, kDrive);
    EXPECT_EQ(cs::ParseCloudStorageAuthentications(saved).size(), 1u);
    const auto document = Stored(as::kScopeDocument, L"ConnectedStorages");
    ASSERT_TRUE(document);
    // The stored bytes are turned into a string only to search them: neither the token nor the
    // provider name may appear in readable form.
    const std::string cipher(document->value.begin(), document->value.end());
    EXPECT_EQ(cipher.find("access-token-1"), std::string::npos);
    EXPECT_EQ(cipher.find("drive"), std::string::npos);

    // Another program of the account: it loads the stored key and reads the same list.
    manager.reset();
    auto next = Make();
    // Equal text shows that the second manager opened the stored key, decrypted the document and
    // wrote it in the same normal form as the save's answer.
    EXPECT_EQ(Request(*next), saved);
    // The two stores are the key from the first request and the document from the save; the second
    // manager adds none.
    EXPECT_EQ(storage.RequestCount(1), 2u);
    EXPECT_EQ(Stored(as::kScopeKey, L"CloudStorageKey")->version, key->version);
}

TEST_F(CloudStorageAccessManagerImplTest, AKeyStoredMeanwhileIsLoadedAndNotCreatedAgain)
{
    auto first = Make();
    // This one save stores both the key and the document, which are the first two stores in the
    // count at the end.
    ASSERT_TRUE(Save(*first, kDrive));
    const auto key = Stored(as::kScopeKey, L"CloudStorageKey");

    // The second program's key load sees none yet, so it tries to create one.
    storage.SetFault({as::kTypeLoad, rdgui::NoValueFound, false, 1});
    // The fault covers a single load, so only the first look for the key is told there is none;
    // the load after the refused create reaches the real key.
    auto second = Make();
    // The path is: load says no key, the conditional store is refused because one exists, the key
    // is loaded again, then the document is read with it.
    const auto answered = Request(*second);
    ASSERT_TRUE(answered);
    EXPECT_EQ(cs::ParseCloudStorageAuthentications(*answered).at(0).accessToken, L"access-token-1");
    EXPECT_EQ(Stored(as::kScopeKey, L"CloudStorageKey")->version, key->version);
    // Key, document, refused second key: the refusal does not lead to another create.
    EXPECT_EQ(storage.RequestCount(1), 3u);
}

TEST_F(CloudStorageAccessManagerImplTest, SavingMergesByProviderAndKeepsAStoredRefreshToken)
{
    auto manager = Make();
    ASSERT_TRUE(Save(*manager, kDrive));
    // Provider names are compared with regard to case, so "Drive" becomes a second entry beside
    // "drive".
    ASSERT_TRUE(Save(*manager, {L"Drive", L"other", L"r2"}));
    // An empty refresh token means none was supplied: the access token is replaced and the stored
    // refresh token stays.
    const auto merged = Save(*manager, {L"drive", L"access-token-2", L""});
    ASSERT_TRUE(merged);
    const auto list = cs::ParseCloudStorageAuthentications(*merged);
    // The update happens in place, so "drive" keeps index 0 and the order of first saving is
    // preserved.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].provider, L"drive");
    EXPECT_EQ(list[0].accessToken, L"access-token-2");
    EXPECT_EQ(list[0].refreshToken, L"refresh-token-1");
    EXPECT_EQ(list[1].provider, L"Drive");
}

TEST_F(CloudStorageAccessManagerImplTest, FailuresAnswerEmptyOrNothingAndNeverStoreOverUnreadConnections)
{
    auto manager = Make();
    ASSERT_TRUE(Save(*manager, kDrive));
    const auto stored = Stored(as::kScopeDocument, L"ConnectedStorages");

    // A load the servers refuse answers "", and a save over it stores nothing.
    storage.SetFault({as::kTypeLoad, rdgui::DatabaseError, false, 2});
    // The key is already held, so this request uses up one of the two faulty loads with its
    // document, and the save below uses the other.
    EXPECT_EQ(Request(*manager), L"");
    // A save has to read the list before it can merge. When that read fails it gives no answer and
    // stores nothing, since storing would replace the drive connection with a list holding only
    // "box".
    EXPECT_FALSE(Save(*manager, {L"box", L"a", L"r"}));
    EXPECT_EQ(Stored(as::kScopeDocument, L"ConnectedStorages")->version, stored->version);

    // A channel error answers "" too.
    channel->error = boost::system::errc::make_error_code(boost::system::errc::timed_out);
    EXPECT_EQ(Request(*manager), L"");
    channel->error.reset();

    // A silent storage, and no signed-in account, answer nothing; the latter sends nothing.
    storage.SetFault({as::kTypeLoad, 0, true, 1});
    // The request goes out but its callback is never called, so Wait returns nullopt and not the
    // empty text of a refused load.
    EXPECT_FALSE(Request(*manager));
    signedIn = false;
    // Taken after the silent request, so the comparison below covers only the two calls made while
    // signed out.
    const int sent = channel->sent;
    EXPECT_FALSE(Request(*manager));
    EXPECT_FALSE(Save(*manager, kDrive));
    EXPECT_EQ(channel->sent, sent);
    signedIn = true;

    // A document that does not decrypt reads as no connections.
    storage.Put(kAccount, as::kScopeDocument, Area(), L"ConnectedStorages", {1, 2, 3, 4, 5});
    EXPECT_EQ(Request(*manager), L"");
}

TEST_F(CloudStorageAccessManagerImplTest, AKeyThatCannotBeReadLeavesTheConnectionsUnreadAndUnstored)
{
    auto first = Make();
    ASSERT_TRUE(Save(*first, kDrive));
    const auto document = Stored(as::kScopeDocument, L"ConnectedStorages");
    // Three bytes that are no usable key replace the stored one. The first manager already holds
    // the real key, so a new manager is needed to meet them.
    storage.Put(kAccount, as::kScopeKey, Area(), L"CloudStorageKey", {9, 9, 9});

    auto other = Make();
    // An unreadable key gives no answer at all, unlike an unreadable document, which reads as L"".
    // The bad key is not replaced by a new one either, as that would make the existing document
    // unreadable for good.
    EXPECT_FALSE(Request(*other));
    EXPECT_FALSE(Save(*other, {L"box", L"a", L"r"}));
    EXPECT_EQ(Stored(as::kScopeDocument, L"ConnectedStorages")->value, document->value);
}

TEST_F(CloudStorageAccessManagerImplTest, SigningOutDropsTheKeyAndSigningInLoadsItAgain)
{
    auto manager = Make();
    ASSERT_TRUE(Request(*manager));
    // The key is loaded by now. With n loads so far, the next request makes n+1, signing in again
    // n+2 for the key, and the last request n+3 for its document.
    const std::size_t loads = storage.RequestCount(3);
    ASSERT_TRUE(Request(*manager));
    EXPECT_EQ(storage.RequestCount(3), loads + 1); // the document only

    manager->OnLoginStateChanged(rdguibackend::Account::LoggedOut);
    manager->OnLoginStateChanged(rdguibackend::Account::LoggedIn); // loads the key at once
    // The state change has no callback to wait on, so the key load it starts must be settled by
    // hand before counting.
    channel->Settle();
    EXPECT_EQ(storage.RequestCount(3), loads + 2);
    ASSERT_TRUE(Request(*manager));
    EXPECT_EQ(storage.RequestCount(3), loads + 3);
}

TEST_F(CloudStorageAccessManagerImplTest, RequestsNotSignedByTheAccountAreRefused)
{
    auto first = Make();
    ASSERT_TRUE(Save(*first, kDrive));
    const auto key = Stored(as::kScopeKey, L"CloudStorageKey");

    // Changed only after the first manager has saved. The last check of this test expects that
    // manager to go on working with the token it obtained under the right secret.
    tokenSecret = {'f', 'o', 'r', 'g', 'e', 'd'};
    auto forged = Make();
    EXPECT_FALSE(Request(*forged));
    // The provider matches the stored one, so an accepted save would overwrite its access token;
    // the final check would then read "stolen".
    EXPECT_FALSE(Save(*forged, {L"drive", L"stolen", L""}));
    EXPECT_EQ(Stored(as::kScopeKey, L"CloudStorageKey")->version, key->version);
    EXPECT_EQ(cs::ParseCloudStorageAuthentications(*Request(*first)).at(0).accessToken, L"access-token-1");
}

struct DocumentCase {
    const wchar_t* stored;
    const wchar_t* read;
};

TEST(CloudStorageDocumentTest, ReadingNormalisesTheDocument)
{
    // Anything without an array under oauthData gives an empty list, which is written as the empty
    // text and not as an empty array. Unknown members are dropped and wrongly typed fields become
    // empty, so the four mixed elements leave two blank entries. In the last case the raw literal
    // hands the parser the escape itself, and the expected text holds the real character.
    const DocumentCase cases[] = {
        {L"", L""},
        {L"not json", L""},
        {L"[1,2]", L""},
        {LR"({"oauthData":null})", L""},
        {LR"({"oauthData":{"provider":"a"}})", L""},
        {LR"({"x":1,"oauthData":[{"provider":"a","accessToken":"t","refreshToken":"r","extra":1}]})",
         LR"({"oauthData":[{"accessToken":"t","provider":"a","refreshToken":"r"}]})"},
        {LR"({"oauthData":[7,"s",null,{"provider":5,"accessToken":["t"]}]})",
         LR"({"oauthData":[{"accessToken":"","provider":"","refreshToken":""},{"accessToken":"","provider":"","refreshToken":""}]})"},
        {LR"({"oauthData":[{"provider":"\u00e9t\u00e9"}]})",
         L"{\"oauthData\":[{\"accessToken\":\"\",\"provider\":\"\u00e9t\u00e9\",\"refreshToken\":\"\"}]}"},
    };
    for (const DocumentCase& c : cases)
        EXPECT_EQ(cs::SerializeCloudStorageAuthentications(cs::ParseCloudStorageAuthentications(c.stored)), c.read)
            << rdhelper::WStringToUtf8(c.stored);
}

TEST(CloudStorageDocumentTest, AListHoldsAtMostSixtyFourConnections)
{
    cs::CloudStorageAuthentications list;
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(cs::MergeCloudStorageAuthentication(list, {L"p" + std::to_wstring(i), L"t", L"r"}));
    // The loop filled the list with p0 to p63, so a 65th provider is refused by the return value.
    // Replacing an entry, as for p3 next, still works because the count stays at 64.
    EXPECT_FALSE(cs::MergeCloudStorageAuthentication(list, {L"one more", L"t", L"r"}));
    EXPECT_TRUE(cs::MergeCloudStorageAuthentication(list, {L"p3", L"new", L""}));
    EXPECT_EQ(list.size(), 64u);
    EXPECT_EQ(list[3].accessToken, L"new");

    // Added past the merge function on purpose: the list now holds 65 entries, and the round trip
    // through text must bring it back to 64.
    list.push_back({L"p64", L"t", L"r"});
    EXPECT_EQ(cs::ParseCloudStorageAuthentications(cs::SerializeCloudStorageAuthentications(list)).size(), 64u);
}

} // namespace
} // namespace cloudstorageaccessmanagerimpltest
