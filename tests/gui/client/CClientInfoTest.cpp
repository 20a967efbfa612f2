// The Info exchange of the controlling side: the partner's Info read into the partner information,
// remote state and quality modes; this side's Info with its quality and requested size; the
// quality-mode table, scaling to the main display and whether the partner could be updated.
#include "gui/client/CClient.h"

#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "core/ModuleType.h"
#include "clipboard/IDataTransceiverInstanceClipboard.h"
#include "data/DataTransceiverClipboard.h"
#include "data/DataTransceiverManager.h"
#include "data/DataTransceiverManagerGUI.h"
#include "data/ParticipantOptionsClipboard.h"
#include "gui/client/ClientDisplaySizes.h"
#include "gui/buddy/CConnectionHistoryManager.h"
#include "gui/client/ClientRemoteState.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/InfoCommandHandlerBase.h"
#include "settings/CConnectionSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>

namespace cclientinfotest {
namespace {

using rdgui::CClient;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;
using rdshared::TQualitySettingsStruct;

bool Logged(const rdtest::LogCapture& log, const std::string& text)
{
    const auto lines = log.Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class FixedDisplaySizes : public rdgui::IClientDisplaySizes {
public:
    std::optional<CSize> GetMainDisplaySize() const override { return mainDisplay; }
    CSize GetMainWindowScreenSize() const override { return windowScreen; }
    std::optional<CSize> mainDisplay;
    CSize windowScreen;
};

rdhelper::ByteArrayTuple Element(std::initializer_list<uint8_t> bytes)
{
    rdhelper::ByteArrayTuple tuple(uint32_t(bytes.size()), std::make_shared<uint8_t[]>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

rdhelper::ByteArrayTuple U32(uint32_t value)
{
    return Element({uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
}

class ClientInfoTest : public testing::Test {
protected:
    ClientInfoTest()
    {
        rdhelper::SetModuleType(1);
        settings->SetValue(L"Version", std::wstring(L"15.2.100"), true, rdhelper::ChangedByUser);
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::ClientDisplaySizesInstance.Set(displays);
    }
    ~ClientInfoTest() override
    {
        client.reset();
        if (const auto socket = CPseudoSocket::Find(kSession))
            socket->Close(true);
        rdgui::ClientDisplaySizesInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }
    void Start(uint32_t mode)
    {
        params = std::make_shared<CConnectParam>();
        params->SessionID = kSession;
        params->SetConnectionMode(mode);
        client = CClient::Create(params);
        client->Init();
        client->AttachSocket(CPseudoSocket::GetOrCreate(kSession), false);
    }
    std::shared_ptr<BCommand> Info() const
    {
        auto info = std::make_shared<BCommand>(CClient::kTypeInfo, BCommand::ClassSession);
        info->SetParticipantId(kPartner);
        info->SetParamBool(15, true);
        info->SetParamBool(20, true);
        return info;
    }
    std::vector<BCommand> SentInfos() const
    {
        std::vector<BCommand> found;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession &&
                sent.command.GetType() == CClient::kTypeInfo)
                found.push_back(sent.command);
        return found;
    }
    BCommand SendAndTakeInfo()
    {
        const std::size_t before = SentInfos().size();
        client->SendInfo();
        const auto infos = SentInfos();
        EXPECT_EQ(infos.size(), before + 1);
        return infos.empty() ? BCommand() : infos.back();
    }
    // The requested size of this side's Info, (0, 0) when it carries none.
    std::pair<uint32_t, uint32_t> Requested()
    {
        const BCommand info = SendAndTakeInfo();
        return {info.GetParamU32(77).value, info.GetParamU32(78).value};
    }

    static constexpr uint32_t kSession = 9961;
    static inline const ParticipantIdentifier kPartner{kSession, 5150};
    rdtest::LogFolder folder;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<FixedDisplaySizes> displays = std::make_shared<FixedDisplaySizes>();
    std::shared_ptr<CConnectParam> params;
    std::shared_ptr<CClient> client;
};

TEST(ClientQualityModeTable, EachModeSetsItsDepthAndQuality)
{
    struct Case {
        int32_t mode;
        uint32_t colours, compression;
        uint32_t bpp, quality;
    };
    // From a record of 16 bits at quality 40.
    const Case cases[] = {
        {0, 24, 70, 8, 40}, {1, 24, 70, 32, 95}, {2, 24, 70, 8, 40}, {3, 24, 70, 24, 70},
        {3, 0, 0, 8, 95},   {4, 24, 70, 8, 40},  {7, 24, 70, 8, 40}, {-1, 24, 70, 8, 40},
    };
    rdtest::LogCapture log;
    for (const Case& c : cases) {
        TQualitySettingsStruct settings;
        settings.BppSelected = 16;
        settings.TrueColorQuality = 40;
        CClient::ApplyQualityModeTable(settings, c.mode, c.colours, c.compression);
        EXPECT_EQ(std::make_tuple(settings.QualityMode, settings.BppSelected, settings.TrueColorQuality),
                  std::make_tuple(c.mode, c.bpp, c.quality))
            << "mode " << c.mode;
    }
    EXPECT_TRUE(Logged(log, "Unknown QualityMode: 7"));
}

TEST(ClientScaling, ThePartnersSizeFitsTheMainDisplayByScalingMode)
{
    const CSize partner(1920, 1080);
    const auto scaled = [&](int32_t mode, std::optional<CSize> display) {
        const CSize size = CClient::ScaleToMainDisplay(mode, partner, display);
        return std::make_pair(size.cx, size.cy);
    };
    EXPECT_EQ(scaled(0, CSize(1280, 800)), std::make_pair(1280, 720));
    EXPECT_EQ(scaled(0, CSize(2560, 1440)), std::make_pair(1920, 1080)) << "never enlarged";
    EXPECT_EQ(scaled(1, CSize(2560, 1600)), std::make_pair(2560, 1440)) << "fit, also enlarging";
    EXPECT_EQ(scaled(3, CSize(1280, 800)), std::make_pair(1280, 720));
    EXPECT_EQ(scaled(2, CSize(1280, 800)), std::make_pair(1920, 1080));
    EXPECT_EQ(scaled(0, std::nullopt), std::make_pair(1920, 1080)) << "no main display";
    EXPECT_EQ(scaled(0, CSize(1001, 1001)), std::make_pair(1001, 563)) << "rounded to the nearest";
}

TEST_F(ClientInfoTest, QualityModesAreThePartnersListOrTheDefaultsButNoneInRemoteSupport)
{
    Start(CConnectParam::ModeRemoteControl);
    client->Received_Info(Info());
    EXPECT_EQ(client->GetQualityModes(), (std::vector<uint32_t>{0, 1, 2, 3}));

    auto offered = Info();
    offered->AddParamVector(82, std::vector<uint32_t>{1, 3}, U32);
    client->Received_Info(offered);
    EXPECT_EQ(client->GetQualityModes(), (std::vector<uint32_t>{1, 3}));

    rdtest::LogCapture log;
    auto unreadable = Info();
    unreadable->AddParamVector(82, std::vector<int>{0, 1}, [](int i) { return i ? Element({1, 2, 3}) : U32(2); });
    client->Received_Info(unreadable);
    EXPECT_EQ(client->GetQualityModes(), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(Logged(log, "CClient::Received_Info exception while parsing quality settings"));

    client.reset();
    Start(CConnectParam::ModeRemoteSupport);
    client->Received_Info(Info());
    EXPECT_TRUE(client->GetQualityModes().empty());
}

// The partner's information records the connection and whether the partner runs on Linux or a
// mobile platform, which the add-to-list question asks.
// The partner's version text is its own word: a line end, an escape or a long text in it reaches
// the log neither as a line of its own nor at its length.
TEST_F(ClientInfoTest, ThePartnersVersionTextNeverWritesTheLogFile)
{
    rdtest::LogCapture log;
    Start(CConnectParam::ModeRemoteControl);
    auto info = Info();
    info->SetParamString(rdshared::InfoCommandHandlerBase::ParamVersion,
                         L"15.0\n2014-01-02 10:30:00.000 GUI !!! forged\x1b[2J" + std::wstring(100 * 1024, L'W'));
    client->Received_Info(info);
    EXPECT_TRUE(Logged(log, "server version is 15.0 2014-01-02 10:30:00.000 GUI !!! forged"));
    const std::string text = log.Text();
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find(std::string(CConnectParam::kMaxLogFieldLength, 'W')), std::string::npos);
}

TEST_F(ClientInfoTest, TheInformationTellsTheHistoryThePartnersPlatform)
{
    rdgui::CConnectionHistoryManager::Reset();
    Start(CConnectParam::ModeRemoteControl);
    params->PartnerID = 4242;
    for (const auto& [platform, linuxOrMobile] : {std::pair{2u, true}, std::pair{1u, false}}) {
        params->PartnerPlatform1 = platform;
        client->Received_Info(Info());
        const auto entry = rdgui::CConnectionHistoryManager::GetInstance()->GetEntry(4242);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->partnerIsLinuxOrMobile, linuxOrMobile) << platform;
    }
    rdgui::CConnectionHistoryManager::Reset();
}

TEST_F(ClientInfoTest, ASecondInfoChangesOnlyTheValuesItCarries)
{
    Start(CConnectParam::ModeRemoteControl);
    const auto state = client->GetRemoteState();
    EXPECT_EQ(client->GetPartnerPlatform(), rdshared::InfoCommandHandlerBase::PlatformUnknown);
    auto first = Info();
    first->SetParamBool(16, true);
    first->SetParamBool(68, true);
    first->SetParamBool(65, false);
    first->SetParamInt32(25, 0);
    first->SetParamInt32(9, 2);
    first->SetParamInt32(19, 32768);
    client->Received_Info(first);
    EXPECT_EQ(client->GetPartnerParticipant(), kPartner);
    EXPECT_EQ(client->GetPartnerPlatform(), 32768) << "the partner information is taken";
    EXPECT_TRUE(state->remoteRebootSupported.Get());
    EXPECT_TRUE(state->remoteAudioSupported.Get());
    EXPECT_TRUE(state->autoLockWorkstationSupported.Get()) << "parameter 65 present";
    EXPECT_FALSE(state->autoLockOnSessionEnd.Get());
    EXPECT_EQ(state->canChangeScreenResolution.Get(), 0);
    EXPECT_EQ(state->remotePartnerInputState.Get(), 2);

    int fired = 0;
    const boost::signals2::scoped_connection watch =
        state->remoteRebootSupported.Connect([&](const bool&, const bool&) { ++fired; });
    fired = 0;
    auto second = Info();
    second->SetParamBool(68, false);
    client->Received_Info(second);
    EXPECT_FALSE(state->remoteAudioSupported.Get());
    EXPECT_TRUE(state->remoteRebootSupported.Get());
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(state->canChangeScreenResolution.Get(), 0);
    EXPECT_EQ(state->remotePartnerInputState.Get(), 2);
    EXPECT_EQ(client->GetPartnerPlatform(), 32768);
}

TEST_F(ClientInfoTest, APartnerWithoutAccessControlLosesBothAndGetsTheOwnRequestInForce)
{
    Start(CConnectParam::ModeRemoteControl);
    client->SetAccessControl(rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::ViewAndShow));
    auto old = std::make_shared<BCommand>(CClient::kTypeInfo, BCommand::ClassSession);
    old->SetParticipantId(kPartner);
    client->Received_Info(old);
    const auto state = client->GetRemoteState();
    EXPECT_FALSE(state->remoteAccessControlSupported.Get());
    EXPECT_FALSE(state->remoteAccessControl2Supported.Get());
    EXPECT_EQ(client->GetAccessControl(), rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::ViewAndShow));
    EXPECT_EQ(client->IsInputAllowed(),
              rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::ViewAndShow).getRemoteControl() ==
                  rdclientbase::RCAccessControl::Allowed);

    // Parameter 15 without 20: the second kind of access control is not supported.
    auto partial = std::make_shared<BCommand>(CClient::kTypeInfo, BCommand::ClassSession);
    partial->SetParamBool(15, true);
    client->Received_Info(partial);
    EXPECT_TRUE(state->remoteAccessControlSupported.Get());
    EXPECT_FALSE(state->remoteAccessControl2Supported.Get());
}

TEST_F(ClientInfoTest, ThePartnersOldVersionIsToldOnceHoweverOftenItsInfoGoesBackAndForth)
{
    const rdtest::ScopedDialogViews views;
    Start(CConnectParam::ModeRemoteControl);
    auto old = std::make_shared<BCommand>(CClient::kTypeInfo, BCommand::ClassSession);
    for (int i = 0; i < 10; ++i) {
        client->Received_Info(old);
        client->Received_Info(Info());
    }
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].title, L"IDS_PARTNER_HAS_OLD_VERSION_CAPTION");
    EXPECT_EQ(views->boxes[0].message, L"IDS_REMOTESUPPORT_PARTNER_OLD_VERSION");
    client.reset(); // its boxes close before the views go
}

