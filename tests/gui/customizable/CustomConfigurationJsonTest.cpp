/*
 * Covers how a configuration document becomes tables of values and when a folder is accepted as a
 * configuration. The first test parses text directly; the loading tests write folders and go
 * through Load, CreateConfiguration or FindNewestConfiguration, which also look at the module, the
 * size, the signature and, when asked, the id. The typed getters then look a property up in the
 * tables and fall back on its default. Where a refusal has to give its reason, the log lines are
 * counted.
 */
#include "gui/customizable/CustomConfigurationJson.h"

#include "core/TextConversion.h"
#include "crypto/StoredBytesAES.h"
#include "gui/customizable/CustomConfigurationFormat.h"
#include "gui/customizable/CustomConfigurationLoaders.h"
#include "ipc/Base64.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/CustomConfigurationFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace rdcustomizable;
using rdtest::ConfigurationFolder;
using rdtest::OrvatineDocument;

namespace {

// The module names a document may carry to be accepted. The comparison minds upper and lower case:
// "orvatine" is refused further down.
const std::vector<std::wstring> kJsonTestModules = {kOrvatineModuleName};

// A configuration parsed from a document without touching a folder, as loaded.
struct ParsedConfiguration {
    explicit ParsedConfiguration(const std::string& json)
    {
        configuration.RegisterPropertyDefinitions();
        parsed = configuration.ParseJsonText(json);
    }
    // The path is not meant to exist: ParseJsonText works on the text it is given, so no file is
    // needed.
    CustomConfigurationJson configuration{L"/nonexistent"};
    bool parsed = false;
};

TEST(CustomConfigurationJsonTest, MembersBecomeKeyPathsOfTheirTables)
{
    // The document mixes what is kept with what is dropped. The null, the list, 7.0 and the
    // numbers beyond a signed 32-bit integer, 4294967296 and 4294967295, end up in neither table,
    // and parsing still succeeds.
    ParsedConfiguration p(R"({"module": "Orvatine", "revision": 7.0, "n": null, "list": [1, 2],
                 "partnerlist": {"showstatusicon": 0, "account": true, "tokenid": 4294967296, "token": "t",
                                 "inner": {"deep": -3}},
                 "appearance": {"title": "nested"}, "appearance/title": "slashed",
                 "big": 2147483647, "small": -2147483648, "ubig": 4294967295})");
    ASSERT_TRUE(p.parsed);
    // Booleans share the integer table, so true is stored as 1. Nested names are joined with
    // slashes: "deep" in "inner" in "partnerlist" becomes partnerlist/inner/deep. The smallest
    // value is spelled -2147483647 - 1 because 2147483648 does not fit an int.
    const std::map<std::wstring, int32_t> ints = {{L"partnerlist/showstatusicon", 0}, {L"partnerlist/account", 1},
                                                  {L"partnerlist/inner/deep", -3}, {L"big", 2147483647},
                                                  {L"small", -2147483647 - 1}};
    EXPECT_EQ(p.configuration.GetIntValues(), ints);
    // Members are visited in byte order of their names, so the slashed name wins over the nested one.
    const std::map<std::wstring, std::wstring> strings = {
        {L"module", L"Orvatine"}, {L"partnerlist/token", L"t"}, {L"appearance/title", L"slashed"}};
    // "appearance" is a prefix of "appearance/title" and so sorts before it. Both lead to the key
    // appearance/title, and the later write, "slashed", replaces "nested".
    EXPECT_EQ(p.configuration.GetStringValues(), strings);
}

TEST(CustomConfigurationJsonTest, QueriesAnswerTheTablesOnlyOnceLoadedAndOtherwiseTheDefaults)
{
    ConfigurationFolder folder;
    folder.Signed(OrvatineDocument(7, R"("appearance": {"title": "Acme"}, "partnerlist": {"showstatusicon": 0,
        "groupisservicequeue": "false", "passwordsecurity": "6"})"));
    CustomConfigurationJson loaded(folder.Wide());
    ASSERT_TRUE(loaded.Load(kJsonTestModules, false));
    EXPECT_EQ(loaded.GetInt(IntProperty::Revision), 7);
    EXPECT_EQ(loaded.GetString(StringProperty::Title), L"Acme");
    EXPECT_FALSE(loaded.GetBool(BoolProperty::ShowStatusIcon));
    // A value of another JSON type than the property's reads as the default.
    EXPECT_TRUE(loaded.GetBool(BoolProperty::GroupIsServiceQueue));
    // The document gives "6" as a string, so the integer lookup does not find it and answers the
    // default 4. WriteConnectionLog is not in the document and answers its default -1.
    EXPECT_EQ(loaded.GetInt(IntProperty::PasswordSecurity), 4);
    EXPECT_EQ(loaded.GetInt(IntProperty::WriteConnectionLog), -1);
    // Ids without a definition.
    EXPECT_EQ(loaded.GetString(21), L"");
    // Without a definition there is neither a key nor a default to go by, so each getter answers
    // the empty value of its type: empty text, false or 0.
    EXPECT_FALSE(loaded.GetBool(7));
    EXPECT_EQ(loaded.GetInt(6), 0);

    folder.Write("Rondelmark.json", "{\"module\": \"Pelloquin\", \"partnerlist\": {\"showstatusicon\": 0}}");
    CustomConfigurationJson failed(folder.Wide());
    // The signature is left out here, as the rewritten document was not signed again, so the
    // module name is what makes the load fail. The document sets showstatusicon to 0, yet the
    // getter answers true: a failed load leaves the defaults in force.
    EXPECT_FALSE(failed.Load(kJsonTestModules, true));
    EXPECT_TRUE(failed.GetBool(BoolProperty::ShowStatusIcon));
    EXPECT_EQ(failed.GetString(StringProperty::Module), L"");
}

