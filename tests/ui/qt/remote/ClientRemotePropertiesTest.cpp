// The session's remote properties follow the back end's values, one turn of the main loop later,
// and stop hearing them once released.
#include "ui/qt/remote/ClientRemoteProperties.h"

#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "gui/client/CClient.h"
#include "gui/client/ClientRemoteState.h"
#include "session/CConnectParam.h"
#include "session/InfoCommandHandlerBase.h"
#include "session/RCAccessControl.h"
#include "session/TQualitySettingsStruct.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/PropertyObserver.h"
#include "ui/qt/kit/QtMainThreadLoop.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaProperty>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace clientremotepropertiestest {
namespace {

using rdgui::CClient;
using rdgui::ClientRemoteProperties;
using rdhelper::BCommand;
using rdshared::CConnectParam;
namespace sessionevent = rdshared::windowssessionevent;

rdhelper::ByteArrayTuple ModeElement(uint32_t value)
{
    rdhelper::ByteArrayTuple tuple(4, std::make_shared<uint8_t[]>(4));
    for (int i = 0; i < 4; ++i)
        tuple.data[i] = uint8_t(value >> (8 * i));
    return tuple;
}

// Every Boolean and integer property's value by name (false 0, true 1).
std::map<std::string, int> PropertyValues(const QObject& object)
{
    std::map<std::string, int> values;
    const QMetaObject* meta = object.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.metaType().id() == QMetaType::Bool || property.metaType().id() == QMetaType::Int)
            values[property.name()] = property.read(&object).toInt();
    }
    return values;
}