TEST_F(ClientInfoTest, OurInfoCarriesTheQualityInRemoteControlAndGoesToThePartner)
{
    Start(CConnectParam::ModeRemoteControl);
    client->Received_Info(Info());
    client->SetQualityMode(1, 0, 0, false, true, true, false, true, false, false);
    const BCommand info = SendAndTakeInfo();
    EXPECT_EQ(info.GetParamU32(BCommand::ParamStreamSelector).value, 1u);
    EXPECT_EQ(info.GetParamUInt64(BCommand::ParamTargetParticipant).value, kPartner.ToUInt64());
    EXPECT_EQ(info.GetParamU32(10).value, 1u);
    EXPECT_EQ(info.GetParamU32(2).value, 32u);
    EXPECT_EQ(info.GetParamU32(4).value, 95u);
    EXPECT_TRUE(info.GetParamBool(49).value);
    EXPECT_TRUE(info.GetParamBool(12).value);
    EXPECT_TRUE(info.GetParamBool(6).value) << "remote cursor";
    EXPECT_EQ(info.GetParamU32(43).value, 0u);
    EXPECT_EQ(info.GetParamU32(19).value, 4096u);
    const auto controls = link->SentCommands();
    EXPECT_TRUE(std::any_of(controls.begin(), controls.end(), [](const auto& sent) {
        return sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSessionControl &&
               sent.command.GetParamU32(1).value == CClient::kControlQualityMode &&
               sent.command.GetParamUInt64(2).value == 1;
    }));

    client.reset();
    Start(CConnectParam::ModeMeeting);
    EXPECT_FALSE(SendAndTakeInfo().HasParam(10)) << "no quality in a meeting";
}

