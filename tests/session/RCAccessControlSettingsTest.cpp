#include "session/RCAccessControlSettings.h"

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"
#include "settings/UserSettingsKeys.h"
#include "support/CommandRecord.h"
#include "support/FakeInterProcess.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace rcaccesscontrolsettingstest {
namespace {

using rdclientbase::RCAccessControl;
using rdhelper::PropertyValue;
using rdinterprocessbase::InterProcessBase;
using rdshared::RCAccessControlSettings;
using Side = RCAccessControlSettings::ClientOrServer;
using Records = std::vector<rdtest::CommandRecord>;

// Records which keys were written and can report chosen keys as enforced.
class RecordingSettings : public rdtest::TestUserSettings {
public:
    void SetProperty(const std::wstring& key, const PropertyValue& value, bool doNotStore,
                     rdhelper::PropertyChangedBy changedBy) override
    {
        written.push_back(key);
        TestUserSettings::SetProperty(key, value, doNotStore, changedBy);
    }
    bool IsEnforced(const std::wstring& key) const override
    {
        return enforced.count(key) != 0 || TestUserSettings::IsEnforced(key);
    }

    std::vector<std::wstring> written;
    std::set<std::wstring> enforced;
};

// The eleven stored subjects, in the order of the server keys.
std::array<int32_t, 11> Subjects(const RCAccessControl& r)
{
    return {r.getFileTransfer(),      r.getRemoteControl(),   r.getAllowDisableRemoteInput(),
            r.getSwitchSides(),       r.getControlRemoteRD(), r.getAllowVPN(),
            r.getAllowPartnerViewDesktop(), r.getShareMyFiles(), r.getShareFilesWithMe(),
            r.getPrintOnMyPrinters(), r.getPrintOnRemotePrinters()};
}

const wchar_t* const kServerSubjectKeys[11] = {
    L"AccessControl\\AC_Server_Custom_FileTransferAccess",
    L"AccessControl\\AC_Server_Custom_RemoteControlAccess",
    L"AccessControl\\AC_Server_Custom_DisableRemoteImput",
    L"AccessControl\\AC_Client_Custom_ChangeDirAllowed",
    L"AccessControl\\AC_Server_Custom_ControlRemoteRD",
    L"AccessControl\\AC_Server_Custom_AllowVPN",
    L"AccessControl\\AC_Server_Custom_AllowPartnerViewDesktop",
    L"AccessControl\\AC_Server_Custom_AllowMeToUploadToFileBox",
    L"AccessControl\\AC_Server_Custom_AllowMeToDownloadFromFileBox",
    L"AccessControl\\AC_Server_Custom_AllowToPrintOnMyPrinters",
    L"AccessControl\\AC_Server_Custom_AllowToPrintOnRemotePrinters",
};
const wchar_t* const kClientType = L"AccessControl\\AC_Client_AccessControlType";
const wchar_t* const kServerType = L"AccessControl\\AC_Server_AccessControlType";

class RCAccessControlSettingsTest : public testing::Test {
protected:
    RCAccessControlSettingsTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
    }
    ~RCAccessControlSettingsTest() override
    {
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    void Store(const std::wstring& key, const PropertyValue& value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByUser);
    }
    // Stored values are set up; from here on only what the code under test writes counts.
    void StartRecording()
    {
        settings->written.clear();
        link->sent.clear();
    }
    // The value announcements sent to the service.
    std::vector<rdtest::CommandRecord> Announcements() const
    {
        std::vector<rdtest::CommandRecord> found;
        for (const auto& sent : link->sent)
            if (sent.command.GetType() == InterProcessBase::ControlSendValueToService) {
                EXPECT_EQ(sent.destinationMask, InterProcessBase::ProcessTypeService);
                found.push_back(rdtest::Describe(sent.command));
            }
        return found;
    }
    static rdtest::CommandRecord Announcement(const char* idHex, const char* valueHex)
    {
        return {InterProcessBase::ControlSendValueToService, {{1, idHex}, {2, valueHex}, {254, "01"}}};
    }

    rdtest::ScopedConfigFolders config;
    std::shared_ptr<RecordingSettings> settings = std::make_shared<RecordingSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
};

TEST_F(RCAccessControlSettingsTest, LoadsThePresetOfTheStoredTypeAndDenyAccessOutsideTheRange)
{
    struct Case {
        Side side;
        int32_t stored;
        RCAccessControl::AccessControlType expected;
    };
    const Case cases[] = {
        {Side::Client, 1, RCAccessControl::ConfirmAll},
        {Side::Server, 2, RCAccessControl::ViewAndShow},
        {Side::Client, 10, RCAccessControl::DenyAccess},
        {Side::Server, 12, RCAccessControl::DenyAccess},
        {Side::Client, -1, static_cast<RCAccessControl::AccessControlType>(-1)},
        {static_cast<Side>(2), 0, RCAccessControl::DenyAccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << " " << c.stored);
        Store(c.side == Side::Server ? kServerType : kClientType, c.stored);
        const RCAccessControl loaded = RCAccessControlSettings::Load(c.side);
        EXPECT_EQ(loaded.getType(), c.expected);
        EXPECT_EQ(Subjects(loaded), Subjects(RCAccessControl(c.expected)));
    }
    EXPECT_EQ(Subjects(RCAccessControl(static_cast<RCAccessControl::AccessControlType>(-1))),
              Subjects(RCAccessControl(RCAccessControl::DenyAccess)));

    rdshared::UserSettingsInstance.Reset();
    EXPECT_EQ(RCAccessControlSettings::Load(Side::Client).getType(), RCAccessControl::DenyAccess);
    EXPECT_EQ(RCAccessControlSettings::LoadCustom(Side::Server).getType(), RCAccessControl::DenyAccess);
}

