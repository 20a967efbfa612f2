#include "session/ClientSettingsAccessControl.h"

#include "core/TextConversion.h"
#include "session/ClientSettings.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Property.h"

#include <json/reader.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace rdclientbase;
using rdhelper::PropertyValue;

namespace {

using Values = std::vector<int32_t>;

// The eleven subjects in storage order.
Values SubjectsOf(const RCAccessControl& r)
{
    Values values;
    for (const AccessControlSubjectKey& subject : kAccessControlSubjectKeys)
        values.push_back((r.*subject.get)());
    return values;
}

Json::Value ParseJson(const std::string& text)
{
    Json::Value root;
    std::istringstream in(text);
    in >> root;
    return root;
}

} // namespace

TEST(ClientSettingsAccessControlTest, CustomRecordRoundTripsThroughTheSettings)
{
    rdclientbase::ClientSettings settings(rdhelper::MachineDomainFlags, {});
    auto setValue = [&](const std::wstring& key, const PropertyValue& value) {
        settings.SetProperty(key, value, true, rdhelper::ChangedByLogic);
    };
    auto getInt = [&](const std::wstring& key) { return settings.GetInt(key); };

    RCAccessControl written(RCAccessControl::ConfirmAll);
    written.setType(RCAccessControl::Custom);
    written.setRemoteControl(RCAccessControl::Denied);
    written.setPrintOnRemotePrinters(RCAccessControl::Allowed);
    written.setDisableRemoteInputAtStart(true);
    WriteCustomAccessControl(written, setValue);
    WriteAccessControlType(written.getType(), [&](const std::wstring& key, int32_t value) { setValue(key, value); });

    EXPECT_EQ(ReadAccessControlType(getInt), RCAccessControl::Custom);
    const RCAccessControl read = ReadCustomAccessControl(getInt);
    EXPECT_EQ(read.getType(), RCAccessControl::Custom);
    EXPECT_EQ(SubjectsOf(read), SubjectsOf(written));
    // The flag has a key of its own that neither operation touches.
    EXPECT_FALSE(read.getDisableRemoteInputAtStart());
    EXPECT_FALSE(settings.GetBool(ClientSettingsKeys::kAccessControl_AC_Server_Custom_DisableRemoteInputAtStart));
}

TEST(ClientSettingsAccessControlTest, WritesEachSubjectOnceInTableOrderAsIntegers)
{
    std::vector<std::wstring> keys;
    WriteCustomAccessControl(RCAccessControl(RCAccessControl::ViewAndShow),
                             [&](const std::wstring& key, const PropertyValue& value) {
                                 keys.push_back(key);
                                 EXPECT_TRUE(std::holds_alternative<int32_t>(value)) << rdhelper::WStringToUtf8(key);
                             });
    namespace k = ClientSettingsKeys;
    EXPECT_EQ(keys, (std::vector<std::wstring>{
                        k::kAccessControl_AC_Server_Custom_FileTransferAccess,
                        k::kAccessControl_AC_Server_Custom_RemoteControlAccess,
                        k::kAccessControl_AC_Server_Custom_DisableRemoteImput,
                        k::kAccessControl_AC_Client_Custom_ChangeDirAllowed,
                        k::kAccessControl_AC_Server_Custom_ControlRemoteRD,
                        k::kAccessControl_AC_Server_Custom_AllowVPN,
                        k::kAccessControl_AC_Server_Custom_AllowPartnerViewDesktop,
                        k::kAccessControl_AC_Server_Custom_AllowMeToUploadToFileBox,
                        k::kAccessControl_AC_Server_Custom_AllowMeToDownloadFromFileBox,
                        k::kAccessControl_AC_Server_Custom_AllowToPrintOnMyPrinters,
                        k::kAccessControl_AC_Server_Custom_AllowToPrintOnRemotePrinters,
                    }));
}

TEST(ClientSettingsAccessControlTest, ReadingStartsFromTheFullAccessPreset)
{
    // Keys the getter knows nothing of read as 0, which is the FullAccess value of every subject.
    std::map<std::wstring, int32_t> stored{{ClientSettingsKeys::kAccessControl_AC_Server_Custom_AllowVPN, 2}};
    const RCAccessControl read = ReadCustomAccessControl([&](const std::wstring& key) {
        const auto it = stored.find(key);
        return it == stored.end() ? 0 : it->second;
    });
    EXPECT_EQ(read.getType(), RCAccessControl::Custom);
    EXPECT_EQ(SubjectsOf(read), (Values{0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}));
}

TEST(ClientSettingsAccessControlTest, ReadJsonIntTakesOnlyWhole32BitNumbers)
{
    const Json::Value root = ParseJson(R"({"int": -7, "fraction": 2.5, "whole": 2.0, "text": "3", "flag": true,
                                           "big": 4294967296, "max": 2147483647, "null": null})");
    struct Case {
        const char* name;
        bool found;
        int32_t value;
    };
    const Case cases[] = {
        {"int", true, -7},      {"max", true, 2147483647}, {"fraction", false, 99}, {"whole", false, 99},
        {"text", false, 99},    {"flag", false, 99},       {"big", false, 99},      {"null", false, 99},
        {"missing", false, 99},
    };
    for (const Case& c : cases) {
        int32_t value = 99;
        EXPECT_EQ(ReadJsonInt(root, c.name, value), c.found) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    int32_t value = 99;
    EXPECT_FALSE(ReadJsonInt(ParseJson("[1]"), "0", value));
}

TEST(ClientSettingsAccessControlTest, PermanentPasswordIsThereOnlyWithBytes)
{
    rdclientbase::ClientSettings settings(rdhelper::MachineDomainFlags, {});
    EXPECT_FALSE(HasPermanentPassword(settings));
    auto bytes = rdhelper::ByteArrayTuple::Allocate(4);
    settings.SetProperty(ClientSettingsKeys::kPermanentPassword, bytes, true, rdhelper::ChangedByLogic);
    EXPECT_TRUE(HasPermanentPassword(settings));
}

TEST(ClientSettingsAccessControlTest, JsonFormUnderItsSettingsName)
{
    // The edge case of a type-0 record switched to Custom: the other subjects keep type 0's values.
    RCAccessControl record(RCAccessControl::FullAccess);
    EXPECT_TRUE(ReadAccessControlFromJson(LR"({"AccessType": 3, "AllowRemoteControl": 2})", record));
    EXPECT_EQ(record.getType(), RCAccessControl::Custom);
    EXPECT_EQ(SubjectsOf(record), (Values{0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}
