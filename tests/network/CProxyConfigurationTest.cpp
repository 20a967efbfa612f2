/*
 * Checks how the list of proxy candidates is built from the settings, walked, reordered and stored
 * back. The fixture fills machine settings, constructs a CProxyConfiguration, which reads them at
 * that moment, and compares its candidates as plain rows. Changes then arrive through direct calls
 * or through commands like those of the GUI, and the tests look for their effect in three places:
 * the candidates, the stored list and the recorded calls to the keep-alive client. Settings and
 * process-wide instances must be in place before the configuration is constructed.
 */
#include "network/CProxyConfiguration.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "network/IKeepAliveProxyClient.h"
#include "network/NetworkSingletons.h"
#include "platform/SystemProxySettings.h"
#include "session/ClientSettings.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Property.h"
#include "settings/Settings.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using rdclientbase::ProxyInfo;
using rdclientbase::ProxyType;
using rdnetwork::CProxyConfiguration;
namespace Keys = rdclientbase::ClientSettingsKeys;

namespace {

using Texts = std::vector<std::wstring>;

// Keeps what it is told in call order. An empty optional and options with an empty host stay
// distinguishable, which the test of the direct connection needs.
class RecordingKeepAliveClient : public rdnetwork::IKeepAliveProxyClient {
public:
    void SetProxy(const std::optional<rdhelper::ProxyOptions>& proxy) override { proxies.push_back(proxy); }
    void Reconnect(bool immediately) override { reconnects.push_back(immediately); }

    std::vector<std::optional<rdhelper::ProxyOptions>> proxies;
    std::vector<bool> reconnects;
};

// type, host, port, user, password: a candidate as the tests compare it.
using Row = std::tuple<int, std::wstring, uint16_t, std::wstring, std::wstring>;

// A missing user or password becomes "-" and an empty one stays empty, so a comparison notices
// when one turns into the other.
Row RowOf(const ProxyInfo& info)
{
    return {static_cast<int>(info.type), info.host, info.port, info.user.value_or(L"-"), info.password.value_or(L"-")};
}

// Provides fresh settings per test. A test writes them first and constructs the configuration
// afterwards, because later writes do not reach a list already read.
class CProxyConfigurationTest : public testing::Test {
protected:
    CProxyConfigurationTest()
    {
        // The machine settings' list of found proxies.
        settings->AddProperty(CProxyConfiguration::kProxyAutoList, Texts(), 0x40001905, 0x48);
    }
    // Both instances are process-wide. A preferred proxy left behind would become the first
    // candidate in the next test that constructs a configuration.
    ~CProxyConfigurationTest() override
    {
        rdnetwork::PreferredProxyInstance.Reset();
        rdnetwork::KeepAliveProxyClientInstance.Reset();
    }

    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByUser);
    }
    // Writes all four values, so leaving out user and password clears those of an earlier call.
    // Configurations that already exist keep their candidate.
    void SetExplicit(int32_t type, const std::wstring& address, const std::wstring& user = L"",
                     const std::wstring& password = L"")
    {
        Set(rdhelper::Settings::kProxyType, type);
        Set(rdhelper::Settings::kProxyIP, address);
        Set(rdhelper::Settings::kProxyUsername, user);
        Set(Keys::kProxyPasswordAES, password);
    }
    // Reads what is stored, not what a configuration holds in memory. std::get throws if the value
    // is not a list of texts, so the property has to be registered first, as the constructor does.
    Texts StoredList() const { return std::get<Texts>(settings->GetValue(CProxyConfiguration::kProxyAutoList)); }

    std::vector<Row> Rows(const CProxyConfiguration& configuration) const
    {
        std::vector<Row> rows;
        for (const ProxyInfo& info : configuration.GetCandidates())
            rows.push_back(RowOf(info));
        return rows;
    }

    std::shared_ptr<rdclientbase::ClientSettings> settings = std::make_shared<rdclientbase::ClientSettings>(
        rdhelper::MachineDomainFlags, std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>{});
};

