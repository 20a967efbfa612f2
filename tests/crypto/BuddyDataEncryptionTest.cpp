#include "crypto/BuddyDataEncryption.h"

#include "core/CException.h"
#include "crypto/CipherStoredData.h"
#include "crypto/CryptoKey.h"
#include "crypto/CryptoKeyRSA.h"
#include "support/CryptoFailure.h"
#include "support/PackedRsaKey.h"
#include "support/StoredDataMasterKeyPairs.h"
#include "support/ThreadRuns.h"

#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace rdencrypt;
using rdhelper::ByteBuffer;
using Failure = rdtest::CryptoFailure;

namespace {

const wchar_t kPassword[] = L"account password";
const Failure kNoGroupKey{"BuddyDataException: BuddyListKeyStore: key does not exist", 2};

ByteBuffer Buffer(const std::string& bytes) { return ByteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())); }

// CryptoFailureOf, which also shows a BuddyDataException, under a prefix that tells the two apart.
Failure FailureOf(const std::function<void()>& action)
{
    return rdtest::CryptoFailureOf([&] {
        try {
            action();
        } catch (const BuddyDataException& error) {
            throw CryptoException(std::string("BuddyDataException: ") + error.what(), error.Code());
        }
    });
}

// RSA generation is the slow step: one account for the whole file.
const BuddyDataEncryption::AccountKeys& Account()
{
    static const BuddyDataEncryption::AccountKeys keys = BuddyDataEncryption::CreateAccountKeys(kPassword, 0);
    return keys;
}

std::shared_ptr<BuddyDataEncryption> SignedIn()
{
    auto buddy = std::make_shared<BuddyDataEncryption>(kPassword);
    buddy->SetAccountKey(Account().accountKeyByPassword);
    return buddy;
}

} // namespace

TEST(BuddyDataEncryptionTest, CreatedAccountKeysWorkEndToEnd)
{
    const BuddyDataEncryption::AccountKeys& keys = Account();
    EXPECT_EQ(keys.publicKey.GetLength(), 273u);
    // The pair in 128-byte blocks of the 1024-bit master key: 529 bytes packed, 7 blocks. Whoever
    // holds the master key's private half recovers the account's pair.
    EXPECT_EQ(keys.accountKeyByWellKnownKey.GetLength(), 896u);
    const auto& master = rdtest::StoredDataMasterKeyPairs[0];
    CipherRSA masterPrivate(std::make_shared<CryptoKeyRSA>(rdtest::PackRsaKey(
        CryptoPP::Integer(master.modulus), 65537, CryptoPP::Integer(master.privateExponent), true)));
    const CryptoKeyRSA recovered(masterPrivate.Decrypt(keys.accountKeyByWellKnownKey));
    EXPECT_TRUE(recovered.IsDecryptionKey());
    EXPECT_EQ(recovered.ExportEncryptionKey(), keys.publicKey);

    BuddyDataEncryption other(L"another password");
    EXPECT_THROW(other.SetAccountKey(keys.accountKeyByPassword), CryptoException);
    EXPECT_EQ(other.GetAccountKey(), nullptr);

    const auto buddy = SignedIn();
    const auto accountKey = buddy->GetAccountKey();
    ASSERT_NE(accountKey, nullptr);
    EXPECT_TRUE(accountKey->IsWrappingKey());
    EXPECT_TRUE(accountKey->IsDecryptionKey());
    EXPECT_EQ(accountKey->ExportEncryptionKey(), keys.publicKey);
    EXPECT_TRUE(buddy->GetAccountKeyHandle()->IsValid());
    EXPECT_TRUE(StoredDataKeyHandle(keys.publicKey).IsValid());

    // The data key comes back under the account key, as a group key and as the meeting key.
    buddy->SetGroupKey(1, keys.dataKeyByAccountKey);
    buddy->SetMeetingKey(keys.dataKeyByAccountKey);
    const ByteBuffer note = buddy->EncryptString(1, L"note");
    EXPECT_EQ(buddy->DecryptString(1, note), L"note");
    EXPECT_EQ(buddy->DecryptWithMeetingKey(note), Buffer(std::string("note", 5)));
    buddy->AddPublicKey(77, keys.publicKey);

    // A login token's text serves as a password for the same account key.
    BuddyDataEncryption byToken(L"token text");
    byToken.SetAccountKey(buddy->ExportAccountKey(L"token text"));
    EXPECT_EQ(byToken.GetAccountKey()->ExportFullKey(), accountKey->ExportFullKey());
}

TEST(BuddyDataEncryptionTest, KeysThatAreNotSetYet)
{
    BuddyDataEncryption buddy(kPassword);
    EXPECT_EQ(buddy.GetAccountKey(), nullptr);
    EXPECT_EQ(buddy.GetAccountKeyHandle()->GetKeyID(), 0);
    const Failure noWrappingKey{"StoredDataKeyHandle: invalid wrapping key", 3};
    EXPECT_EQ(FailureOf([&] { buddy.CreateGroupKey(1); }), noWrappingKey);
    EXPECT_EQ(FailureOf([&] { buddy.SetGroupKey(1, Account().dataKeyByAccountKey); }), noWrappingKey);
    EXPECT_EQ(FailureOf([&] { buddy.DecryptWithMeetingKey(Buffer("x")); }),
              (Failure{"StoredDataKeyHandle: no key set", 3}));
    EXPECT_EQ(FailureOf([&] { buddy.EncryptString(1, L"x"); }), kNoGroupKey);
    EXPECT_EQ(FailureOf([&] { buddy.DecryptString(1, Buffer("x")); }), kNoGroupKey);
}

