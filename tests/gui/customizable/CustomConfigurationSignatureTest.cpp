#include "gui/customizable/CustomConfigurationJsonSignature.h"

#include "core/ByteBuffer.h"
#include "gui/customizable/ConfigurationSigning.h"
#include "gui/customizable/CustomConfigurationFormat.h"
#include "gui/customizable/CustomConfigurationLoaders.h"
#include "ipc/Base64.h"
#include "support/CustomConfigurationFolder.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <gtest/gtest.h>

using namespace rdcustomizable;
using rdtest::ConfigurationFolder;
using rdtest::OrvatineDocument;

namespace {

const std::vector<std::wstring> kModules = {kOrvatineModuleName};

std::string Base64(const std::string& bytes)
{
    return rdhelper::Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

std::string U32(uint32_t v)
{
    return {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
}

// A length-prefixed UTF-16LE text of ASCII characters.
std::string Text(const std::string& ascii)
{
    std::string bytes = U32(static_cast<uint32_t>(ascii.size() * 2));
    for (const char c : ascii)
        bytes += std::string{c, '\0'};
    return bytes;
}

// The table a signature text decodes to, or nothing when it is refused.
std::optional<std::map<std::wstring, std::wstring>> Decode(const std::string& text)
{
    CustomConfigurationJsonSignature signature;
    if (!signature.DeserializeFromString(text))
        return std::nullopt;
    return signature.GetTable();
}

using Table = std::map<std::wstring, std::wstring>;

TEST(CustomConfigurationSignatureTest, DecodesTheTableOfTextsAndRefusesShortInput)
{
    EXPECT_EQ(Decode(Base64(U32(0))), Table{});
    EXPECT_EQ(Decode(Base64(U32(2) + Text("a") + Text("1") + Text("a") + Text("2"))), (Table{{L"a", L"2"}}));
    // An odd last byte of a text is dropped; the text after a line break is not decoded.
    EXPECT_EQ(Decode(Base64(U32(1) + U32(3) + std::string("k\0x", 3) + Text("v")) + "\n"), (Table{{L"k", L"v"}}));
    const std::string encoded = Base64(U32(1) + Text("key") + Text("value"));
    EXPECT_EQ(Decode(encoded.substr(0, 8) + "\n" + encoded.substr(8)), std::nullopt);
    EXPECT_EQ(Decode(encoded + "\r\n"), (Table{{L"key", L"value"}}));

    rdtest::LogCapture log;
    const std::string refused[] = {
        "",
        "!!!!",
        Base64("abc"),
        Base64(std::string(11, '\0').replace(0, 4, U32(2))),
        Base64(U32(1) + U32(8) + "ab"),
        Base64(U32(0xffffffff) + std::string(16, '\0')),
    };
    for (const std::string& text : refused)
        EXPECT_EQ(Decode(text), std::nullopt) << text;
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Couldn't decode base64-input"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CustomConfigurationJsonSignature::DeserializeFromString. Deserializing "
                                                   "failed exception: not enough data available to parse "
                                                   "CustomConfigurationJsonSignature"),
              4);

    // A refused input leaves the table as it was.
    CustomConfigurationJsonSignature signature;
    ASSERT_TRUE(signature.DeserializeFromString(encoded));
    EXPECT_FALSE(signature.DeserializeFromString(Base64(U32(2))));
    EXPECT_EQ(signature.GetTable(), (Table{{L"key", L"value"}}));
    EXPECT_EQ(Decode(CustomConfigurationJsonSignature::SerializeToString({{L"k\u00e9", L"\U0001F600"}})),
              (Table{{L"k\u00e9", L"\U0001F600"}}));
}

TEST(CustomConfigurationSignatureTest, OnlyAConfigurationWhoseFilesTheKeySignedIsUsed)
{
    const std::string document = OrvatineDocument(2, "\"partnerlist\": {\"pw\": \"verifier\"}");
    struct Case {
        const char* what;
        std::function<void(ConfigurationFolder&)> change;
        bool usable;
    };
    const Case cases[] = {
        {"signed", [](ConfigurationFolder&) {}, true},
        {"document changed", [](ConfigurationFolder& f) { f.Write("Rondelmark.json", OrvatineDocument(3)); }, false},
        {"logo changed", [](ConfigurationFolder& f) { f.Write("logo.png", "other"); }, false},
        {"logo removed", [](ConfigurationFolder& f) { std::filesystem::remove(f.File("logo.png")); }, false},
        {"disclaimer added", [](ConfigurationFolder& f) { f.Write("disclaimer.txt", "new terms"); }, false},
        {"no signature file", [](ConfigurationFolder& f) { std::filesystem::remove(f.File("Rondelmark.sig")); }, false},
        {"no signature entry",
         [](ConfigurationFolder& f) { f.Write("Rondelmark.sig", CustomConfigurationJsonSignature::SerializeToString({{L"x", L"y"}})); },
         false},
        {"signature not base64",
         [](ConfigurationFolder& f) {
             f.Write("Rondelmark.sig", CustomConfigurationJsonSignature::SerializeToString({{L"signature", L"***"}}));
         },
         false},
        {"signature file too large",
         [](ConfigurationFolder& f) { f.Write("Rondelmark.sig", f.Read("Rondelmark.sig") + std::string(kMaxSignatureFileSize, '\n')); },
         false},
    };
    for (const Case& c : cases) {
        ConfigurationFolder folder;
        folder.Write("logo.png", "png bytes").Signed(document);
        c.change(folder);
        EXPECT_EQ(CreateConfiguration(folder.Wide(), kModules, false) != nullptr, c.usable) << c.what;
    }

    rdtest::LogCapture log;
    ConfigurationFolder folder;
    folder.Signed(document);
    folder.Write("Rondelmark.json", OrvatineDocument(3));
    EXPECT_FALSE(CreateConfiguration(folder.Wide(), kModules, false));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CustomConfigurationJson::ReadSignature: Signature of configuration in "), 1);
    std::filesystem::remove(folder.File("Rondelmark.sig"));
    EXPECT_FALSE(CreateConfiguration(folder.Wide(), kModules, false));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CustomConfigurationJsonSignature::ReadFromFile: File " +
                                                       folder.File("Rondelmark.sig").string() + " doesn't exist."),
              1);
    // Asked to go without the signature, the same folder loads.
    EXPECT_TRUE(CreateConfiguration(folder.Wide(), kModules, true));
}