// Builds the command that reports found proxies, each as a "host:port" text without credentials.
rdhelper::BCommand FoundProxiesCommand(const Texts& addresses)
{
    rdhelper::BCommand command(15, 1);
    command.AddParamVector(CProxyConfiguration::ParamFoundProxies, addresses,
                           [](const std::wstring& text) { return rdhelper::WStringToUtf16Buffer(text, false); });
    return command;
}

// The user alice is set for every row but survives only for type 2; types 0 and 1 drop address and
// credentials alike. Type 3 marks found proxies and makes no explicit candidate.
TEST_F(CProxyConfigurationTest, TheExplicitCandidateComesFromTheSettings)
{
    struct Case {
        int32_t type;
        std::wstring address;
        std::vector<Row> candidates;
    };
    const Case cases[] = {
        {2, L"10.1.2.3:8080", {{2, L"10.1.2.3", 8080, L"alice", L""}}},
        {2, L"10.1.2.3", {}},                         // a manual proxy needs a port
        {2, L"", {{2, L"", 0, L"alice", L""}}},
        {1, L"ignored:1", {{1, L"", 0, L"", L""}}},
        {0, L"", {{0, L"", 0, L"", L""}}},
        {3, L"", {}},
        {-1, L"", {}},                                // read as unsigned: far above 2
    };
    for (const Case& c : cases) {
        SetExplicit(c.type, c.address, L"alice");
        CProxyConfiguration configuration(settings);
        EXPECT_EQ(Rows(configuration), c.candidates) << c.type << " " << rdhelper::WStringToUtf8(c.address);
    }
    // A manual proxy without a host is a direct connection.
    SetExplicit(2, L"");
    // The candidate exists with type 2 and an empty host, but its options are empty, so callers
    // connect directly.
    EXPECT_EQ(CProxyConfiguration(settings).GetCurrentProxyOptions(), std::nullopt);
}

// The preferred proxy is given with type Manual and listed with type 4, so its origin can be told
// from the explicit candidate of type 2. Its missing password stays missing.
TEST_F(CProxyConfigurationTest, CandidatesAreTriedPreferredExplicitThenFound)
{
    SetExplicit(2, L"10.0.0.9:8080", L"bob", L"secret");
    // A stored element is "host:port;user;password"; the two semicolons remain when there are no
    // credentials.
    Set(CProxyConfiguration::kProxyAutoList, Texts{L"10.0.0.1:3128;;", L"proxy.example:80;;"});
    rdnetwork::PreferredProxyInstance.Set(
        std::make_shared<ProxyInfo>(ProxyType::Manual, L"pref.example", 8000, L"carol", std::nullopt));

    CProxyConfiguration configuration(settings);
    const std::vector<Row> expected = {{4, L"pref.example", 8000, L"carol", L"-"},
                                       {2, L"10.0.0.9", 8080, L"bob", L"secret"},
                                       {3, L"10.0.0.1", 3128, L"", L""},
                                       {3, L"proxy.example", 80, L"", L""}};
    EXPECT_EQ(Rows(configuration), expected);
    EXPECT_EQ(RowOf(configuration.GetCurrentProxy()), expected[0]);

    // Each step on; past the last comes the end, then the first again.
    for (size_t i = 1; i < expected.size(); ++i) {
        configuration.NextProxy();
        EXPECT_EQ(RowOf(configuration.GetCurrentProxy()), expected[i]);
    }
    configuration.NextProxy();
    EXPECT_EQ(configuration.GetCurrentProxy().type, ProxyType::Undefined);
    EXPECT_EQ(configuration.GetCurrentProxyOptions(), std::nullopt);
    configuration.NextProxy();
    EXPECT_EQ(RowOf(configuration.GetCurrentProxy()), expected[0]);

    // A new explicit candidate replaces the old one and goes before the preferred proxy.
    configuration.NextProxy();
    configuration.SetExplicitProxy(0, L"", 0, L"", L"");
    EXPECT_EQ(Rows(configuration), (std::vector<Row>{{0, L"", 0, L"", L""}, expected[0], expected[2], expected[3]}));
    EXPECT_EQ(configuration.GetCurrentProxy().type, ProxyType::NoProxy);
}

