#include "crypto/StoredDataEncryption.h"

#include "core/CException.h"
#include "crypto/CryptoKey.h"
#include "crypto/CryptoKeyMAC.h"
#include "support/CryptoFailure.h"
#include "support/HexBytes.h"
#include "support/ThreadRuns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace rdencrypt;
using rdhelper::ByteBuffer;
using Failure = rdtest::CryptoFailure;
using rdtest::CryptoFailureOf;

namespace {

const Failure kNoKeySet{"StoredDataKeyHandle: no key set", 3};
const Failure kInvalidWrappingKey{"StoredDataKeyHandle: invalid wrapping key", 3};
const Failure kNotImportable{"StoredDataEncryptionLowLevel::ImportPublicKey: not a valid key to import!", 3};

std::shared_ptr<StoredDataEncryptionLowLevel> Store() { return StoredDataEncryptionLowLevel::Instance(); }

ByteBuffer StoredBuffer(const std::string& bytes) { return ByteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())); }

std::string StoredHex(const ByteBuffer& buffer) { return rdtest::ToHex(buffer.GetTuple()); }

// The code of a failure whose text is not the point.
int32_t CodeOf(const std::function<void()>& action) { return CryptoFailureOf(action).second; }

// RSA generation is the slow step: one wrapping pair for the whole file.
const StoredDataKeyHandle& RsaWrappingKey()
{
    static const StoredDataKeyHandle key(true, true);
    return key;
}

// A packed key with its flags word replaced.
ByteBuffer WithFlags(const ByteBuffer& packed, uint16_t flags)
{
    ByteBuffer changed(packed);
    changed.GetData()[4] = static_cast<uint8_t>(flags);
    changed.GetData()[5] = static_cast<uint8_t>(flags >> 8);
    return changed;
}

} // namespace

// In a fresh process, where no other test has added keys yet.
TEST(StoredDataEncryptionTest, KeyIDsCountFromOneAndAreNeverHandedOutTwice)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto store = Store();
            const StoredDataKeyID first = store->CreateAESKey(false);
            const StoredDataKeyID second = store->CreateAESKey(true);
            store->RemoveKey(first);
            const StoredDataKeyID third = store->AddPasswordKey(L"pw");
            const bool ok = first == 1 && second == 2 && third == 3 && !store->HasKey(1) && store->HasKey(2);
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(StoredDataEncryptionTest, DataKeysAndWrappingKeysStayApart)
{
    const auto store = Store();
    const StoredDataKeyHandle data(false, false);
    const StoredDataKeyHandle wrapping(false, true);
    const StoredDataKeyHandle password(L"secret");
    const StoredDataKeyHandle master = StoredDataKeyHandle::CreateWellKnownKey(0);
    const ByteBuffer plain = StoredBuffer("plain");
    const auto id = [](const StoredDataKeyHandle& h) { return h.GetKeyID(); };

    const Failure encryptWrapping{"StoredDataEncryptionLowLevel::EncryptData: wrapping key used!", 5};
    const Failure decryptWrapping{"StoredDataEncryptionLowLevel::DecryptData: wrapping key used!", 5};
    EXPECT_EQ(CryptoFailureOf([&] { store->EncryptData(id(wrapping), plain, BlockCipherModeCBC); }), encryptWrapping);
    EXPECT_EQ(CryptoFailureOf([&] { store->EncryptData(id(password), plain, BlockCipherModeGCM); }), encryptWrapping);
    EXPECT_EQ(CryptoFailureOf([&] { store->EncryptData(id(master), plain, BlockCipherModeCBC); }), encryptWrapping);
    EXPECT_EQ(CryptoFailureOf([&] { store->DecryptData(id(wrapping), plain, BlockCipherModeCBC); }), decryptWrapping);
    EXPECT_EQ(CryptoFailureOf([&] { store->ExportSecretKey(id(data), id(wrapping), BlockCipherModeCBC); }),
              (Failure{"StoredDataEncryptionLowLevel::ExportSecretKey: Data key used for Export!", 4}));
    EXPECT_EQ(CryptoFailureOf([&] { store->ImportKey(id(data), plain, BlockCipherModeCBC); }),
              (Failure{"StoredDataEncryptionLowLevel::ImportKey: Data key used for Import!", 4}));
    EXPECT_EQ(CryptoFailureOf([&] { store->ImportKey(id(master), plain, BlockCipherModeCBC); }),
              (Failure{"StoredDataEncryptionLowLevel::ImportKey: No decryption key available!", 7}));
    EXPECT_EQ(CryptoFailureOf([&] { store->EncryptData(id(data), plain, static_cast<BlockCipherMode>(5)); }),
              (Failure{"CreateCipher: Unknown BlockCipherMode", 3}));

    // The same key through every mode.
    for (BlockCipherMode mode : {BlockCipherModeCBC, BlockCipherModeCCM, BlockCipherModeEAX, BlockCipherModeGCM})
        EXPECT_EQ(data.Decrypt(data.Encrypt(plain, mode), mode), plain) << mode;
}