TEST_F(ClientInfoTest, TheRequestedSizeIsTheOwnOrThePartnersScaledToTheMainDisplay)
{
    Start(CConnectParam::ModeRemoteControl);
    EXPECT_EQ(Requested(), std::make_pair(0u, 0u)) << "nothing known";
    auto info = Info();
    info->SetParamU32(75, 1920);
    info->SetParamU32(76, 1080);
    client->Received_Info(info);
    displays->mainDisplay = CSize(1280, 800);
    EXPECT_EQ(Requested(), std::make_pair(1280u, 720u));
    displays->mainDisplay = CSize(2560, 1440);
    EXPECT_EQ(Requested(), std::make_pair(1920u, 1080u));

    params->ConnectionSettings->ResolutionMode = 1;
    params->ConnectionSettings->ResolutionWidth = 1024;
    params->ConnectionSettings->ResolutionHeight = 768;
    BCommand own = SendAndTakeInfo();
    EXPECT_EQ(std::make_pair(own.GetParamU32(55).value, own.GetParamU32(56).value), std::make_pair(1024u, 768u));
    EXPECT_EQ(std::make_pair(own.GetParamU32(77).value, own.GetParamU32(78).value), std::make_pair(1024u, 768u));

    params->ConnectionSettings->ResolutionMode = rdshared::CConnectionSettings::ResolutionModeOwnScreen;
    displays->windowScreen = CSize(1440, 900);
    own = SendAndTakeInfo();
    EXPECT_EQ(own.GetParamU32(52).value, 2u);
    EXPECT_EQ(std::make_pair(own.GetParamU32(77).value, own.GetParamU32(78).value), std::make_pair(1440u, 900u));

    client.reset();
    Start(CConnectParam::ModeFileTransfer);
    client->Received_Info(info);
    EXPECT_EQ(Requested(), std::make_pair(0u, 0u)) << "only the display modes ask for a size";
}