// When forced, the explicit candidate stays current however often the walk is advanced, even with
// a found proxy stored.
TEST_F(CProxyConfigurationTest, ForcedManualSettingsPinTheExplicitCandidate)
{
    Set(Keys::kForceManualProxy, true);
    Set(CProxyConfiguration::kProxyAutoList, Texts{L"10.0.0.1:3128;;"});
    SetExplicit(0, L"");
    CProxyConfiguration direct(settings);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(direct.GetCurrentProxy().type, ProxyType::NoProxy) << i;
        direct.NextProxy();
    }
    // A stored manual host without a port made no candidate: nothing to force.
    SetExplicit(2, L"10.0.0.2");
    EXPECT_EQ(CProxyConfiguration(settings).GetCurrentProxy().type, ProxyType::Undefined);
    // Automatic is not forced.
    SetExplicit(1, L"");
    EXPECT_EQ(CProxyConfiguration(settings).GetCurrentProxy().type, ProxyType::Automatic);
}

TEST_F(CProxyConfigurationTest, TheWorkingProxyMovesToTheFrontAndTheListIsStoredInThatOrder)
{
    SetExplicit(0, L"");
    Set(CProxyConfiguration::kProxyAutoList, Texts{L"10.0.0.1:3128;;", L"10.0.0.2:3128;;"});
    CProxyConfiguration configuration(settings);
    configuration.NextProxy();
    // Given without credentials, yet it matches the candidate whose user and password are empty:
    // type, host and port decide.
    configuration.UpdateWorkingProxy(ProxyInfo(ProxyType::AutoDetected, L"10.0.0.2", 3128, std::nullopt, std::nullopt));
    EXPECT_EQ(Rows(configuration), (std::vector<Row>{{3, L"10.0.0.2", 3128, L"", L""},
                                                     {0, L"", 0, L"", L""},
                                                     {3, L"10.0.0.1", 3128, L"", L""}}));
    EXPECT_EQ(configuration.GetCurrentProxy().host, L"10.0.0.2");
    EXPECT_EQ(StoredList(), (Texts{L"10.0.0.2:3128;;", L"10.0.0.1:3128;;"}));

    // Same host and port but another type is no match: logged, order kept, position reset.
    rdtest::LogCapture log;
    configuration.NextProxy();
    configuration.UpdateWorkingProxy(ProxyInfo(ProxyType::Manual, L"10.0.0.1", 3128, std::nullopt, std::nullopt));
    EXPECT_EQ(std::get<1>(Rows(configuration)[2]), L"10.0.0.1");
    EXPECT_EQ(configuration.GetCurrentProxy().host, L"10.0.0.2");
    EXPECT_NE(log.Text().find("CProxyConfiguration::UpdateWorkingProxy couldn't find proxy 10.0.0.1:3128 (type 2), "
                              "cannot store updated credentials"),
              std::string::npos);
}

// The user name is stored readable, the password is not, and reading the list must bring both
// back. The password has a letter outside ASCII, which checks that the conversion keeps it.
TEST_F(CProxyConfigurationTest, StoredFoundProxiesRoundTripWithTheirPasswordsEncrypted)
{
    // Type 3 makes no explicit candidate, so index 0 below is the first found proxy.
    SetExplicit(3, L"");
    Set(CProxyConfiguration::kProxyAutoList, Texts{L"10.0.0.1:3128;;"});
    CProxyConfiguration configuration(settings);
    configuration.UpdateProxy(ProxyInfo(ProxyType::AutoDetected, L"10.0.0.1", 3128, L"dave", L"pässword", true));
    // Reporting a new proxy writes the whole list, and with it the credentials set in the line
    // before.
    configuration.HandleProxySettingsCommand(FoundProxiesCommand({L"10.0.0.5:8080"}));

    const Texts stored = StoredList();
    ASSERT_EQ(stored.size(), 2u);
    // Position 0 limits the search to the start: address and user must open the element.
    EXPECT_EQ(stored[0].rfind(L"10.0.0.1:3128;dave;", 0), 0u);
    EXPECT_EQ(stored[0].find(L"pässword"), std::wstring::npos);
    // Something must follow the last semicolon; otherwise a dropped password would pass the check
    // above.
    EXPECT_GT(stored[0].size(), std::wstring(L"10.0.0.1:3128;dave;").size());
    EXPECT_EQ(stored[1], L"10.0.0.5:8080;;");

    CProxyConfiguration reread(settings);
    EXPECT_EQ(Rows(reread), (std::vector<Row>{{3, L"10.0.0.1", 3128, L"dave", L"pässword"},
                                              {3, L"10.0.0.5", 8080, L"", L""}}));
    // The flag is not a field of its own in the stored text. It comes back set for the element
    // with credentials and unset for the one without.
    EXPECT_TRUE(reread.GetCandidates()[0].storeCredentials);
    EXPECT_FALSE(reread.GetCandidates()[1].storeCredentials);
    reread.StoreFoundProxies();
    // Compares the candidates and not the stored texts, so the encrypted form may differ between
    // two writes.
    EXPECT_EQ(CProxyConfiguration(settings).GetCandidates(), reread.GetCandidates());

    // Credentials not meant to be kept are left out of the stored list.
    ProxyInfo unstored(ProxyType::AutoDetected, L"h", 1, L"u", L"p", false);
    EXPECT_EQ(CProxyConfiguration::StoredForm(unstored), L"h:1;;");
}