class ClientRemotePropertiesTest : public testing::Test {
protected:
    void SetUp() override { rdtest::EnsureApplication(); }
    void TearDown() override
    {
        client.reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    // A remote-control session; the partner's Info, when sent, offers the quality modes given.
    void MakeClient(uint32_t mode = CConnectParam::ModeRemoteControl, std::vector<uint32_t> offered = {},
                    bool sendInfo = true)
    {
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = kSession;
        params->SetConnectionMode(mode);
        client = CClient::Create(params);
        if (!sendInfo)
            return;
        auto info = std::make_shared<BCommand>(CClient::kTypeInfo, BCommand::ClassSession);
        info->SetParticipantId(rdhelper::ParticipantIdentifier{kSession, 5150});
        if (!offered.empty())
            info->AddParamVector(82, offered, ModeElement);
        client->Received_Info(info);
    }
    std::shared_ptr<rdgui::MainThreadLoop> OwnLoop()
    {
        auto loop = std::make_shared<rdgui::MainThreadLoop>();
        rdgui::CMainThreadCall::SetLoop(loop);
        return loop;
    }

    static constexpr uint32_t kSession = 7341;
    std::shared_ptr<CClient> client;
};

TEST_F(ClientRemotePropertiesTest, PropertiesKeepTheirInitialValuesUntilOneTurnOfTheQtLoopThenHoldTheBackEnds)
{
    rdgui::CMainThreadCall::SetLoop(std::make_shared<rdgui::QtMainThreadLoop>());
    // Before the partner's Info: its platform is unknown and access control counts as supported.
    MakeClient(CConnectParam::ModeRemoteControl, {}, false);
    const auto state = client->GetRemoteState();
    client->GetRemoteCursorShown().Set(true);
    client->GetCountOfMonitorsProperty().Set(3);
    state->remoteRebootSupported.Set(true);
    state->remotePartnerInputState.Set(2);
    state->remoteWinEventUIControlEvents.Set(0x15);
    state->canChangeScreenResolution.Set(0);
    client->GetPartnerInformation()->ApplyWindowsSessionEvent(sessionevent::WTS_SESSION_LOGON);
    client->GetPartnerInformation()->ApplyWindowsSessionEvent(sessionevent::WTS_SESSION_LOCK);

    ClientRemoteProperties properties(client);
    EXPECT_EQ(properties.stateCallbackConnectionCount(), 28u);
    EXPECT_EQ(properties.remoteSessionId(), int(kSession)) << "set at once";
    std::map<std::string, int> expected = PropertyValues(properties);
    for (const auto& [key, value] : expected)
        EXPECT_EQ(value, key == "remoteSessionId" ? int(kSession) : 0) << key << " changed inside the constructor";

    QCoreApplication::processEvents();
    const auto set = [&](const char* key, int value) { expected[key] = value; };
    set("remoteOperatingSystem", 255);
    set("countOfMonitors", 3);
    set("remotePartnerInputState", 2);
    set("remoteWinEventUIControlEvents", 0x15);
    for (const char* key : {"remoteCursorShown", "remoteRebootSupported", "changeScreenResolutionSupported",
                            "remoteUserLoggedIn", "remoteSessionLocked", "remoteAccessControlSupported"})
        set(key, 1);
    set("blackScreenOnDisableInput", client->GetBlackScreenOnDisableInput().Get());
    EXPECT_EQ(PropertyValues(properties), expected);
}

TEST_F(ClientRemotePropertiesTest, ChangesFromAnyThreadArriveInOrderOnTheMainThreadAsTheirConvertedValue)
{
    const auto loop = OwnLoop();
    MakeClient();
    ClientRemoteProperties properties(client);
    loop->RunPending();
    EXPECT_FALSE(properties.isChangeScreenResolutionSupported()) << "not reported yet";
    EXPECT_FALSE(properties.isRemoteUserLoggedIn());

    const auto state = client->GetRemoteState();
    const auto info = client->GetPartnerInformation();
    std::vector<int> seen;
    rdgui::PropertyObserver::observe(&properties, "countOfMonitors",
                                     [&](const QVariant& v) { seen.push_back(v.toInt()); }, false);
    std::thread([&] {
        for (int monitors : {1, 2, 4})
            client->GetCountOfMonitorsProperty().Set(monitors);
        state->canChangeScreenResolution.Set(1);
        info->ApplyWindowsSessionEvent(sessionevent::WTS_SESSION_LOGOFF);
    }).join();
    EXPECT_TRUE(seen.empty()) << "applied on the main thread only";
    loop->RunPending();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 4}));
    EXPECT_FALSE(properties.isChangeScreenResolutionSupported()) << "1 forbids";
    EXPECT_FALSE(properties.isRemoteUserLoggedIn()) << "logged off";

    // Posted even on the main thread: no property changes inside the back-end call.
    state->canChangeScreenResolution.Set(0);
    info->ApplyWindowsSessionEvent(sessionevent::WTS_SESSION_LOGON);
    info->ApplyWindowsSessionEvent(sessionevent::WTS_SESSION_LOCK);
    EXPECT_FALSE(properties.isChangeScreenResolutionSupported());
    loop->RunPending();
    EXPECT_TRUE(properties.isChangeScreenResolutionSupported());
    EXPECT_TRUE(properties.isRemoteUserLoggedIn());
    EXPECT_TRUE(properties.isRemoteSessionLocked());
    info->ApplyWindowsSessionEvent(sessionevent::WTS_SESSION_UNLOCK);
    loop->RunPending();
    EXPECT_FALSE(properties.isRemoteSessionLocked());
}