TEST(CustomConfigurationSignatureTest, TheKeyIsASettingThatTakesOnlyAnRsaPublicKey)
{
    const rdhelper::ByteBuffer builtIn = GetBuiltInConfigurationPublicKey();
    ConfigurationFolder folder;
    folder.Signed(OrvatineDocument(1));
    ASSERT_TRUE(CreateConfiguration(folder.Wide(), kModules, false));

    EXPECT_FALSE(SetConfigurationPublicKey(rdhelper::ByteBuffer("not a key", 9)));
    EXPECT_FALSE(SetConfigurationPublicKey(rdhelper::ByteBuffer()));
    EXPECT_EQ(GetConfigurationPublicKey(), builtIn);

    CryptoPP::AutoSeededRandomPool pool;
    CryptoPP::RSA::PrivateKey other;
    other.GenerateRandomWithKeySize(pool, 2048);
    CryptoPP::ByteQueue queue;
    CryptoPP::RSA::PublicKey(other).DEREncode(queue);
    rdhelper::ByteBuffer otherKey(static_cast<uint32_t>(queue.MaxRetrievable()));
    queue.Get(otherKey.GetData().get(), otherKey.GetLength());
    ASSERT_TRUE(SetConfigurationPublicKey(otherKey));
    EXPECT_FALSE(CreateConfiguration(folder.Wide(), kModules, false));
    ASSERT_TRUE(SetConfigurationPublicKey(builtIn));
    EXPECT_TRUE(CreateConfiguration(folder.Wide(), kModules, false));
}

} // namespace