TEST(CustomConfigurationJsonTest, EncryptedStringsAreDecryptedButDefaultsAreNot)
{
    const std::wstring plain = L"partner token \u00e9";
    const rdhelper::ByteArrayTuple utf16 = rdhelper::WStringToUtf16Buffer(plain, false);
    // The same variable serves as the size of the plain bytes and then as the size of the cipher
    // handed to Base64Encode, so it is a copy and not const.
    uint32_t length = utf16.length;
    const auto cipher = rdhelper::EncryptStoredBytes(utf16.data.get(), length, 0);
    // Base64 contains no quotes or backslashes, so the text can go into the JSON string without
    // escaping.
    const std::string stored = rdhelper::Base64Encode(cipher.get(), length);
    ConfigurationFolder folder;
    folder.Signed(OrvatineDocument(1, "\"partnerlist\": {\"token\": \"" + stored + "\"}"));
    const auto configuration = CreateConfiguration(folder.Wide(), kJsonTestModules, false);
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->GetEncryptedString(StringProperty::PartnerToken), plain);
    // The document has no partner group, so the default is answered as it stands and is not put
    // through decryption.
    EXPECT_EQ(configuration->GetEncryptedString(StringProperty::PartnerGroup), L"");
}

TEST(CustomConfigurationJsonTest, DocumentsThatCannotServeLogWhyAndLoadNothing)
{
    struct Case {
        const char* json;
        const char* logged;
    };
    // The first four texts are valid JSON without a string named module at the top: a string, a
    // number, an array whose element has one, and a module that is a number. The fifth differs
    // from the accepted name in case alone. The last one breaks off after a comma and does not
    // parse.
    const Case cases[] = {
        {"\"just a string\"", "CustomConfigurationJson::CheckModule: Module entry missing!"},
        {"42", "CustomConfigurationJson::CheckModule: Module entry missing!"},
        {"[{\"module\": \"Orvatine\"}]", "CustomConfigurationJson::CheckModule: Module entry missing!"},
        {"{\"module\": 3}", "CustomConfigurationJson::CheckModule: Module entry missing!"},
        {"{\"module\": \"orvatine\"}", "CustomConfigurationJson::CheckModule: Configuration can't be used for module: orvatine"},
        {"{\"module\": \"Orvatine\",", "CustomConfigurationJson::ParseJsonFile: Failed to parse json file: "},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so that the count of 1 belongs to this document.
        rdtest::LogCapture log;
        ConfigurationFolder folder;
        // Even the broken texts are signed, so a missing signature cannot be the reason for the
        // refusal.
        folder.Signed(c.json);
        EXPECT_FALSE(CreateConfiguration(folder.Wide(), kJsonTestModules, false)) << c.json;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.logged), 1) << c.json;
    }
}

