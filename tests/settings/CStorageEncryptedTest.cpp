/*
 * Writes settings through the encrypted calls of the storage class and checks them by reading
 * back, by looking at the raw stored bytes and by putting damaged cipher text in their place. The
 * property flags given to a call choose the cipher, so a value has to be read with the flags it
 * was saved with. The fixture gives each test a scratch config folder, and a second
 * PreferenceStore over that folder shows what was stored before any decryption. Two tests swap
 * process-wide state, the current key and the random seed source, and must put it back before
 * their last reads.
 */
#include "settings/CStorageEncrypted.h"

#include "core/CException.h"
#include "crypto/RDAutoSeededRandomPool.h"
#include "crypto/StoredBytesAES.h"
#include "settings/StoragePlistBase.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"

#include <cryptopp/osrng.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace rdhelper;
using rdplatform::PreferenceData;
using rdplatform::PreferenceDictionary;
using rdplatform::PreferenceStore;
using rdplatform::PreferenceValue;

namespace {

const char* const kDomain = "org.example.Secrets";

// Storage types: bit 128 the older cipher, bit 256 the per-setting key.
constexpr PropertyFlags kOldString{0, 136}, kNewString{0, 264};
// The two flags of a pair differ just in the cipher bit: 160 is 128 + 32 and 288 is 256 + 32, so
// the remainder 32 stands for the same value type in both.
constexpr PropertyFlags kOldBytes{0, 160}, kNewBytes{0, 288};
constexpr PropertyFlags kOldInts{0, 194}, kNewInts{0, 322};
constexpr PropertyFlags kOldStrings{0, 200}, kNewStrings{0, 328};

ByteArrayTuple Tuple(const std::vector<uint8_t>& b)
{
    ByteArrayTuple t = ByteArrayTuple::Allocate(static_cast<uint32_t>(b.size()));
    std::copy(b.begin(), b.end(), t.data.get());
    return t;
}

// Gives four bytes per character, lowest byte first: 'C' (0x43) becomes 43 00 00 00. A character
// above U+FFFF stays one unit.
std::vector<uint8_t> Utf32(const std::wstring& s)
{
    std::vector<uint8_t> out;
    for (wchar_t c : s)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(uint32_t(c) >> (8 * i)));
    return out;
}

// Keeps the low 16 bits of each character and builds no surrogate pairs, so the input has to stay
// within U+FFFF, as the ASCII secrets used here do.
std::vector<uint8_t> Utf16(const std::wstring& s)
{
    std::vector<uint8_t> out;
    for (wchar_t c : s) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(uint32_t(c) >> 8));
    }
    return out;
}

// The needle must not be empty: std::search finds an empty one at the start of any haystack that
// holds data, and the answer would be true.
bool Contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

class CStorageEncryptedTest : public testing::Test {
protected:
    // Declared before storage, so the scratch folders exist when storage is built and are still
    // there when it is destroyed.
    rdtest::ScopedConfigFolders folders;
    StoragePlistBase storage{kDomain, PreferenceUser::CurrentUser, PreferenceHost::AnyHost};

    // Goes round storage and its decryption, so the caller sees the cipher text itself. Each call
    // builds its own PreferenceStore over the same domain and folder.
    std::optional<PreferenceValue> Stored(const std::string& key)
    {
        return PreferenceStore(kDomain, folders.UserConfig()).CopyValue(key);
    }
    // Gives 0 for a missing key and also for a value that is no plain data, such as an array. A
    // check for a non-zero length therefore proves presence and type as well.
    size_t StoredLength(const std::string& key)
    {
        std::optional<PreferenceValue> v = Stored(key);
        return v && v->Get<PreferenceData>() ? v->Get<PreferenceData>()->size() : 0;
    }
};

} // namespace