TEST(BuddyDataEncryptionTest, GroupKeys)
{
    const auto buddy = SignedIn();
    const ByteBuffer first = buddy->CreateNewGroupKey();
    const ByteBuffer second = buddy->CreateNewGroupKey();
    buddy->SetGroupKey(3, first);
    buddy->SetGroupKey(4, second);
    const ByteBuffer underSecond = buddy->EncryptString(4, L"b");
    buddy->SetGroupKey(3, second);
    EXPECT_EQ(buddy->DecryptString(3, underSecond), L"b");
    // A group key that does not unwrap leaves the table as it was.
    EXPECT_THROW(buddy->SetGroupKey(3, Buffer("no wrapped key")), CryptoException);
    EXPECT_EQ(buddy->DecryptString(3, underSecond), L"b");

    // A created group key is kept and reaches another session of the account in wrapped form.
    const ByteBuffer created = buddy->CreateGroupKey(6);
    const ByteBuffer secret = buddy->EncryptString(6, L"secret");
    BuddyDataEncryption elsewhere(kPassword);
    elsewhere.SetAccountKey(buddy->ExportAccountKey(kPassword));
    elsewhere.SetGroupKey(6, created);
    EXPECT_EQ(elsewhere.DecryptString(6, secret), L"secret");

    // The caller's handle gets the new data key.
    StoredDataKeyHandle handle;
    buddy->SetGroupKey(8, buddy->CreateDataKey(handle));
    ASSERT_TRUE(handle.IsValid());
    const auto read = [&](const std::string& plain) {
        return buddy->DecryptString(8, handle.Encrypt(Buffer(plain), BlockCipherModeCBC));
    };
    EXPECT_EQ(read(std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(read("whole"), L"whole");
    const ByteBuffer empty = buddy->EncryptString(8, L"");
    EXPECT_FALSE(empty.IsEmpty());
    EXPECT_EQ(handle.Decrypt(empty, BlockCipherModeCBC), Buffer(std::string(1, '\0')));
    EXPECT_EQ(buddy->DecryptString(8, empty), L"");
}

TEST(BuddyDataEncryptionTest, KeyStoreTable)
{
    BuddyListKeyStore table;
    const auto key = std::make_shared<StoredDataKeyHandle>(false, false);
    const auto other = std::make_shared<StoredDataKeyHandle>(false, false);
    EXPECT_FALSE(table.Contains(5));
    EXPECT_EQ(FailureOf([&] { table.Get(5); }), kNoGroupKey);
    table.Add(5, key);
    EXPECT_EQ(FailureOf([&] { table.Add(5, other); }), (Failure{"BuddyDataException: BuddyListKeyStore: Trying to add existing Key", 1}));
    EXPECT_EQ(table.Get(5), key);
    table.Replace(5, other);
    EXPECT_EQ(table.Get(5), other);
    table.Replace(6, key);
    EXPECT_TRUE(table.Contains(6));
}

// The threads meet before each account ID, so that its first insertions come at the same time.
TEST(BuddyDataEncryptionTest, ConcurrentInsertionsOfOneIdAllSucceed)
{
    constexpr int kThreads = 4;
    constexpr uint32_t kAccounts = 1000;
    constexpr uint32_t kGroupRounds = 4;
    const auto buddy = SignedIn();
    const ByteBuffer groupKey = buddy->CreateNewGroupKey();
    buddy->SetGroupKey(1, groupKey);
    const ByteBuffer text = buddy->EncryptString(1, L"shared");
    std::barrier meet(kThreads);
    const auto errors = rdtest::RunOnThreads(kThreads, [&](int) -> std::string {
        for (uint32_t account = 0; account < kAccounts; ++account) {
            meet.arrive_and_wait();
            try {
                buddy->AddPublicKey(account, Account().publicKey);
            } catch (...) {
                meet.arrive_and_drop(); // the others go on without this thread
                throw;
            }
        }
        for (uint32_t round = 0; round < kGroupRounds; ++round) {
            buddy->SetGroupKey(100 + round, groupKey);
            buddy->SetGroupKey(1, groupKey);
            if (buddy->DecryptString(1, text) != L"shared")
                return "the group key was lost";
        }
        return "";
    });
    EXPECT_EQ(errors, std::vector<std::string>(kThreads));
}

TEST(BuddyDataEncryptionTest, IsSamePrefix)
{
    const std::string base = "0123456789abcdefghijklmnopqrstuvwxyz";
    const auto same = [&](size_t lengthA, size_t lengthB, uint32_t minimum, size_t differAt = std::string::npos) {
        std::string b = base.substr(0, lengthB);
        if (differAt != std::string::npos)
            b[differAt] = '!';
        return IsSamePrefix(Buffer(base.substr(0, lengthA)), Buffer(b), minimum);
    };
    EXPECT_FALSE(same(15, 15, 0));
    EXPECT_TRUE(same(16, 16, 0));
    EXPECT_TRUE(same(16, 30, 16));
    EXPECT_FALSE(same(16, 16, 17));
    EXPECT_TRUE(same(20, 20, 20));
    EXPECT_FALSE(same(20, 20, 0, 19));
    EXPECT_TRUE(same(20, 30, 0, 25));
    EXPECT_FALSE(same(0, 0, 0));
}