TEST_F(CProxyConfigurationTest, BrokenStoredElementsAreSkipped)
{
    rdtest::LogCapture log;
    SetExplicit(3, L"");
    // Six bytes of Base64 are no whole number of password units.
    Set(CProxyConfiguration::kProxyAutoList,
        Texts{L"10.0.0.1:3128;zqxuser", L"nohost;;", L"10.0.0.3:99999;;", L"10.0.0.4:3128;;QUJDREVG", L"10.0.0.5:1;;"});
    CProxyConfiguration configuration(settings);
    EXPECT_EQ(Rows(configuration),
              (std::vector<Row>{{3, L"10.0.0.4", 3128, L"", L""}, {3, L"10.0.0.5", 1, L"", L""}}));
    const std::string text = log.Text();
    EXPECT_NE(text.find("CProxyConfiguration::CProxyConfiguration() invalid stored value 10.0.0.1:3128;..."),
              std::string::npos);
    // The log line ends at the first semicolon, which keeps the user name out of it.
    EXPECT_EQ(text.find("zqxuser"), std::string::npos);
    EXPECT_EQ(text.find("invalid stored value nohost"), std::string::npos);
}

// A command from the GUI has to reach the settings, the candidates and the keep-alive client in
// one go, with a reconnect that is not immediate.
TEST_F(CProxyConfigurationTest, TheGuisExplicitProxyIsStoredAndTakenAtOnce)
{
    SetExplicit(0, L"");
    auto client = std::make_shared<RecordingKeepAliveClient>();
    rdnetwork::KeepAliveProxyClientInstance.Set(client);
    CProxyConfiguration configuration(settings);
    // Whatever was sent to the client during construction is discarded, so the counts below belong
    // to the command alone.
    client->proxies.clear();
    client->reconnects.clear();

    rdhelper::BCommand manual(15, 1);
    manual.SetParamInt32(CProxyConfiguration::ParamExplicitType, 2);
    manual.SetParamString(CProxyConfiguration::ParamExplicitAddress, L"gw.example:3128");
    manual.SetParamString(CProxyConfiguration::ParamExplicitUser, L"frank");
    manual.SetParamString(CProxyConfiguration::ParamExplicitPassword, L"pw");
    configuration.HandleProxySettingsCommand(manual);

    EXPECT_EQ(settings->GetInt(rdhelper::Settings::kProxyType), 2);
    EXPECT_EQ(settings->GetString(rdhelper::Settings::kProxyIP), L"gw.example:3128");
    EXPECT_EQ(settings->GetString(rdhelper::Settings::kProxyUsername), L"frank");
    EXPECT_EQ(settings->GetString(Keys::kProxyPasswordAES), L"pw");
    EXPECT_EQ(Rows(configuration), (std::vector<Row>{{2, L"gw.example", 3128, L"frank", L"pw"}}));
    ASSERT_EQ(client->proxies.size(), 1u);
    EXPECT_EQ(client->proxies[0], rdhelper::ProxyOptions(L"gw.example", 3128, L"frank", L"pw"));
    EXPECT_EQ(client->reconnects, std::vector<bool>{false});

    // A host without a valid port changes nothing.
    manual.SetParamString(CProxyConfiguration::ParamExplicitAddress, L"other.example:http");
    configuration.HandleProxySettingsCommand(manual);
    EXPECT_EQ(settings->GetString(rdhelper::Settings::kProxyIP), L"gw.example:3128");
    EXPECT_EQ(client->proxies.size(), 1u);

    // Direct: the keep-alive client still gets proxy options, with an empty host.
    configuration.SetExplicitProxy(0, L"", 0, L"", L"");
    ASSERT_EQ(client->proxies.size(), 2u);
    // GetCurrentProxyOptions gives an empty optional for a direct connection, while the client
    // receives options with an empty host and port 0.
    EXPECT_EQ(client->proxies[1], rdhelper::ProxyOptions(L"", 0, L"", L""));
}