TEST(CustomConfigurationJsonTest, OversizedOrMissingDocumentsAreNotRead)
{
    rdtest::LogCapture log;
    ConfigurationFolder folder;
    // The padding alone is kMaxJsonFileSize characters long, so with the text around it the
    // document is certainly over the bound. It is signed as well, which does not help it.
    folder.Signed(OrvatineDocument(1, "\"pad\": \"" + std::string(kMaxJsonFileSize, 'x') + "\""));
    EXPECT_FALSE(CreateConfiguration(folder.Wide(), kJsonTestModules, false));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "is larger than 262144 bytes"), 1);

    ConfigurationFolder empty;
    EXPECT_FALSE(CreateConfiguration(empty.Wide(), kJsonTestModules, false));
    // A directory where the document should be is no document either.
    std::filesystem::create_directory(empty.File("Rondelmark.json"));
    EXPECT_FALSE(CreateConfiguration(empty.Wide(), kJsonTestModules, false));
    // The capture spans the three refusals above, and exactly one of them is logged as a failed
    // open.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CustomConfigurationJson::ParseJsonFile: Failed to open stream onto"), 1);

    // A pipe in place of a file is refused, never waited on.
    ConfigurationFolder piped;
    piped.Signed(OrvatineDocument(1));
    // Opening a pipe for reading normally blocks until a writer opens it. There is no writer here,
    // so a plain open would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(piped.File("disclaimer.txt").c_str(), 0600), 0);
    EXPECT_FALSE(CreateConfiguration(piped.Wide(), kJsonTestModules, false));
    // The same again for the document itself. The pipe in the disclaimer's place goes first, so
    // that the refusal has one cause.
    std::filesystem::remove(piped.File("disclaimer.txt"));
    std::filesystem::remove(piped.File("Rondelmark.json"));
    ASSERT_EQ(mkfifo(piped.File("Rondelmark.json").c_str(), 0600), 0);
    EXPECT_FALSE(CreateConfiguration(piped.Wide(), kJsonTestModules, false));
}

TEST(CustomConfigurationJsonTest, NewestConfigurationByRevisionTheEarlierFolderOnEqualOnes)
{
    ConfigurationFolder shipped, user, foreign;
    // Signs both folders anew with the given revisions and tells which folder won, or an empty
    // text when none did. The foreign folder stands between the two, so the search has to go on
    // past it.
    auto find = [&](int shippedRevision, int userRevision) {
        shipped.Signed(OrvatineDocument(shippedRevision));
        user.Signed(OrvatineDocument(userRevision));
        const auto newest = FindNewestConfiguration({shipped.Wide(), foreign.Wide(), user.Wide()}, kJsonTestModules, false);
        return newest ? newest->GetFolder() : L"";
    };
    // Revision 99 would beat the others, so each find below also shows that a configuration for
    // another module takes no part in the comparison.
    foreign.Signed("{\"module\": \"Pelloquin\", \"revision\": 99}");
    // A later folder wins only with a higher revision: 3 against 3 stays with the shipped one, 3
    // against 4 goes to the user's, and 5 against 4 comes back to the shipped one.
    EXPECT_EQ(find(3, 3), shipped.Wide());
    EXPECT_EQ(find(3, 4), user.Wide());
    EXPECT_EQ(find(5, 4), shipped.Wide());
    EXPECT_FALSE(FindNewestConfiguration({foreign.Wide()}, kJsonTestModules, false));
    EXPECT_FALSE(FindNewestConfiguration({}, kJsonTestModules, false));

    // Asked for the id the folders were named by, a configuration of another id is passed over,
    // however new (the plain form still finds it: the updater deletes such ones).
    rdtest::LogCapture log;
    ConfigurationFolder other;
    other.Signed("{\"module\": \"Orvatine\", \"id\": \"globex\", \"revision\": 50}");
    shipped.Signed(OrvatineDocument(3));
    // By revision alone "globex" with 50 would beat "acme" with 3. The id given as the last
    // argument removes it before the revisions are compared.
    const auto named = FindNewestConfiguration({shipped.Wide(), other.Wide()}, kJsonTestModules, false, L"acme");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->GetFolder(), shipped.Wide());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "has the id \"globex\", not \"acme\"; skipped"), 1);
    EXPECT_FALSE(FindNewestConfiguration({other.Wide()}, kJsonTestModules, false, L"acme"));
    EXPECT_EQ(FindNewestConfiguration({shipped.Wide(), other.Wide()}, kJsonTestModules, false)->GetFolder(), other.Wide());
}

TEST(CustomConfigurationJsonTest, FilePathsJoinTheFolderWithOneSeparator)
{
    // One folder is given with a trailing slash and one without; both have to lead to the same
    // form of path.
    const CustomConfigurationJson configuration(L"/opt/conf/");
    EXPECT_EQ(configuration.GetJsonFilePath(), L"/opt/conf/Rondelmark.json");
    EXPECT_EQ(CustomConfigurationJson(L"/opt/conf").GetLogoPath(), L"/opt/conf/logo.png");
    EXPECT_EQ(configuration.GetDisclaimerPath(), L"/opt/conf/disclaimer.txt");
    // The list tells which files a configuration may consist of. Nothing has been loaded here, so
    // the optional logo and disclaimer are named whether they are there or not.
    EXPECT_EQ(configuration.GetFileNames(),
              (std::vector<std::wstring>{L"Rondelmark.json", L"disclaimer.txt", L"logo.png", L"logo@2x.png",
                                        L"Rondelmark.sig"}));
}

} // namespace