TEST_F(ClientInfoTest, TheSameQualityModeAgainSendsNothingAndRefreshesNothing)
{
    Start(CConnectParam::ModeRemoteControl);
    int changes = 0;
    const boost::signals2::scoped_connection watch =
        client->ConnectQualitySettingsChanged([&](const TQualitySettingsStruct&, const TQualitySettingsStruct&) {
            ++changes;
        });
    client->SetQualityMode(3, 16, 60, true, false, false, true, false, true, true);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(SentInfos().size(), 1u);
    client->SetQualityMode(3, 16, 60, true, false, false, true, false, true, true);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(SentInfos().size(), 1u);
    client->SetQualityMode(3, 16, 60, true, false, true, true, false, true, true);
    EXPECT_EQ(changes, 2) << "the remote cursor alone is a change";
    EXPECT_TRUE(client->IsRemoteCursorShown());
    EXPECT_EQ(SentInfos().size(), 2u);
}

TEST_F(ClientInfoTest, APartnerThatForbidsRemovingItsWallpaperKeepsIt)
{
    Start(CConnectParam::ModeRemoteControl);
    client->SetQualityMode(0, 0, 0, true, false, false, true, false, true, false);
    EXPECT_TRUE(client->GetQualitySettings().RemoveWallpaper) << "allowed before the first Info";
    auto info = Info();
    info->SetParamBool(36, false);
    client->Received_Info(info);
    EXPECT_FALSE(client->GetQualitySettings().RemoveWallpaper);
    client->SetQualityMode(1, 0, 0, true, false, false, true, false, true, false);
    EXPECT_FALSE(client->GetQualitySettings().RemoveWallpaper);
}