// The type is checked before the old candidate is removed; otherwise a refused call would leave
// the list without its explicit entry.
TEST_F(CProxyConfigurationTest, AnInvalidExplicitTypeIsRefusedAndTheEarlierCandidateStays)
{
    rdtest::LogCapture log;
    SetExplicit(2, L"10.0.0.9:8080");
    CProxyConfiguration configuration(settings);
    configuration.SetExplicitProxy(7, L"x", 1, L"", L"");
    EXPECT_EQ(Rows(configuration), (std::vector<Row>{{2, L"10.0.0.9", 8080, L"", L""}}));
    EXPECT_NE(log.Text().find("CProxyConfiguration::SetExplicitProxy: invalid proxy type 7"), std::string::npos);
}

TEST_F(CProxyConfigurationTest, FoundProxiesAreAddedOnceAndStoredOnlyWhenNew)
{
    SetExplicit(0, L"");
    Set(CProxyConfiguration::kProxyAutoList, Texts{L"10.0.0.1:3128;;"});
    CProxyConfiguration configuration(settings);
    // Written behind the configuration's back as a marker. It stays as long as nothing is stored
    // and disappears with the first write.
    Set(CProxyConfiguration::kProxyAutoList, Texts{L"untouched"});

    // One address is known already and the other has no valid port, so there is nothing new and
    // the marker must remain.
    configuration.HandleProxySettingsCommand(FoundProxiesCommand({L"10.0.0.1:3128", L"bad:port"}));
    EXPECT_EQ(StoredList(), Texts{L"untouched"});
    EXPECT_EQ(configuration.GetCandidates().size(), 2u);

    configuration.HandleProxySettingsCommand(FoundProxiesCommand({L"10.0.0.2:8080", L"10.0.0.2:8080"}));
    EXPECT_EQ(StoredList(), (Texts{L"10.0.0.1:3128;;", L"10.0.0.2:8080;;"}));
}