TEST_F(CStorageEncryptedTest, ValuesOfEveryEncryptedTypeReadBack)
{
    // Both ciphers write to the same key, so the second round also shows that a value replaces one
    // made with the other cipher.
    for (const PropertyFlags& flags : {kOldString, kNewString}) {
        storage.SaveCryptedString(L"S", L"abc \u00e9\U0001F600", flags);
        EXPECT_EQ(storage.LoadCryptedString(L"S", flags), L"abc \u00e9\U0001F600") << flags.type;
        // An empty string has to come back as a present, empty value. Were it taken for a missing
        // key, the result would be nullopt and the comparison would fail.
        storage.SaveCryptedString(L"S", L"", flags);
        EXPECT_EQ(storage.LoadCryptedString(L"S", flags), L"") << flags.type;
    }
    for (const PropertyFlags& flags : {kOldInts, kNewInts}) {
        storage.SaveCryptedIntVector(L"I", {1, -2, 2147483647}, flags);
        EXPECT_EQ(storage.LoadCryptedIntVector(L"I", flags), (std::vector<int32_t>{1, -2, 2147483647})) << flags.type;
        storage.SaveCryptedIntVector(L"I", {}, flags);
        EXPECT_EQ(storage.LoadCryptedIntVector(L"I", flags), std::vector<int32_t>()) << flags.type;
    }
    for (const PropertyFlags& flags : {kOldStrings, kNewStrings}) {
        // The empty string stands in the middle, so dropping it would shift the third element and
        // show up in the comparison.
        storage.SaveCryptedStringVector(L"L", {L"one", L"", L"three\u00fc"}, flags);
        EXPECT_EQ(storage.LoadCryptedStringVector(L"L", flags), (std::vector<std::wstring>{L"one", L"", L"three\u00fc"}))
            << flags.type;
    }
    // 17 bytes are one more than an AES block, so the cipher has to pad. The per-setting cipher
    // gives back the exact length, which the older one does not.
    storage.SaveCryptedByteArray(L"B", Tuple({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}), kNewBytes);
    EXPECT_EQ(storage.LoadCryptedByteArray(L"B", kNewBytes), Tuple({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
    EXPECT_EQ(storage.LoadCryptedString(L"missing", kNewString), std::nullopt);
}

TEST_F(CStorageEncryptedTest, StoredFormsHaveTheirLengths)
{
    // The plaintext fills one 16-byte block exactly, and the padding still adds a whole block,
    // because its removal relies on some padding being there: 16 + 32 = 48.
    storage.SaveCryptedString(L"abc", L"abc", kNewString);
    EXPECT_EQ(StoredLength("abc"), 48u) << "16 IV bytes and two blocks for a 16-byte plaintext";

    storage.SaveCryptedByteArray(L"five", Tuple({1, 2, 3, 4, 5}), kOldBytes);
    // Five bytes are filled up to one block and nothing is stored beside it, so this form has no
    // room for an IV.
    EXPECT_EQ(StoredLength("five"), 16u);
    EXPECT_EQ(storage.LoadCryptedByteArray(L"five", kOldBytes), Tuple({1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))
        << "the older cipher keeps its zero padding";

    storage.SaveCryptedStringVector(L"list", {L"a", L"b"}, kOldStrings);
    const std::optional<PreferenceValue> list = Stored("list");
    ASSERT_TRUE(list && list->Get<rdplatform::PreferenceArray>());
    EXPECT_EQ(list->Get<rdplatform::PreferenceArray>()->size(), 2u) << "one cipher text per string";
}

TEST_F(CStorageEncryptedTest, PlaintextIsNowhereInTheFile)
{
    const std::wstring secret = L"Correct horse battery staple";
    storage.SaveCryptedString(L"old", secret, kOldString);
    storage.SaveCryptedString(L"new", secret, kNewString);
    storage.SaveCryptedStringVector(L"oldList", {secret}, kOldStrings);
    storage.SaveCryptedStringVector(L"newList", {secret}, kNewStrings);
    // Saved as UTF-16 so that the UTF-16 search below has something to find if byte arrays were
    // stored unencrypted.
    storage.SaveCryptedByteArray(L"bytes", Tuple(Utf16(secret)), kNewBytes);

    std::vector<uint8_t> everything;
    // A std::function rather than auto, because the lambda calls itself for the elements of an
    // array. Without that step the string lists would go unsearched.
    const std::function<void(const PreferenceValue&)> collect = [&](const PreferenceValue& v) {
        if (const auto* data = v.Get<PreferenceData>())
            everything.insert(everything.end(), data->begin(), data->end());
        if (const auto* array = v.Get<rdplatform::PreferenceArray>())
            for (const auto& element : *array)
                collect(element);
    };
    for (const auto& [key, value] : PreferenceStore(kDomain, folders.UserConfig()).CopyAll())
        collect(value);
    // Guards the searches below, which would all pass on an empty collection.
    ASSERT_GT(everything.size(), 100u);
    const std::string utf8 = "Correct horse";
    // The needle is just the start of the secret, so a copy that was cut short or had other bytes
    // after it would be found too.
    for (const std::vector<uint8_t>& form :
         {Utf32(L"Correct horse"), Utf16(L"Correct horse"), std::vector<uint8_t>(utf8.begin(), utf8.end())})
        EXPECT_FALSE(Contains(everything, form));
    EXPECT_EQ(storage.LoadCryptedString(L"new", kNewString), secret);
}

TEST_F(CStorageEncryptedTest, ThePerSettingKeyIsTheHashOfTheKeyName)
{
    // SHA-256 of "abc" as UTF-32LE.
    const ByteArrayTuple key = CStorageEncrypted::KeyForName(L"abc");
    const std::vector<uint8_t> expected = {0x77, 0x3a, 0x48, 0x5d, 0xaf, 0x48, 0x81, 0xb4, 0x6a, 0xb3, 0x5b,
                                           0xd3, 0x33, 0xb9, 0x79, 0x6a, 0x66, 0x75, 0xdb, 0x90, 0x11, 0x11,
                                           0x22, 0xf2, 0xc4, 0xcb, 0x10, 0xa3, 0x1b, 0x1c, 0x03, 0x59};
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.end()), expected);

    storage.SaveCryptedString(L"Original", L"value", kNewString);
    PreferenceStore raw(kDomain, folders.UserConfig());
    // Copies the cipher text unchanged to another name. Since the key is derived from the name,
    // the same bytes now meet a different key.
    ASSERT_TRUE(raw.SetValue("Renamed", raw.CopyValue("Original")));
    // A wrong key passes the padding check now and then, so only the plain text is certain.
    EXPECT_NE(storage.LoadCryptedString(L"Renamed", kNewString), L"value") << "another name, another key";

    StoredBytesKey peppered;
    peppered.SetKeyNamePepper("site secret");
    // SetCurrent acts on the whole process, so the storage object built earlier uses the pepper
    // from here on. The stored bytes stay as they were, and only the derived key changes.
    StoredBytesKey::SetCurrent(peppered);
    EXPECT_NE(storage.LoadCryptedString(L"Original", kNewString), L"value");
    // Has to come before the last read, and it also keeps the pepper out of the tests that run
    // later in this process.
    StoredBytesKey::SetCurrent(StoredBytesKey());
    EXPECT_EQ(storage.LoadCryptedString(L"Original", kNewString), L"value");
}

TEST_F(CStorageEncryptedTest, DamagedDataReadsAsAbsent)
{
    rdtest::LogCapture capture;
    storage.WriteByteArray(L"odd", Tuple(std::vector<uint8_t>(20, 1)));
    EXPECT_EQ(storage.LoadCryptedByteArray(L"odd", kOldBytes), std::nullopt) << "not a whole number of blocks";
    EXPECT_EQ(storage.LoadCryptedString(L"odd", kNewString), std::nullopt);

    // 48 bytes are three whole blocks, so the length is accepted and the refusal comes from the
    // decryption. Bytes and key name are fixed, so the outcome is the same on every run.
    storage.WriteByteArray(L"garbage", Tuple(std::vector<uint8_t>(48, 7)));
    EXPECT_EQ(storage.LoadCryptedString(L"garbage", kNewString), std::nullopt) << "refused by the per-setting cipher";

    // A count of 5 with two elements behind it.
    std::vector<uint8_t> plain = {5, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    uint32_t length = static_cast<uint32_t>(plain.size());
    std::shared_ptr<uint8_t[]> cipher = EncryptStoredBytes(plain.data(), length, 0);
    storage.WriteByteArray(L"ints", ByteArrayTuple(length, cipher));
    // The plain data is a count followed by the numbers. Even with zero padding to 16 bytes there
    // is room for three numbers behind the count, fewer than the 5 it claims.
    EXPECT_EQ(storage.LoadCryptedIntVector(L"ints", kOldInts), std::nullopt);
    // Read as a count this is 2147483647. Four bytes for each number would not fit a 32-bit size,
    // so the count has to be refused before a length is worked out from it.
    const std::vector<uint8_t> huge = {0xff, 0xff, 0xff, 0x7f};
    length = 4;
    storage.WriteByteArray(L"huge", ByteArrayTuple(length, EncryptStoredBytes(huge.data(), length, 0)));
    EXPECT_EQ(storage.LoadCryptedIntVector(L"huge", kOldInts), std::nullopt);
    // Six plain bytes are no whole number of 32-bit units.
    storage.SaveCryptedByteArray(L"short", Tuple({1, 2, 3, 4, 5, 6}), kNewInts);
    EXPECT_EQ(storage.LoadCryptedIntVector(L"short", kNewInts), std::nullopt);

    storage.SaveCryptedStringVector(L"list", {L"fine", L"also fine"}, kNewStrings);
    std::optional<std::vector<ByteArrayTuple>> elements = storage.ReadByteArrayVector(L"list");
    ASSERT_TRUE(elements && elements->size() == 2);
    (*elements)[1] = Tuple(std::vector<uint8_t>(48, 3));
    // The first element stays intact, so the nullopt below shows that one bad element makes the
    // whole list absent instead of shorter.
    storage.WriteByteArrayVector(L"list", *elements);
    EXPECT_EQ(storage.LoadCryptedStringVector(L"list", kNewStrings), std::nullopt);

    const std::string log = capture.Text();
    for (const char* line : {"!! CStorageEncrypted::LoadCryptedByteArray: DecryptByteArray() exception: "
                             "CStorageEncrypted::LoadCryptedByteArray(): invalid length",
                             "!! CStorageEncrypted::LoadCryptedByteArray exception: StoredDataCipherAES: Invalid Ciphertext",
                             "!! CStorageEncrypted::LoadCryptedIntVector(): inconsistent data",
                             "!  CStorageEncrypted::LoadCryptedIntVector(): invalid length"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(CStorageEncryptedTest, AFailedEncryptionStoresNothing)
{
    storage.SaveCryptedString(L"S", L"before", kNewString);
    // The per-setting cipher needs random bytes for its IV, so a seed source that throws makes the
    // encryption fail before there is anything to store.
    RDAutoSeededRandomPool::SetSeedSourceForTesting([](bool, uint8_t*, size_t) {
        throw CryptoPP::OS_RNG_Err("getrandom");
    });
    rdtest::LogCapture capture;
    EXPECT_THROW(storage.SaveCryptedString(L"S", L"after", kNewString), CEncryptionError);
    EXPECT_NE(capture.Text().find("CStorageEncrypted::SaveCryptedByteArray exception: "), std::string::npos);
    EXPECT_THROW(storage.SaveCryptedStringVector(L"L", {L"x"}, kNewStrings), CEncryptionError);
    // Takes the throwing source out again. Left in place, it would break later saves in this
    // process.
    RDAutoSeededRandomPool::SetSeedSourceForTesting(nullptr);
    // The earlier value survives because encryption comes before the write. The list key, which
    // had no value before, must not have been created either.
    EXPECT_EQ(storage.LoadCryptedString(L"S", kNewString), L"before");
    EXPECT_FALSE(storage.HasValue(L"L"));
}

TEST_F(CStorageEncryptedTest, ByteListsAreKeptOneCipherPerElement)
{
    constexpr PropertyFlags kOldByteList{0, 224}, kNewByteList{0, 352};
    // One element fills a block, one is shorter and one is empty, the three lengths that padding
    // treats differently.
    const std::vector<ByteArrayTuple> plain = {Tuple(std::vector<uint8_t>(16, 0x41)), Tuple({9, 8, 7}), ByteArrayTuple()};
    storage.SaveCryptedByteArrayVector(L"new", plain, kNewByteList);
    EXPECT_EQ(storage.LoadCryptedByteArrayVector(L"new", kNewByteList), plain);
    // The older cipher pads each element to whole blocks with zeros.
    storage.SaveCryptedByteArrayVector(L"old", plain, kOldByteList);
    // 3 bytes grow to 16, while the full block and the empty element already are whole numbers of
    // blocks and come back unchanged.
    EXPECT_EQ(storage.LoadCryptedByteArrayVector(L"old", kOldByteList),
              (std::vector<ByteArrayTuple>{plain[0], Tuple({9, 8, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                                           ByteArrayTuple()}));

    std::optional<std::vector<ByteArrayTuple>> ciphers = storage.ReadByteArrayVector(L"new");
    ASSERT_TRUE(ciphers && ciphers->size() == 3);
    EXPECT_NE((*ciphers)[0], plain[0]);
    const std::vector<uint8_t> clear(16, 0x41);
    for (const ByteArrayTuple& cipher : *ciphers)
        EXPECT_FALSE(Contains(std::vector<uint8_t>(cipher.data.get(), cipher.data.get() + cipher.length), clear));

    rdtest::LogCapture capture;
    (*ciphers)[1] = Tuple(std::vector<uint8_t>(48, 3));
    storage.WriteByteArrayVector(L"new", *ciphers);
    EXPECT_EQ(storage.LoadCryptedByteArrayVector(L"new", kNewByteList), std::nullopt) << "a damaged element spoils the list";
    (*ciphers)[1] = Tuple(std::vector<uint8_t>(20, 3));
    storage.WriteByteArrayVector(L"new", *ciphers);
    EXPECT_EQ(storage.LoadCryptedByteArrayVector(L"new", kNewByteList), std::nullopt) << "not a whole number of blocks";
    EXPECT_EQ(storage.LoadCryptedByteArrayVector(L"missing", kNewByteList), std::nullopt);
}
