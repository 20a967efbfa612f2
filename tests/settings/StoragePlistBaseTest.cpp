#include "settings/StoragePlistBase.h"

#include "core/CException.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

using namespace rdhelper;
using rdplatform::PreferenceArray;
using rdplatform::PreferenceData;
using rdplatform::PreferenceDictionary;
using rdplatform::PreferenceStore;
using rdplatform::PreferenceValue;

namespace {

const char* const kBaseDomain = "org.example.Settings";

ByteArrayTuple Bytes(std::initializer_list<uint8_t> bytes)
{
    ByteArrayTuple t = ByteArrayTuple::Allocate(static_cast<uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), t.data.get());
    return t;
}

template <typename Body>
int InChildProcess(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PreferenceValue Int(int64_t v) { return PreferenceValue(v); }
PreferenceValue Dict(PreferenceDictionary d) { return PreferenceValue(std::move(d)); }

class StoragePlistBaseTest : public testing::Test {
protected:
    rdtest::ScopedConfigFolders folders;

    std::unique_ptr<StoragePlistBase> Open()
    {
        return std::make_unique<StoragePlistBase>(kBaseDomain, PreferenceUser::CurrentUser, PreferenceHost::AnyHost);
    }
    PreferenceStore Raw() { return PreferenceStore(kBaseDomain, folders.UserConfig()); }
    PreferenceDictionary Contents() { return Raw().CopyAll(); }
};

} // namespace