TEST_F(RCAccessControlSettingsTest, LoadsCustomRecordsFromEachSidesKeys)
{
    const std::array<int32_t, 11> stored = {2, 1, 0, 1, 2, 0, 1, 2, 0, 1, 2};
    Store(kServerType, int32_t(3));
    for (size_t i = 0; i < stored.size(); ++i)
        Store(kServerSubjectKeys[i], stored[i]);
    Store(L"AccessControl\\AC_Server_Custom_DisableRemoteInputAtStart", true);

    const RCAccessControl server = RCAccessControlSettings::Load(Side::Server);
    EXPECT_EQ(server.getType(), RCAccessControl::Custom);
    EXPECT_EQ(Subjects(server), stored);
    EXPECT_FALSE(server.getDisableRemoteInputAtStart());

    // The client side stores no SwitchSides (always denied) but a flag of its own.
    Store(kClientType, int32_t(3));
    Store(L"AccessControl\\AC_Client_Custom_RemoteControlAccess", int32_t(1));
    Store(L"AccessControl\\AC_Client_Custom_AllowToPrintOnRemotePrinters", int32_t(2));
    Store(L"AccessControl\\AC_Client_Custom_DisableRemoteInputAtStart", true);
    const RCAccessControl client = RCAccessControlSettings::Load(Side::Client);
    EXPECT_EQ(client.getType(), RCAccessControl::Custom);
    EXPECT_EQ(client.getRemoteControl(), RCAccessControl::AfterConfirmation);
    EXPECT_EQ(client.getPrintOnRemotePrinters(), RCAccessControl::Denied);
    EXPECT_EQ(client.getSwitchSides(), RCAccessControl::Denied);
    EXPECT_TRUE(client.getDisableRemoteInputAtStart());
}

TEST_F(RCAccessControlSettingsTest, SavingAnUnchangedTypeWritesNothingButStillAnnouncesIt)
{
    Store(kClientType, int32_t(RCAccessControl::ViewAndShow));
    StartRecording();

    RCAccessControlSettings::Save(Side::Client, RCAccessControl(RCAccessControl::ViewAndShow));

    EXPECT_TRUE(settings->written.empty());
    EXPECT_EQ(Announcements(), (Records{Announcement("1c 00 00 00", "02 00 00 00 00 00 00 00")}));
}

TEST_F(RCAccessControlSettingsTest, SavingACustomServerRecordWritesTypeAndElevenSubjectsButNoFlag)
{
    Store(kServerType, int32_t(0));
    for (const wchar_t* key : kServerSubjectKeys)
        Store(key, int32_t(1));
    StartRecording();

    RCAccessControl record(RCAccessControl::FullAccess);
    record.setType(RCAccessControl::Custom);
    record.setRemoteControl(RCAccessControl::Denied);
    record.setShareFilesWithMe(RCAccessControl::Denied);
    record.setDisableRemoteInputAtStart(true);
    RCAccessControlSettings::Save(Side::Server, record);

    std::vector<std::wstring> expected = {kServerType};
    expected.insert(expected.end(), std::begin(kServerSubjectKeys), std::end(kServerSubjectKeys));
    EXPECT_EQ(settings->written, expected);
    EXPECT_EQ(RCAccessControlSettings::Load(Side::Server).getType(), RCAccessControl::Custom);
    EXPECT_EQ(Subjects(RCAccessControlSettings::Load(Side::Server)), Subjects(record));
    EXPECT_EQ(Announcements(), (Records{Announcement("1d 00 00 00", "03 00 00 00 00 00 00 00")}));

    // Saved again, nothing has changed: only the announcement.
    StartRecording();
    RCAccessControlSettings::Save(Side::Server, record);
    EXPECT_TRUE(settings->written.empty());
    EXPECT_EQ(Announcements().size(), 1u);
}

TEST_F(RCAccessControlSettingsTest, AnEnforcedTypeStaysButTheRecordsTypeIsAnnounced)
{
    Store(kClientType, int32_t(RCAccessControl::FullAccess));
    settings->enforced.insert(kClientType);
    StartRecording();

    RCAccessControlSettings::Save(Side::Client, RCAccessControl(RCAccessControl::ConfirmAll));

    EXPECT_TRUE(settings->written.empty());
    EXPECT_EQ(settings->GetInt(kClientType), RCAccessControl::FullAccess);
    EXPECT_EQ(Announcements(), (Records{Announcement("1c 00 00 00", "01 00 00 00 00 00 00 00")}));
}

TEST_F(RCAccessControlSettingsTest, AnUnknownSideSavesAndAnnouncesNothing)
{
    StartRecording();
    RCAccessControl record(RCAccessControl::FullAccess);
    record.setType(RCAccessControl::Custom);
    RCAccessControlSettings::Save(static_cast<Side>(2), record);
    RCAccessControlSettings::SaveCustom(static_cast<Side>(2), record);
    EXPECT_TRUE(settings->written.empty());
    EXPECT_TRUE(link->sent.empty());

    // Without the IPC link the record is still stored.
    rdshared::InterProcessSharedInstance.Reset();
    RCAccessControlSettings::Save(Side::Client, RCAccessControl(RCAccessControl::ConfirmAll));
    EXPECT_EQ(settings->written, (std::vector<std::wstring>{kClientType}));
}

} // namespace
} // namespace rcaccesscontrolsettingstest