// What a GUI reports as found becomes a candidate of the machine's own connections and a line of
// its settings: a host with control characters or of no host's form is refused, as is a port out
// of range, and the list holds at most its bound however often or much is reported; one line
// tells of each command's refusals. A stored list written before reads the same way.
TEST_F(CProxyConfigurationTest, FoundProxiesOfNoProxysFormOrBeyondTheBoundAreRefused)
{
    const std::wstring longHost(100000, L'h');
    const struct {
        std::wstring address;
        // Holds for both ways in: reported by a command and read from a stored list.
        bool taken;
    } cases[] = {
        {L"proxy.corp:3128", true},
        {L"10.0.0.7:8080", true},
        {L"[fe80::1]:3128", true},
        {L"my_proxy-2.example:80", true},
        {L"evil\nline:8080", false},
        {L"\x1b]0;owned\x07:8080", false},
        {L"tab\there:8080", false},
        {L"sp ace:8080", false},
        {L"semi;colon:8080", false},
        {L"[fe80::1;x]:3128", false},
        {longHost + L":8080", false},
        {L":8080", false},
        {L"host:0", false},
        {L"host:65536", false},
        {L"host:+80", false},
        {L"host", false},
    };
    for (const auto& c : cases) {
        // Shortens the address for the trace, as one of them has 100000 characters.
        SCOPED_TRACE(rdhelper::WStringToUtf8(c.address.substr(0, 40)));
        rdtest::LogCapture log;
        SetExplicit(0, L"");
        Set(CProxyConfiguration::kProxyAutoList, Texts{});
        CProxyConfiguration configuration(settings);
        configuration.HandleProxySettingsCommand(FoundProxiesCommand({c.address}));
        // The direct explicit candidate counts as one, so an accepted address makes two.
        EXPECT_EQ(configuration.GetCandidates().size(), c.taken ? 2u : 1u);
        EXPECT_EQ(StoredList().size(), c.taken ? 1u : 0u);
        // Compares two truth values: the line must appear for a refused address and must be absent
        // for an accepted one.
        EXPECT_EQ(log.Text().find("found proxies of no proxy's form") != std::string::npos, !c.taken) << log.Text();
        // Read back from a list stored before the bound held.
        Set(CProxyConfiguration::kProxyAutoList, Texts{c.address + L";;"});
        // The configuration is constructed anew, so the address goes through the reading of the
        // stored list this time. With "semi;colon:8080" the inner semicolon also splits the
        // element into too many fields.
        EXPECT_EQ(CProxyConfiguration(settings).GetCandidates().size(), c.taken ? 2u : 1u);
    }

    rdtest::LogCapture log;
    SetExplicit(0, L"");
    Set(CProxyConfiguration::kProxyAutoList, Texts{});
    CProxyConfiguration configuration(settings);
    Texts many;
    for (int i = 0; i < 3000; ++i)
        many.push_back(L"10.1." + std::to_wstring(i / 250) + L"." + std::to_wstring(i % 250) + L":3128");
    // The first command fills the list. The repeats add nothing, yet each still meets addresses
    // beyond the bound and writes its one line.
    for (int round = 0; round < 3; ++round)
        configuration.HandleProxySettingsCommand(FoundProxiesCommand(many));
    EXPECT_EQ(configuration.GetCandidates().size(), CProxyConfiguration::kMaxFoundProxies + 1);
    EXPECT_EQ(StoredList().size(), CProxyConfiguration::kMaxFoundProxies);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "beyond the bound of"), 3) << "one line a command";

    // A list planted before: only as many elements as the bound are read, and none beyond is logged.
    Texts stored(3000, L"two;fields");
    // Valid elements go to the odd places and the broken ones stay at the even places, so any even
    // number of elements read is half valid.
    for (std::size_t i = 1; i < stored.size(); i += 2)
        stored[i] = many[i] + L";;";
    Set(CProxyConfiguration::kProxyAutoList, stored);
    rdtest::LogCapture reread;
    // Broken elements use up the bound too: of the first kMaxFoundProxies elements half become
    // candidates, plus the direct one. If only valid ones counted, the number would be twice as
    // high and more broken lines would be logged.
    EXPECT_EQ(CProxyConfiguration(settings).GetCandidates().size(), CProxyConfiguration::kMaxFoundProxies / 2 + 1);
    EXPECT_EQ(rdtest::CountContaining(reread.Lines(), "invalid stored value"), int(CProxyConfiguration::kMaxFoundProxies / 2));
}

TEST_F(CProxyConfigurationTest, TheEnvironmentsProxiesBecomeFoundCandidates)
{
    // Replaces the real environment, so the result does not depend on the machine running the
    // test. Names other than these two count as not set.
    const auto environment = [](const std::string& name) -> std::optional<std::string> {
        if (name == "https_proxy")
            return "http://user:pw@proxy.corp:3128/";
        if (name == "HTTP_PROXY")
            return "proxy2.corp";
        return std::nullopt;
    };
    Texts found;
    for (const std::string& address : rdplatform::ListSystemProxies("", environment))
        found.push_back(rdhelper::Utf8ToWString(address));
    SetExplicit(3, L"");
    CProxyConfiguration configuration(settings);
    configuration.HandleProxySettingsCommand(FoundProxiesCommand(found));
    // The user and password in the URL do not reach the candidate, and the address without a port
    // is listed with port 80. The order is https_proxy before HTTP_PROXY.
    EXPECT_EQ(Rows(configuration), (std::vector<Row>{{3, L"proxy.corp", 3128, L"", L""},
                                                     {3, L"proxy2.corp", 80, L"", L""}}));
}

} // namespace