TEST(StoredDataEncryptionTest, AnIdThatIsNotStoredFailsWithCode3)
{
    const auto store = Store();
    const StoredDataKeyHandle wrapping(false, true);
    StoredDataKeyHandle gone(false, false);
    gone.DeleteKey();
    const StoredDataKeyID absent = gone.GetKeyID();
    const StoredDataKeyID present = wrapping.GetKeyID();
    const ByteBuffer bytes = StoredBuffer("0123456789abcdef0123456789abcdef");
    const std::vector<std::function<void()>> calls = {
        [&] { store->EncryptData(absent, bytes, BlockCipherModeCBC); },
        [&] { store->DecryptData(absent, bytes, BlockCipherModeCBC); },
        [&] { store->ExportSecretKey(absent, present, BlockCipherModeCBC); },
        [&] { store->ExportSecretKey(present, absent, BlockCipherModeCBC); },
        [&] { store->ExportPublicKey(absent); },
        [&] { store->ImportKey(absent, bytes, BlockCipherModeCBC); },
        [&] { gone.Encrypt(bytes, BlockCipherModeCBC); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        const Failure failure = CryptoFailureOf(calls[i]);
        EXPECT_EQ(failure.second, 3) << i;
        EXPECT_NE(failure.first.find("unknown key ID " + std::to_string(absent)), std::string::npos) << failure.first;
    }
    EXPECT_EQ(store->GetKey(absent), nullptr);
    EXPECT_EQ(store->GetKey(0), nullptr);
}

TEST(StoredDataEncryptionTest, WrappedKeysRoundTripUnderEveryWrappingKind)
{
    const StoredDataKeyHandle data(false, false);
    const StoredDataKeyHandle aesWrapping(false, true);
    const StoredDataKeyHandle password(L"account password");
    const ByteBuffer plain = StoredBuffer("a value of the contacts list");
    const ByteBuffer stored = data.Encrypt(plain, BlockCipherModeCBC);

    struct Case {
        const StoredDataKeyHandle* wrapping;
        BlockCipherMode mode;
    };
    for (const Case& c : {Case{&RsaWrappingKey(), BlockCipherModeCBC}, Case{&password, BlockCipherModeCBC},
                          Case{&aesWrapping, BlockCipherModeCBC}, Case{&aesWrapping, BlockCipherModeGCM}}) {
        SCOPED_TRACE(testing::Message() << "wrapping key " << c.wrapping->GetKeyID() << ", mode " << c.mode);
        const ByteBuffer wrapped = data.ExportSecretKey(*c.wrapping, c.mode);
        const StoredDataKeyHandle imported(*c.wrapping, wrapped, c.mode);
        EXPECT_NE(imported.GetKeyID(), data.GetKeyID());
        EXPECT_EQ(imported.DecryptString(data.EncryptString(L"x", BlockCipherModeEAX), BlockCipherModeEAX), L"x");
        EXPECT_EQ(imported.Decrypt(stored, BlockCipherModeCBC), plain);
        EXPECT_FALSE(Store()->GetKey(imported.GetKeyID())->IsWrappingKey());
    }
    // A packed 16-byte AES key (24 bytes) is one OAEP block of the 2048-bit modulus.
    EXPECT_EQ(data.ExportSecretKey(RsaWrappingKey(), BlockCipherModeCBC).GetLength(), 256u);

    // A wrapped key that does not decrypt adds nothing.
    const StoredDataKeyHandle other(L"another password");
    const ByteBuffer wrapped = data.ExportSecretKey(password, BlockCipherModeCBC);
    const StoredDataKeyID before = StoredDataKeyHandle(false, false).GetKeyID();
    EXPECT_NE(CodeOf([&] { StoredDataKeyHandle h(other, wrapped, BlockCipherModeCBC); }), 0);
    EXPECT_FALSE(Store()->HasKey(before + 1));
}

TEST(StoredDataEncryptionTest, MasterKeysOnlyEncrypt)
{
    const StoredDataKeyHandle master = StoredDataKeyHandle::CreateWellKnownKey(0);
    const StoredDataKeyHandle again = StoredDataKeyHandle::CreateWellKnownKey(0);
    EXPECT_NE(master.GetKeyID(), again.GetKeyID());
    EXPECT_TRUE(master.ExportPublicKey().IsEmpty());

    const StoredDataKeyHandle aesWrapping(false, true);
    const StoredDataKeyHandle password(L"pw");
    EXPECT_TRUE(master.ExportSecretKey(RsaWrappingKey(), BlockCipherModeCBC).IsEmpty());
    EXPECT_TRUE(master.ExportSecretKey(aesWrapping, BlockCipherModeCBC).IsEmpty());
    EXPECT_EQ(master.ExportSecretKey(password, BlockCipherModeCBC).GetLength(), 24u);

    // Keys wrapped for a master key come in 128-byte blocks: a full 2048-bit pair in 7 of them.
    const StoredDataKeyHandle data(false, false);
    EXPECT_EQ(data.ExportSecretKey(master, BlockCipherModeCBC).GetLength(), 128u);
    EXPECT_EQ(RsaWrappingKey().ExportSecretKey(StoredDataKeyHandle::CreateWellKnownKey(1), BlockCipherModeCBC)
                  .GetLength(),
              896u);

    EXPECT_EQ(CryptoFailureOf([] { StoredDataKeyHandle::CreateWellKnownKey(2); }),
              (Failure{"StoredDataKeyFactory::CreateWellKnownKey: unknown key", 9}));
}

TEST(StoredDataEncryptionTest, PublicKeyImportTakesOnlyPublicWrappingKeys)
{
    const ByteBuffer publicForm = RsaWrappingKey().ExportPublicKey();
    const StoredDataKeyHandle imported(publicForm);
    const auto key = Store()->GetKey(imported.GetKeyID());
    EXPECT_TRUE(key->IsWrappingKey());
    EXPECT_FALSE(key->IsDecryptionKey());
    EXPECT_EQ(imported.ExportPublicKey(), publicForm);

    // Wrapped for the public key, unwrapped by the pair.
    const StoredDataKeyHandle data(false, false);
    const StoredDataKeyHandle unwrapped(RsaWrappingKey(), data.ExportSecretKey(imported, BlockCipherModeCBC),
                                        BlockCipherModeCBC);
    EXPECT_EQ(unwrapped.Decrypt(data.Encrypt(StoredBuffer("v"), BlockCipherModeCBC), BlockCipherModeCBC), StoredBuffer("v"));
    EXPECT_EQ(CodeOf([&] { StoredDataKeyHandle h(imported, StoredBuffer("x"), BlockCipherModeCBC); }), 7);

    const ByteBuffer fullForm = Store()->GetKey(RsaWrappingKey().GetKeyID())->ExportFullKey();
    const ByteBuffer aesForm = Store()->GetKey(StoredDataKeyHandle(false, true).GetKeyID())->ExportFullKey();
    EXPECT_EQ(CryptoFailureOf([&] { StoredDataKeyHandle h(fullForm); }), kNotImportable);
    EXPECT_EQ(CryptoFailureOf([&] { StoredDataKeyHandle h(WithFlags(publicForm, 0)); }), kNotImportable);
    EXPECT_EQ(CryptoFailureOf([&] { StoredDataKeyHandle h(aesForm); }), kNotImportable);
    EXPECT_EQ(CryptoFailureOf([&] { StoredDataKeyHandle h(CryptoKeyMAC(StoredBuffer("mac key")).ExportFullKey()); }),
              (Failure{"StoredDataKeyFactory::ImportKey: invalid keytype", 3}));
    EXPECT_EQ(CryptoFailureOf([&] { StoredDataKeyHandle h(StoredBuffer("7 bytes")); }),
              (Failure{"StoredDataKey::GetKeyType: invalid key (no header)", 3}));
}

TEST(StoredDataEncryptionTest, LegacyKeysCannotBeExportedAndDependOnTheirValue)
{
    const StoredDataKeyHandle zero = StoredDataKeyHandle::CreateLegacyKey(0);
    const StoredDataKeyHandle one = StoredDataKeyHandle::CreateLegacyKey(1);
    const StoredDataKeyHandle wrapping(false, true);
    EXPECT_EQ(CryptoFailureOf([&] { zero.ExportSecretKey(wrapping, BlockCipherModeCBC); }),
              (Failure{"StoredDataKeyLegacy::ExportFullKey: The method or operation is not implemented.", 7}));
    EXPECT_EQ(CryptoFailureOf([&] { zero.ExportPublicKey(); }),
              (Failure{"StoredDataKeyLegacy::ExportEncryptionKey: The method or operation is not implemented.", 7}));

    const ByteBuffer plain = StoredBuffer("legacy value");
    const ByteBuffer byZero = zero.Encrypt(plain, BlockCipherModeCBC);
    const ByteBuffer byOne = one.Encrypt(plain, BlockCipherModeCBC);
    EXPECT_NE(byZero, byOne);
    EXPECT_EQ(StoredHex(one.Decrypt(byOne, BlockCipherModeCBC)).substr(0, 35), StoredHex(plain));
    EXPECT_NE(StoredHex(zero.Decrypt(byOne, BlockCipherModeCBC)).substr(0, 35), StoredHex(plain));
}

TEST(StoredDataEncryptionTest, StringsAreUtf8WithOneNul)
{
    const StoredDataKeyHandle aes(false, false);
    const StoredDataKeyHandle legacy = StoredDataKeyHandle::CreateLegacyKey(0);
    const ByteBuffer abc = aes.EncryptString(L"abc", BlockCipherModeCBC);
    EXPECT_EQ(StoredHex(aes.Decrypt(abc, BlockCipherModeCBC)), "61 62 63 00");
    EXPECT_EQ(aes.DecryptString(abc, BlockCipherModeCBC), L"abc");
    // The legacy plaintext keeps its zero padding; the NUL ends the text there.
    const ByteBuffer legacyAbc = legacy.EncryptString(L"abc", BlockCipherModeCBC);
    EXPECT_EQ(legacy.Decrypt(legacyAbc, BlockCipherModeCBC).GetLength(), 16u);
    EXPECT_EQ(legacy.DecryptString(legacyAbc, BlockCipherModeCBC), L"abc");

    const auto plainOf = [&](const std::wstring& text) {
        return StoredHex(aes.Decrypt(aes.EncryptString(text, BlockCipherModeGCM), BlockCipherModeGCM));
    };
    EXPECT_EQ(plainOf(L""), "00");
    EXPECT_EQ(plainOf(std::wstring(L"ab\0cd", 5)), "61 62 00");
    EXPECT_EQ(plainOf(L"\u00fc\u20ac"), "c3 bc e2 82 ac 00");
    EXPECT_EQ(aes.DecryptString(aes.EncryptString(L"gr\u00fc\u00dfe \u20ac", BlockCipherModeCBC), BlockCipherModeCBC),
              L"gr\u00fc\u00dfe \u20ac");

    const auto textOf = [&](const std::string& plain) {
        return aes.DecryptString(aes.Encrypt(StoredBuffer(plain), BlockCipherModeCBC), BlockCipherModeCBC);
    };
    EXPECT_EQ(textOf("no nul"), L"no nul");
    EXPECT_EQ(textOf(std::string("cut\0here", 8)), L"cut");
    EXPECT_EQ(textOf("\xff\xfe"), L"");
    EXPECT_EQ(textOf(""), L"");

    // Texts that cannot be converted are refused rather than stored as the empty text.
    for (wchar_t bad : {static_cast<wchar_t>(0xd800), static_cast<wchar_t>(0x110000)})
        EXPECT_EQ(CodeOf([&] { aes.EncryptString(std::wstring(L"a") + bad, BlockCipherModeCBC); }), 2);
}

TEST(StoredDataEncryptionTest, HandleWithoutKey)
{
    StoredDataKeyHandle none;
    const StoredDataKeyHandle key(false, false);
    const StoredDataKeyHandle wrapping(false, true);
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(none.GetKeyID(), 0);
    const ByteBuffer bytes = StoredBuffer("bytes");
    EXPECT_EQ(CryptoFailureOf([&] { none.Encrypt(bytes, BlockCipherModeCBC); }), kNoKeySet);
    EXPECT_EQ(CryptoFailureOf([&] { none.Decrypt(bytes, BlockCipherModeCBC); }), kNoKeySet);
    EXPECT_EQ(CryptoFailureOf([&] { none.EncryptString(L"t", BlockCipherModeCBC); }), kNoKeySet);
    EXPECT_EQ(CryptoFailureOf([&] { none.DecryptString(bytes, BlockCipherModeCBC); }), kNoKeySet);
    EXPECT_EQ(CryptoFailureOf([&] { none.ExportPublicKey(); }), kNoKeySet);
    EXPECT_EQ(CryptoFailureOf([&] { none.ExportSecretKey(wrapping, BlockCipherModeCBC); }), kNoKeySet);
    EXPECT_EQ(CryptoFailureOf([&] { none.ExportSecretKey(none, BlockCipherModeCBC); }), kNoKeySet);
    EXPECT_EQ(CryptoFailureOf([&] { key.ExportSecretKey(none, BlockCipherModeCBC); }), kInvalidWrappingKey);
    EXPECT_EQ(CryptoFailureOf([&] { StoredDataKeyHandle h(none, bytes, BlockCipherModeCBC); }), kInvalidWrappingKey);
    none.DeleteKey();
    EXPECT_EQ(none.GetKeyID(), 0);
}

TEST(StoredDataEncryptionTest, CopiesShareOneKeyUntilTheLastGoes)
{
    const auto store = Store();
    StoredDataKeyID id = 0;
    {
        auto copy = std::make_unique<StoredDataKeyHandle>();
        {
            const StoredDataKeyHandle original(false, false);
            id = original.GetKeyID();
            *copy = original;
        }
        EXPECT_TRUE(store->HasKey(id));
        EXPECT_TRUE(copy->IsValid());
        EXPECT_EQ(copy->DecryptString(copy->EncryptString(L"kept", BlockCipherModeCBC), BlockCipherModeCBC), L"kept");
        // Assigning another handle lets the old key go.
        *copy = StoredDataKeyHandle(false, false);
        EXPECT_FALSE(store->HasKey(id));
        id = copy->GetKeyID();
    }
    EXPECT_FALSE(store->HasKey(id));

    // DeleteKey removes the key for every copy; the copies keep reporting the ID.
    StoredDataKeyHandle first(false, false);
    const StoredDataKeyHandle second = first;
    first.DeleteKey();
    EXPECT_FALSE(first.IsValid());
    EXPECT_FALSE(second.IsValid());
    EXPECT_EQ(second.GetKeyID(), first.GetKeyID());
    EXPECT_NE(second.GetKeyID(), 0);
    EXPECT_EQ(CodeOf([&] { second.Encrypt(StoredBuffer("x"), BlockCipherModeCBC); }), 3);
}

TEST(StoredDataEncryptionTest, ThreadsAddUseAndRemoveKeysTogether)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    const auto store = Store();
    const StoredDataKeyHandle shared(false, false);
    std::mutex idsMutex;
    std::set<StoredDataKeyID> ids;
    const auto errors = rdtest::RunOnThreads(kThreads, [&](int t) -> std::string {
        std::vector<StoredDataKeyHandle> kept;
        for (int round = 0; round < kRounds; ++round) {
            StoredDataKeyHandle own(false, round % 2 == 0);
            {
                const std::lock_guard<std::mutex> lock(idsMutex);
                if (!ids.insert(own.GetKeyID()).second)
                    return "an ID handed out twice";
            }
            const std::wstring text = L"thread " + std::to_wstring(t) + L" round " + std::to_wstring(round);
            if (shared.DecryptString(shared.EncryptString(text, BlockCipherModeGCM), BlockCipherModeGCM) != text)
                return "the shared key lost a text";
            // A wrapping key of this thread takes a copy of the shared key.
            if (round % 2 == 0)
                kept.emplace_back(own, shared.ExportSecretKey(own, BlockCipherModeCBC), BlockCipherModeCBC);
            if (round % 3 == 0 && !kept.empty()) {
                kept.front().DeleteKey();
                kept.erase(kept.begin());
            }
        }
        return "";
    });
    EXPECT_EQ(errors, std::vector<std::string>(kThreads));
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kRounds));
    for (StoredDataKeyID id : ids)
        EXPECT_FALSE(store->HasKey(id)) << id;
}
