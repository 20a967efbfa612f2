/*
 * Tests the signature of a configuration at three levels: decoding the signature text into a
 * table, accepting or refusing a folder by the files that were signed, and replacing the public
 * key used for the check. Small helpers build the binary form by hand, so that counts and lengths
 * can be made to promise more than the data holds. The folder tests start from a signed folder,
 * change one thing and load again. The key is shared by the whole process, so the last test has to
 * put the built-in one back.
 */
#include "gui/customizable/CustomConfigurationJsonSignature.h"

#include "core/ByteBuffer.h"
#include "gui/customizable/ConfigurationSigning.h"
#include "gui/customizable/CustomConfigurationFormat.h"
#include "gui/customizable/CustomConfigurationLoaders.h"
#include "ipc/Base64.h"
#include "support/CustomConfigurationFolder.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MasterKeyPairs.h"
#include "core/BCommand.h"
#include "settings/Property.h"
#include "settings/Settings.h"

#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <gtest/gtest.h>

using namespace rdcustomizable;
using rdtest::ConfigurationFolder;
using rdtest::OrvatineDocument;

namespace {

const std::vector<std::wstring> kSignatureTestModules = {kOrvatineModuleName};

std::string SignatureBase64(const std::string& bytes)
{
    return rdhelper::Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

std::string SignatureU32(uint32_t v)
{
    // Counts and lengths are stored with the lowest byte first, whatever the machine's own order:
    // 2 becomes the bytes 2, 0, 0, 0.
    return {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
}

// A length-prefixed UTF-16LE text of ASCII characters.
std::string SignatureText(const std::string& ascii)
{
    // The prefix counts bytes, not characters: "key" is written as the length 6 and then three
    // pairs of a letter and a zero byte.
    std::string bytes = SignatureU32(static_cast<uint32_t>(ascii.size() * 2));
    for (const char c : ascii)
        bytes += std::string{c, '\0'};
    return bytes;
}

// The table a signature text decodes to, or nothing when it is refused.
std::optional<std::map<std::wstring, std::wstring>> DecodeSignature(const std::string& text)
{
    // A new object for each text, so that no table left from an earlier one can pass for a decoded
    // one.
    CustomConfigurationJsonSignature signature;
    if (!signature.DeserializeFromString(text))
        return std::nullopt;
    return signature.GetTable();
}

using SignatureTable = std::map<std::wstring, std::wstring>;

TEST(CustomConfigurationSignatureTest, DecodesTheTableOfTextsAndRefusesShortInput)
{
    // A count of 0 is valid and gives an empty table, which is not the same as the nullopt of a
    // refused text.
    EXPECT_EQ(DecodeSignature(SignatureBase64(SignatureU32(0))), SignatureTable{});
    // Two entries with the same key are accepted, and the later value replaces the earlier one.
    EXPECT_EQ(DecodeSignature(SignatureBase64(SignatureU32(2) + SignatureText("a") + SignatureText("1") + SignatureText("a") + SignatureText("2"))), (SignatureTable{{L"a", L"2"}}));
    // An odd last byte of a text is dropped; the text after a line break is not decoded.
    EXPECT_EQ(DecodeSignature(SignatureBase64(SignatureU32(1) + SignatureU32(3) + std::string("k\0x", 3) + SignatureText("v")) + "\n"), (SignatureTable{{L"k", L"v"}}));
    const std::string encoded = SignatureBase64(SignatureU32(1) + SignatureText("key") + SignatureText("value"));
    // The first 8 characters decode to 6 bytes: the count and half of the first length. The count
    // promises an entry that does not follow, so the text is refused. A line break after the
    // complete text does no harm.
    EXPECT_EQ(DecodeSignature(encoded.substr(0, 8) + "\n" + encoded.substr(8)), std::nullopt);
    EXPECT_EQ(DecodeSignature(encoded + "\r\n"), (SignatureTable{{L"key", L"value"}}));

    rdtest::LogCapture log;
    // The last four decode but end too early. "abc" has 3 of the 4 bytes of a count. The 11 bytes
    // promise two entries, and after an empty key just 3 bytes are left for the next length. A
    // text of 8 bytes has 2. The largest count is followed by 16 zero bytes, which is two empty
    // entries.
    const std::string refused[] = {
        "",
        "!!!!",
        SignatureBase64("abc"),
        SignatureBase64(std::string(11, '\0').replace(0, 4, SignatureU32(2))),
        SignatureBase64(SignatureU32(1) + SignatureU32(8) + "ab"),
        SignatureBase64(SignatureU32(0xffffffff) + std::string(16, '\0')),
    };
    for (const std::string& text : refused)
        EXPECT_EQ(DecodeSignature(text), std::nullopt) << text;
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Couldn't decode base64-input"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CustomConfigurationJsonSignature::DeserializeFromString. Deserializing "
                                                   "failed exception: not enough data available to parse "
                                                   "CustomConfigurationJsonSignature"),
              4);

    // A refused input leaves the table as it was.
    CustomConfigurationJsonSignature signature;
    ASSERT_TRUE(signature.DeserializeFromString(encoded));
    // The count of 2 has nothing behind it, so this input fails after it has passed the Base64
    // step.
    EXPECT_FALSE(signature.DeserializeFromString(SignatureBase64(SignatureU32(2))));
    EXPECT_EQ(signature.GetTable(), (SignatureTable{{L"key", L"value"}}));
    // A round trip through the serializer. U+1F600 is one wchar_t on Linux but two units in
    // UTF-16, so its length must be written as 4 bytes and not be taken from the number of wide
    // characters.
    EXPECT_EQ(DecodeSignature(CustomConfigurationJsonSignature::SerializeToString({{L"k\u00e9", L"\U0001F600"}})),
              (SignatureTable{{L"k\u00e9", L"\U0001F600"}}));
}

TEST(CustomConfigurationSignatureTest, OnlyAConfigurationWhoseFilesTheKeySignedIsUsed)
{
    const std::string document = OrvatineDocument(2, "\"partnerlist\": {\"pw\": \"verifier\"}");
    struct Case {
        const char* what;
        std::function<void(ConfigurationFolder&)> change;
        bool usable;
    };
    // Each change is applied to a folder that is already signed with a logo. Where a change calls
    // Signed again, the signature covers the new file and the folder stays usable; adding the same
    // file without it makes the folder fail. In the last case line breaks are added after the
    // signature text, which decoding alone would put up with, so the size is what refuses the
    // file.
    const Case cases[] = {
        {"signed", [](ConfigurationFolder&) {}, true},
        {"document changed", [](ConfigurationFolder& f) { f.Write("Rondelmark.json", OrvatineDocument(3)); }, false},
        {"logo changed", [](ConfigurationFolder& f) { f.Write("logo.png", "other"); }, false},
        {"logo removed", [](ConfigurationFolder& f) { std::filesystem::remove(f.File("logo.png")); }, false},
        // The double-size logo is shown too: signed when there, within the logo's bound.
        {"double-size logo added", [](ConfigurationFolder& f) { f.Write("logo@2x.png", "png bytes, twice"); }, false},
        {"signed double-size logo",
         [&document](ConfigurationFolder& f) { f.Write("logo@2x.png", "png bytes, twice").Signed(document); }, true},
        {"signed double-size logo changed",
         [&document](ConfigurationFolder& f) {
             // The signing stands between the two writes: the signature covers the first content,
             // and the second write makes the file differ from it.
             f.Write("logo@2x.png", "png bytes, twice").Signed(document).Write("logo@2x.png", "other");
         },
         false},
        {"double-size logo over the bound",
         [&document](ConfigurationFolder& f) {
             // One byte over the bound and signed afterwards, so the signature matches and the
             // size is the reason for the refusal.
             f.Write("logo@2x.png", std::string(kMaxLogoFileSize + 1, 'x'));
             f.Signed(document);
         },
         false},
        {"disclaimer added", [](ConfigurationFolder& f) { f.Write("disclaimer.txt", "new terms"); }, false},
        {"no signature file", [](ConfigurationFolder& f) { std::filesystem::remove(f.File("Rondelmark.sig")); }, false},
        {"no signature entry",
         [](ConfigurationFolder& f) { f.Write("Rondelmark.sig", CustomConfigurationJsonSignature::SerializeToString({{L"x", L"y"}})); },
         false},
        {"signature not base64",
         [](ConfigurationFolder& f) {
             // The table is well formed and has the right entry here, but the value of the entry
             // is not Base64.
             f.Write("Rondelmark.sig", CustomConfigurationJsonSignature::SerializeToString({{L"signature", L"***"}}));
         },
         false},
        {"signature file too large",
         [](ConfigurationFolder& f) { f.Write("Rondelmark.sig", f.Read("Rondelmark.sig") + std::string(kMaxSignatureFileSize, '\n')); },
         false},
    };
    for (const Case& c : cases) {
        // A folder of its own for each case, so that no change carries over to the next.
        ConfigurationFolder folder;
        folder.Write("logo.png", "png bytes").Signed(document);
        c.change(folder);
        EXPECT_EQ(CreateConfiguration(folder.Wide(), kSignatureTestModules, false) != nullptr, c.usable) << c.what;
    }

    rdtest::LogCapture log;
    ConfigurationFolder folder;
    folder.Signed(document);
    // The signature file is still there but belongs to revision 2, so the log speaks of the
    // signature. Once the file is removed below, another line says that it does not exist.
    folder.Write("Rondelmark.json", OrvatineDocument(3));
    EXPECT_FALSE(CreateConfiguration(folder.Wide(), kSignatureTestModules, false));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CustomConfigurationJson::ReadSignature: Signature of configuration in "), 1);
    std::filesystem::remove(folder.File("Rondelmark.sig"));
    EXPECT_FALSE(CreateConfiguration(folder.Wide(), kSignatureTestModules, false));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CustomConfigurationJsonSignature::ReadFromFile: File " +
                                                       folder.File("Rondelmark.sig").string() + " doesn't exist."),
              1);
    // Asked to go without the signature, the same folder loads.
    EXPECT_TRUE(CreateConfiguration(folder.Wide(), kSignatureTestModules, true));
}