TEST_F(ClientRemotePropertiesTest, TheOfferedQualityModesSetTheirFlagsAndTheQualityMenu)
{
    struct Case {
        uint32_t connectionMode;
        std::vector<uint32_t> offered;
        bool autoMode, optimal, speed, custom;
    };
    const Case cases[] = {
        {CConnectParam::ModeRemoteControl, {0, 1}, true, true, false, false},
        {CConnectParam::ModeRemoteControl, {2, 7}, false, false, true, false},
        {CConnectParam::ModeRemoteControl, {7}, false, false, false, false},
        {CConnectParam::ModeRemoteControl, {}, true, true, true, true},
        {CConnectParam::ModeRemoteSupport, {}, false, false, false, false},
    };
    for (const Case& c : cases) {
        MakeClient(c.connectionMode, c.offered);
        ClientRemoteProperties properties(client);
        EXPECT_EQ(std::make_tuple(properties.isQualityAutoEnabled(), properties.isQualityOptimalEnabled(),
                                  properties.isQualitySpeedEnabled(), properties.isQualityCustomEnabled()),
                  std::make_tuple(c.autoMode, c.optimal, c.speed, c.custom))
            << "modes " << c.offered.size() << " in mode " << c.connectionMode;
        EXPECT_EQ(properties.isQualityMenuEnabled(), c.autoMode || c.optimal || c.speed || c.custom);
    }

    // Any of the four keys tells the observers of the menu key.
    MakeClient(CConnectParam::ModeRemoteSupport);
    ClientRemoteProperties properties(client);
    int told = 0;
    QObject::connect(&properties, &ClientRemoteProperties::qualityMenuEnabledChanged, [&] { ++told; });
    for (const char* key : ClientRemoteProperties::keysAffectingQualityMenuEnabled())
        properties.setProperty(key, true);
    EXPECT_EQ(told, 4);
    EXPECT_TRUE(properties.isQualityMenuEnabled());
}

TEST_F(ClientRemotePropertiesTest, TheAccessControlInForceIsHeardAtOnceAndTheQualityFromItsNextChangeOn)
{
    const auto loop = OwnLoop();
    MakeClient();
    rdshared::TQualitySettingsStruct before;
    before.BppSelected = 32;
    client->SetQualitySettings(before);
    // A partner without access control makes the session's own record the effective one, before
    // the window's properties exist.
    client->SetAccessControl(rdclientbase::RCAccessControl{rdclientbase::RCAccessControl::FileTransferFullAccess});
    auto info = std::make_shared<BCommand>(CClient::kTypeInfo, BCommand::ClassSession);
    info->SetParticipantId(rdhelper::ParticipantIdentifier{kSession, 5150});
    info->SetParamBool(rdgui::ClientRemoteState::kParamAccessControl, false);
    client->Received_Info(info);
    ClientRemoteProperties properties(client);
    EXPECT_EQ(properties.accessControl()->accessControlType(), 0u);
    loop->RunPending();
    EXPECT_EQ(properties.displayQualitySettings()->bitsPerPixel(), rdshared::TQualitySettingsStruct().BppSelected);
    EXPECT_EQ(properties.accessControl()->accessControlType(),
              unsigned(rdclientbase::RCAccessControl::FileTransferFullAccess));
    EXPECT_EQ(properties.accessControl()->accessControlKind(), rdgui::AccessControlWrapper::Outgoing);
    EXPECT_FALSE(properties.isRemoteAccessControlSupported());

    rdshared::TQualitySettingsStruct after;
    after.BppSelected = 16;
    after.QualityMode = rdgui::DisplayQualitySettings::kModeCustom;
    client->SetQualitySettings(after);
    client->SetAccessControl(rdclientbase::RCAccessControl{rdclientbase::RCAccessControl::FullAccess});
    client->Received_Info(info);
    EXPECT_EQ(properties.displayQualitySettings()->bitsPerPixel(), rdshared::TQualitySettingsStruct().BppSelected);
    loop->RunPending();
    EXPECT_EQ(properties.displayQualitySettings()->bitsPerPixel(), 16u);
    EXPECT_TRUE(properties.displayQualitySettings()->isCustomMode());
    EXPECT_EQ(properties.accessControl()->accessControlType(), unsigned(rdclientbase::RCAccessControl::FullAccess));
}