TEST_F(StoragePlistBaseTest, EveryTypeWrittenByOneProcessIsReadByAnother)
{
    const int64_t big = int64_t(1) << 40;
    ASSERT_EQ(InChildProcess([&] {
                  auto storage = Open();
                  storage->WriteInt(L"Int", -7);
                  storage->WriteInt(L"Bool", 1);
                  storage->WriteInt64(L"Int64", big);
                  storage->WriteDouble(L"Double", 2.5);
                  storage->WriteString(L"String", L"gr\u00fc\u00dfe \U0001F600");
                  storage->WriteByteArray(L"Bytes", Bytes({0, 1, 254, 255}));
                  storage->WriteIntVector(L"IntVector", {1, -2, 3});
                  storage->WriteInt64Vector(L"Int64Vector", {big, -big});
                  storage->WriteStringVector(L"StringVector", {L"a", L"", L"c"});
                  storage->WriteBoolVector(L"BoolVector", {true, false, true});
                  storage->WriteByteArrayVector(L"BytesVector", {Bytes({1}), ByteArrayTuple()});
                  storage->WriteInt(L"Group\\Nested\\Int", 5);
                  storage->SaveCryptedString(L"Secret", L"pa55", PropertyFlags{0, 264});
                  storage->SaveCryptedStringVector(L"Secrets", {L"x", L"y"}, PropertyFlags{0, 200});
                  storage->SaveCryptedIntVector(L"SecretInts", {4, 2}, PropertyFlags{0, 322});
                  storage->SaveCryptedByteArray(L"SecretBytes", Bytes({1, 2}), PropertyFlags{0, 288});
                  return 0;
              }),
              0);

    auto storage = Open();
    EXPECT_EQ(storage->ReadInt(L"Int"), -7);
    EXPECT_EQ(storage->ReadInt(L"Bool"), 1);
    EXPECT_EQ(storage->ReadInt64(L"Int64"), big);
    EXPECT_EQ(storage->ReadDouble(L"Double"), 2.5);
    EXPECT_EQ(storage->ReadString(L"String"), L"gr\u00fc\u00dfe \U0001F600");
    EXPECT_EQ(storage->ReadByteArray(L"Bytes"), Bytes({0, 1, 254, 255}));
    EXPECT_EQ(storage->ReadIntVector(L"IntVector"), (std::vector<int32_t>{1, -2, 3}));
    EXPECT_EQ(storage->ReadInt64Vector(L"Int64Vector"), (std::vector<int64_t>{big, -big}));
    EXPECT_EQ(storage->ReadStringVector(L"StringVector"), (std::vector<std::wstring>{L"a", L"", L"c"}));
    EXPECT_EQ(storage->ReadBoolVector(L"BoolVector"), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(storage->ReadByteArrayVector(L"BytesVector"), (std::vector<ByteArrayTuple>{Bytes({1}), ByteArrayTuple()}));
    EXPECT_EQ(storage->ReadInt(L"Group\\Nested\\Int"), 5);
    EXPECT_EQ(storage->LoadCryptedString(L"Secret", PropertyFlags{0, 264}), L"pa55");
    EXPECT_EQ(storage->LoadCryptedStringVector(L"Secrets", PropertyFlags{0, 200}), (std::vector<std::wstring>{L"x", L"y"}));
    EXPECT_EQ(storage->LoadCryptedIntVector(L"SecretInts", PropertyFlags{0, 322}), (std::vector<int32_t>{4, 2}));
    EXPECT_EQ(storage->LoadCryptedByteArray(L"SecretBytes", PropertyFlags{0, 288}), Bytes({1, 2}));

    if (std::system("python3 -c 'import plistlib' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3 is not installed";
    const std::filesystem::path script = folders.UserConfig() / "check.py";
    std::ofstream(script) << "import plistlib, sys\n"
                             "p = plistlib.load(open(sys.argv[1], 'rb'))\n"
                             "ok = (p['Int'] == -7 and p['Int64'] == 2**40 and p['Double'] == 2.5 and\n"
                             "      p['String'] == 'gr\\u00fc\\u00dfe \\U0001F600' and p['Bytes'] == bytes([0, 1, 254, 255]) and\n"
                             "      p['IntVector'] == [1, -2, 3] and p['BoolVector'] == [True, False, True] and\n"
                             "      p['BytesVector'] == [b'\\x01', b''] and p['Group'] == {'Nested': {'Int': 5}})\n"
                             "sys.exit(0 if ok else 1)\n";
    const std::string command = "python3 '" + script.string() + "' '" + Raw().FilePath().string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(StoragePlistBaseTest, BackslashKeysAreEntriesOfNestedDictionaries)
{
    auto storage = Open();
    storage->WriteInt(L"A\\B\\C", 5);
    EXPECT_EQ(Contents(), (PreferenceDictionary{{"A", Dict({{"B", Dict({{"C", Int(5)}})}})}}));
    EXPECT_TRUE(storage->HasValue(L"A\\B\\C"));
    EXPECT_TRUE(storage->HasValue(L"A\\B"));
    EXPECT_FALSE(storage->HasValue(L"A\\B\\C\\D"));
    EXPECT_TRUE(storage->DeleteValue(L"A\\B\\C"));
    EXPECT_EQ(Contents(), PreferenceDictionary());

    storage->WriteInt(L"A\\B\\C", 5);
    storage->WriteString(L"A\\D", L"d");
    storage->DeleteValue(L"A\\B\\C");
    EXPECT_EQ(Contents(), (PreferenceDictionary{{"A", Dict({{"D", PreferenceValue("d")}})}}));

    storage->WriteInt(L"A\\D\\E", 1);  // a middle entry that is no dictionary becomes one
    EXPECT_EQ(Contents(), (PreferenceDictionary{{"A", Dict({{"D", Dict({{"E", Int(1)}})}})}}));

    storage->WriteInt(L"N", 3);
    storage->DeleteValue(L"N\\X");  // nothing lies below a number: the number stays
    EXPECT_EQ(storage->ReadInt(L"N"), 3);
    EXPECT_FALSE(storage->ReadInt(L"N\\X"));
}

TEST_F(StoragePlistBaseTest, FlatKeysWithBackslashesMoveIntoTheirDictionaries)
{
    ASSERT_TRUE(Raw().SetValue("Temp\\SecurityPasswordExported", PreferenceValue(PreferenceData{1, 2})));
    ASSERT_TRUE(Raw().SetValue("Temp", Dict({{"Other", Int(1)}})));
    auto storage = Open();
    EXPECT_EQ(Contents(),
              (PreferenceDictionary{
                  {"Temp", Dict({{"Other", Int(1)}, {"SecurityPasswordExported", PreferenceValue(PreferenceData{1, 2})}})}}));
}

// The reader refuses a file nested deeper than its limit and then reads the domain as empty, so a
// key that would nest past it must not be written at all.
TEST_F(StoragePlistBaseTest, AKeyNestedDeeperThanTheFileHoldsIsRefusedAndLosesNothing)
{
    const auto key = [](const std::wstring& stem, size_t backslashes) {
        std::wstring key = stem;
        for (size_t i = 0; i < backslashes; ++i)
            key += L"\\L" + std::to_wstring(i);
        return key;
    };
    auto storage = Open();
    storage->WriteInt(L"Other", 1);
    storage->WriteInt(key(L"Scalar", 62), 62);
    storage->WriteIntVector(key(L"Vector", 61), {61});
    {
        rdtest::LogCapture capture;
        EXPECT_THROW(storage->WriteInt(key(L"Scalar", 63), 63), CException);
        EXPECT_THROW(storage->WriteIntVector(key(L"Vector", 62), {62}), CException);
        const std::string logged = capture.Text();
        EXPECT_NE(logged.find("nests deeper than a preference file holds and is not written"), std::string::npos)
            << logged;
    }
    storage->WriteInt(L"Next", 2);

    auto reopened = Open();
    EXPECT_EQ(reopened->ReadInt(L"Other"), 1);
    EXPECT_EQ(reopened->ReadInt(L"Next"), 2);
    EXPECT_EQ(reopened->ReadInt(key(L"Scalar", 62)), 62);
    EXPECT_EQ(reopened->ReadIntVector(key(L"Vector", 61)), std::vector<int32_t>{61});
    EXPECT_FALSE(reopened->HasValue(key(L"Scalar", 63)));
    EXPECT_FALSE(reopened->HasValue(key(L"Vector", 62)));
}

TEST_F(StoragePlistBaseTest, FlatKeysTooDeepForTheFileStayFlat)
{
    const std::string deep = "Deep" + std::string(63, '\\');
    const std::string huge = "Huge" + std::string(200000, '\\');
    ASSERT_TRUE(Raw().SetValue(deep, Int(1)));
    ASSERT_TRUE(Raw().SetValue(huge, Int(2)));
    ASSERT_TRUE(Raw().SetValue("Temp\\X", Int(3)));
    auto storage = Open();
    EXPECT_EQ(Contents(), (PreferenceDictionary{{deep, Int(1)}, {huge, Int(2)}, {"Temp", Dict({{"X", Int(3)}})}}));
}

TEST_F(StoragePlistBaseTest, TypedReadsTakeLosslessNumbersAndSkipOtherKinds)
{
    ASSERT_TRUE(Raw().Update([](PreferenceDictionary& all) {
        all = {{"text", PreferenceValue("3")},
               {"three", PreferenceValue(3.0)},
               {"half", PreferenceValue(3.5)},
               {"big", Int(int64_t(1) << 40)},
               {"yes", PreferenceValue(true)},
               {"seven", Int(7)},
               {"mixed", PreferenceValue(PreferenceArray{Int(1), PreferenceValue("x"), PreferenceValue(2.0),
                                                         Int(int64_t(1) << 40), PreferenceValue(true),
                                                         PreferenceValue(PreferenceData{9})})}};
        return true;
    }));
    auto storage = Open();
    rdtest::LogCapture capture;
    EXPECT_EQ(storage->ReadInt(L"text"), std::nullopt);
    EXPECT_NE(capture.Text().find("StoragePlistBase::ReadInt: the value of text has another type and is ignored"),
              std::string::npos);
    EXPECT_EQ(storage->ReadInt(L"three"), 3);
    EXPECT_EQ(storage->ReadInt(L"half"), std::nullopt);
    EXPECT_EQ(storage->ReadInt(L"big"), std::nullopt);
    EXPECT_EQ(storage->ReadInt64(L"big"), int64_t(1) << 40);
    EXPECT_EQ(storage->ReadInt(L"yes"), 1);
    EXPECT_EQ(storage->ReadDouble(L"seven"), 7.0);
    EXPECT_EQ(storage->ReadString(L"seven"), std::nullopt);
    EXPECT_EQ(storage->ReadByteArray(L"text"), std::nullopt);
    EXPECT_EQ(storage->ReadIntVector(L"seven"), std::nullopt);
    EXPECT_EQ(storage->ReadInt(L"absent"), std::nullopt);

    EXPECT_EQ(storage->ReadIntVector(L"mixed"), (std::vector<int32_t>{1, 2, 1}));
    EXPECT_EQ(storage->ReadInt64Vector(L"mixed"), (std::vector<int64_t>{1, 2, int64_t(1) << 40, 1}));
    EXPECT_EQ(storage->ReadBoolVector(L"mixed"), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(storage->ReadStringVector(L"mixed"), (std::vector<std::wstring>{L"x"}));
    EXPECT_EQ(storage->ReadByteArrayVector(L"mixed"), (std::vector<ByteArrayTuple>{Bytes({9})}));
}

TEST_F(StoragePlistBaseTest, ParallelWritersUnderOneTopLevelKeyLoseNothing)
{
    constexpr int kProcesses = 4, kEntries = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto storage = Open();
            for (int i = 0; i < kEntries; ++i)
                storage->WriteInt(L"Shared\\p" + std::to_wstring(p) + L"\\e" + std::to_wstring(i), p * 100 + i);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto storage = Open();
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kEntries; ++i)
            EXPECT_EQ(storage->ReadInt(L"Shared\\p" + std::to_wstring(p) + L"\\e" + std::to_wstring(i)), p * 100 + i);
}

TEST_F(StoragePlistBaseTest, ScopeAndWriteFailures)
{
    EXPECT_EQ(Open()->GetScope(), StorageInterface::ScopeCurrentUser);
    EXPECT_EQ(StoragePlistBase(kBaseDomain, PreferenceUser::AnyUser, PreferenceHost::CurrentHost).GetScope(),
              StorageInterface::ScopeAnyUser);

    StoragePlistBase unusable("../outside", PreferenceUser::CurrentUser, PreferenceHost::AnyHost);
    EXPECT_THROW(unusable.WriteInt(L"k", 1), CException);
    EXPECT_FALSE(unusable.HasValue(L"k"));
}