// The key is a machine setting: a valid RSA public key replaces it, anything else is refused, and
// neither another process nor the user settings can change it.
TEST(CustomConfigurationSignatureTest, TheKeyIsAMachineSettingThatTakesOnlyAnRsaPublicKey)
{
    using rdhelper::Settings;
    // The destructor runs on each way out of the test, a failed ASSERT included, so later tests
    // verify with the built-in key again.
    struct RestoreKey {
        ~RestoreKey() { SetConfigurationPublicKey(GetBuiltInConfigurationPublicKey()); }
    } restore;
    rdtest::LogCapture log;
    auto machine = std::make_shared<Settings>(rdhelper::MachineDomainFlags, std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>{});
    auto user = std::make_shared<Settings>(rdhelper::UserDomainFlags, std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>{});
    EXPECT_FALSE(user->HasProperty(Settings::kCustomConfigurationPublicKey));
    const rdhelper::ByteBuffer builtIn = GetBuiltInConfigurationPublicKey();
    // The machine settings start out with the built-in key as the value of the property, while the
    // user settings do not have the property at all.
    EXPECT_EQ(machine->GetByteArray(Settings::kCustomConfigurationPublicKey), builtIn.GetTuple());
    ConfigurationFolder folder;
    folder.Signed(OrvatineDocument(1));
    // The folder has to load with the built-in key first; otherwise the refusal further down would
    // prove nothing about the changed key.
    ASSERT_TRUE(CreateConfiguration(folder.Wide(), kSignatureTestModules, false));

    // There is no separate call to put a key in force: setting the machine property is enough for
    // GetConfigurationPublicKey and the next load to follow it.
    auto set = [&machine](const rdhelper::ByteBuffer& key) {
        machine->SetProperty(Settings::kCustomConfigurationPublicKey, key.GetTuple(), true, rdhelper::ChangedByLogic);
    };
    set(rdhelper::ByteBuffer("not a key", 9));
    // The nine bytes do not decode as an RSA public key, so the key before them stays in force.
    EXPECT_EQ(GetConfigurationPublicKey(), builtIn);

    // Another valid key: what ours signed no longer verifies.
    CryptoPP::ByteQueue privateQueue;
    // The property takes an encoded public key, so one is made from a private key of the tests:
    // decode the private key, take the public part from it and encode that into a second queue.
    privateQueue.Put(rdtest::TestSignaturePrivateKey, sizeof(rdtest::TestSignaturePrivateKey));
    privateQueue.MessageEnd();
    CryptoPP::RSA::PrivateKey other;
    other.BERDecode(privateQueue);
    CryptoPP::ByteQueue queue;
    CryptoPP::RSA::PublicKey(other).DEREncode(queue);
    // MaxRetrievable is the size of the encoded key, so the buffer fits it exactly and Get moves
    // the whole of it.
    rdhelper::ByteBuffer otherKey(static_cast<uint32_t>(queue.MaxRetrievable()));
    queue.Get(otherKey.GetData().get(), otherKey.GetLength());

    // The command carries a valid key, the same one that is accepted below, so it is refused for
    // where it comes from and not for its content.
    rdhelper::BCommand fromOtherProcess(3, rdhelper::BCommand::ClassIpcControl);
    fromOtherProcess.SetParamString(Settings::ParamKey, Settings::kCustomConfigurationPublicKey);
    fromOtherProcess.AddParamAny(Settings::ParamValue, otherKey.GetTuple(), Settings::ParamValueType);
    machine->ApplySettingsCommand(fromOtherProcess);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "'CustomConfigurationPublicKey' is not taken from other processes"), 1);
    EXPECT_EQ(GetConfigurationPublicKey(), builtIn);

    set(otherKey);
    EXPECT_EQ(GetConfigurationPublicKey(), otherKey);
    // Nothing in the folder has changed. Its signature was made for the built-in key, so it fails
    // under the other key and passes again once the built-in one is back.
    EXPECT_FALSE(CreateConfiguration(folder.Wide(), kSignatureTestModules, false));
    set(builtIn);
    EXPECT_TRUE(CreateConfiguration(folder.Wide(), kSignatureTestModules, false));
}

} // namespace