TEST_F(ClientRemotePropertiesTest, ReleasingCutsEveryConnectionAndAnEmptySessionMakesNone)
{
    const auto loop = OwnLoop();
    MakeClient();
    auto properties = std::make_unique<ClientRemoteProperties>(client);
    EXPECT_EQ(loop->RunPending(), 27u) << "one current value of each value heard at once, and the access control";
    client->GetRemoteCursorShown().Set(true);
    EXPECT_EQ(loop->RunPending(), 1u);

    // Posted but not yet run when the object goes: dropped without touching it.
    client->GetRemoteAudioActive().Set(true);
    properties.reset();
    EXPECT_EQ(loop->RunPending(), 1u);

    const auto state = client->GetRemoteState();
    const auto info = client->GetPartnerInformation();
    client->GetRemoteUpdateAvailable().Set(true);
    client->GetCountOfMonitorsProperty().Set(2);
    client->GetBlackScreenOnDisableInput().Set(true);
    client->GetUsingSingleWindow().Set(true);
    client->SetSelectingSingleWindow();
    client->GetRemoteCursorShown().Set(false);
    client->GetRemoteAudioActive().Set(false);
    for (auto* value : {&state->sessionRecordingDisabled, &state->remoteAudioSupported, &state->remoteRebootSupported,
                        &state->remoteSafeRebootSupported, &state->remoteLogOffSupported,
                        &state->whiteboardRemoteControlSupported, &state->ctrlAltDeleteSupported,
                        &state->lockWorkstationSupported, &state->autoLockWorkstationSupported,
                        &state->autoLockOnSessionEnd, &state->remoteUpdateSupported,
                        &state->remoteControlAltDeleteDisabled, &state->remoteAccessControlSupported})
        value->Set(true);
    state->remotePartnerInputState.Set(1);
    state->remoteWinEventUIControlEvents.Set(3);
    state->canChangeScreenResolution.Set(0);
    client->SetQualitySettings(rdshared::TQualitySettingsStruct());
    auto info7 = std::make_shared<BCommand>(CClient::kTypeInfo, BCommand::ClassSession);
    info7->SetParticipantId(rdhelper::ParticipantIdentifier{kSession, 5150});
    info7->SetParamU32(rdshared::InfoCommandHandlerBase::ParamPlatform, 4096);
    info7->SetParamBool(rdgui::ClientRemoteState::kParamAccessControl, false);
    client->Received_Info(info7);
    info->ApplyWindowsSessionEvent(sessionevent::WTS_SESSION_LOGON);
    info->ApplyWindowsSessionEvent(sessionevent::WTS_SESSION_LOCK);
    EXPECT_EQ(loop->RunPending(), 0u) << "a released object hears nothing";

    ClientRemoteProperties empty(nullptr);
    EXPECT_EQ(empty.stateCallbackConnectionCount(), 0u);
    EXPECT_EQ(loop->RunPending(), 0u);
    for (const auto& [key, value] : PropertyValues(empty))
        EXPECT_EQ(value, 0) << key;
    EXPECT_EQ(empty.accessControl()->accessControlType(), 0u);
}

} // namespace
} // namespace clientremotepropertiestest

namespace clientremotepropertiestest {
namespace {

// A partner repeating one capability command (the same Ctrl+Alt+Del switch every time) queues no
// more main-thread calls than there are properties.
TEST_F(ClientRemotePropertiesTest, ARepeatedEqualValueQueuesABoundedNumberOfMainThreadCalls)
{
    const auto loop = OwnLoop();
    MakeClient();
    ClientRemoteProperties properties(client);
    loop->RunPending();
    auto repeated = std::make_shared<BCommand>(CClient::kTypePartnerCapability, BCommand::ClassSession);
    repeated->SetParamU32(CClient::kParamCapabilityAltDeleteDisabled, 1);
    for (int i = 0; i < 5000; ++i)
        client->Received_RDCommand(repeated);
    const std::size_t queued = loop->RunPending();
    EXPECT_TRUE(properties.property("remoteControlAltDeleteDisabled").isValid());
    EXPECT_LE(queued, 28u) << "one call per property at most";

    // A value that keeps changing also queues one call, and the latest value is the one that stays.
    for (int i = 0; i <= 5000; ++i)
        client->GetRemoteCursorShown().Set(i % 2 == 0);
    EXPECT_EQ(loop->RunPending(), 1u);
    EXPECT_TRUE(properties.isRemoteCursorShown());
}

} // namespace
} // namespace clientremotepropertiestest