// A clipboard transport that only names its participant.
class NamedClipboardInstance : public rddatatransceiver::IDataTransceiverInstanceClipboard {
public:
    explicit NamedClipboardInstance(std::shared_ptr<rddatatransceiver::ParticipantOptionsClipboard> options)
        : m_options(std::move(options))
    {
    }
    ParticipantIdentifier GetParticipantIdentifier() const override { return m_options->GetParticipantId(); }
    bool SendClipboardContent(std::shared_ptr<rddatatransceiver::ClipboardSnapshot>,
                              std::shared_ptr<rddatatransceiver::ClipboardContent>, const ParticipantIdentifier&,
                              const std::wstring&) override
    {
        return false;
    }
    bool Init() override { return true; }
    bool HasActiveTransmissions() const override { return false; }
    bool IsTransmissionActive(rddatatransceiver::TransmissionID) const override { return false; }
    void ReceivedCommand(const std::shared_ptr<BCommand>&) override {}
    void ReceivedClipboardContent(std::shared_ptr<rddatatransceiver::ClipboardContent>) override {}
    bool WantsCommonFormats() const override { return true; }
    bool AcceptsFiles() const override { return false; }
    void Stop() override {}

private:
    const std::shared_ptr<rddatatransceiver::ParticipantOptionsClipboard> m_options;
};

// This side's registry lists the partner of a meeting only: in a remote-control session the
// partner's Info starts its clipboard, in a meeting the registry's synchronisation does.
TEST_F(ClientInfoTest, ThePartnersInfoStartsItsClipboardInARemoteControlSession)
{
    settings->SetValue(rdshared::UserSettingsKeys::ClipboardSync, true, true, rdhelper::ChangedByUser);
    for (const auto& [mode, started] : {std::pair{CConnectParam::ModeRemoteControl, true},
                                        std::pair{CConnectParam::ModeMeeting, false}}) {
        Start(mode);
        const auto clipboard = client->GetDataTransceiverManager()->GetClipboard();
        ASSERT_TRUE(clipboard);
        clipboard->SetInstanceMaker([](const std::shared_ptr<rddatatransceiver::ParticipantOptionsClipboard>& options,
                                       bool) { return std::make_shared<NamedClipboardInstance>(options); });
        auto info = Info();
        info->SetParamU32(rddatatransceiver::DataTransceiverManager::kParamClipboardValue, 1);
        client->Received_Info(info);
        EXPECT_EQ(clipboard->HasInstance(kPartner), started) << mode;
        EXPECT_EQ(clipboard->InstanceCount(), started ? 1u : 0u) << mode;
        client.reset();
        if (const auto socket = CPseudoSocket::Find(kSession))
            socket->Close(true);
    }
}

TEST_F(ClientInfoTest, RemoteUpdateIsOfferedOnlyForAnOlderLoggedInPartnerOfAnUpdatableEdition)
{
    Start(CConnectParam::ModeRemoteControl);
    struct Case {
        const wchar_t* version;
        const wchar_t* updateVersion;
        int32_t platform, logon, lock;
        bool available;
    };
    const Case cases[] = {
        {L"14.1.10", nullptr, 0, 1, 2, true},
        {L"15.1.10", nullptr, 0, 1, 2, true},
        {L"15.2.100", nullptr, 0, 1, 2, false},
        {L"14.1.10 OV", nullptr, 0, 1, 2, false},
        {L"12.0.1 H", nullptr, 0, 1, 2, false},
        {L"14.1.10", nullptr, 0, 2, 2, false},
        {L"14.1.10", nullptr, 0, 1, 1, false},
        {L"14.1.10", nullptr, 4096, 1, 2, false},
        {L"15.1.10", L"15.3.0", 32768, 1, 2, true},
        {L"15.3.0", L"15.3.0", 32768, 1, 2, false},
        {L"16.1.10", L"16.2.0", 32768, 1, 2, false},
    };
    for (const Case& c : cases) {
        auto info = Info();
        info->SetParamString(13, c.version);
        info->SetParamString(72, c.updateVersion ? c.updateVersion : L"");
        info->SetParamInt32(19, c.platform);
        info->SetParamInt32(41, c.logon);
        info->SetParamInt32(42, c.lock);
        client->Received_Info(info);
        EXPECT_EQ(client->IsRemoteUpdateAvailable(), c.available) << std::string(c.version, c.version + wcslen(c.version));
    }
}

} // namespace
} // namespace cclientinfotest
