/*
 * Saves and loads the custom access rights for outgoing connections through callbacks, so the
 * tests can put a map in place of the real settings. Saving writes eleven keys in a fixed order,
 * ten integers and one bool, while the access type has its own key and its own pair of functions.
 * Switch-sides is not among the saved keys, and a loaded record has it denied whatever was set
 * before.
 */
#include "settings/OutgoingAccessControl.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using rdclientbase::RCAccessControl;
using rdhelper::PropertyValue;
using namespace rdshared;

namespace {

// A settings source over a map; reads of unknown keys give 0 and false, as the settings do.
struct Store {
    std::map<std::wstring, PropertyValue> values;
    // The map keeps neither the order of writes nor repeated ones, so the keys are also listed
    // here.
    std::vector<std::wstring> writes;

    // The returned function holds a pointer to this Store, so the Store must outlive it and stay
    // in place. std::get throws if the key holds a bool, so asking with the wrong getter fails the
    // test.
    IntGetter Ints()
    {
        return [this](const std::wstring& key) {
            auto it = values.find(key);
            return it == values.end() ? 0 : std::get<int32_t>(it->second);
        };
    }
    // A missing key gives false before std::get is reached, and a key that holds an integer
    // throws.
    BoolGetter Bools()
    {
        return [this](const std::wstring& key) {
            auto it = values.find(key);
            return it != values.end() && std::get<bool>(it->second);
        };
    }
    ValueSetter Values()
    {
        return [this](const std::wstring& key, const PropertyValue& value) {
            writes.push_back(key);
            values[key] = value;
        };
    }
};

TEST(OutgoingAccessControlTest, LoadingZerosGivesCustomWithSwitchSidesDenied)
{
    Store store;
    const RCAccessControl r = LoadOutgoingAccessControlCustom(store.Ints(), store.Bools());
    EXPECT_EQ(r.getType(), RCAccessControl::Custom);
    RCAccessControl expected(RCAccessControl::FullAccess);
    expected.setType(RCAccessControl::Custom);
    // Without this line the records would differ: zeros load as the full-access values except
    // here.
    expected.setSwitchSides(RCAccessControl::Denied);
    EXPECT_TRUE(r == expected);
}

TEST(OutgoingAccessControlTest, SaveWritesElevenKeysAndLoadsBack)
{
    RCAccessControl record(RCAccessControl::Custom);
    // The cast allows numbers that need not be named access values. From 5 to 11 each field has
    // its own, so two fields stored under swapped keys would be noticed.
    auto v = [](int32_t n) { return static_cast<RCAccessControl::AccessValue>(n); };
    record.setFileTransfer(v(1));
    record.setRemoteControl(v(0));
    record.setAllowDisableRemoteInput(v(1));
    record.setSwitchSides(v(0));
    record.setControlRemoteRD(v(5));
    record.setAllowVPN(v(6));
    record.setAllowPartnerViewDesktop(v(7));
    record.setShareMyFiles(v(8));
    record.setShareFilesWithMe(v(9));
    record.setPrintOnMyPrinters(v(10));
    record.setPrintOnRemotePrinters(v(11));
    record.setDisableRemoteInputAtStart(true);

    Store store;
    SaveOutgoingAccessControlCustom(record, store.Values());
    // Keys must match letter for letter, "Imput" included, because settings already saved under a
    // key are not found under another spelling.
    const std::vector<std::wstring> keys = {
        L"AccessControl\\AC_Client_Custom_FileTransferAccess",
        L"AccessControl\\AC_Client_Custom_RemoteControlAccess",
        L"AccessControl\\AC_Client_Custom_DisableRemoteImput",
        L"AccessControl\\AC_Client_Custom_DisableRemoteInputAtStart",
        L"AccessControl\\AC_Client_Custom_ControlRemoteRD",
        L"AccessControl\\AC_Client_Custom_AllowVPN",
        L"AccessControl\\AC_Client_Custom_AllowPartnerViewDesktop",
        L"AccessControl\\AC_Client_Custom_ShareMyFiles",
        L"AccessControl\\AC_Client_Custom_ShareFilesWithMe",
        L"AccessControl\\AC_Client_Custom_AllowToPrintOnMyPrinters",
        L"AccessControl\\AC_Client_Custom_AllowToPrintOnRemotePrinters",
    };
    EXPECT_EQ(store.writes, keys);
    // Index 3 is left out because it holds a bool, which is checked below. A PropertyValue
    // compares its type too, so an integer 1 would not equal true there.
    const std::pair<int, int32_t> ints[] = {{0, 1}, {1, 0}, {2, 1}, {4, 5}, {5, 6}, {6, 7},
                                            {7, 8}, {8, 9}, {9, 10}, {10, 11}};
    for (const auto& [index, value] : ints)
        EXPECT_EQ(store.values[keys[index]], PropertyValue(value)) << index;
    EXPECT_EQ(store.values[keys[3]], PropertyValue(true));

    const RCAccessControl loaded = LoadOutgoingAccessControlCustom(store.Ints(), store.Bools());
    // The other fields survive the round trip. This one has no key, so the expected record has to
    // be set to what loading gives.
    record.setSwitchSides(RCAccessControl::Denied);
    EXPECT_TRUE(loaded == record);
    EXPECT_EQ(loaded.getSwitchSides(), RCAccessControl::Denied);
}

TEST(OutgoingAccessControlTest, TypeHasAKeyOfItsOwn)
{
    std::vector<std::pair<std::wstring, int32_t>> written;
    SaveOutgoingAccessControlType(RCAccessControl::ViewAndShow,
                                  [&](const std::wstring& key, int32_t type) { written.emplace_back(key, type); });
    ASSERT_EQ(written.size(), 1u);
    // The type is stored as a plain number, and ViewAndShow is 2. Changing that number would give
    // saved settings another meaning.
    EXPECT_EQ(written[0], std::make_pair(std::wstring(L"AccessControl\\AC_Client_AccessControlType"), int32_t(2)));

    std::wstring asked;
    // The loader passes on the number it gets, here 7, and the getter notes the key so that saving
    // and loading are seen to use the same one.
    EXPECT_EQ(LoadOutgoingAccessControlType([&](const std::wstring& key) {
                  asked = key;
                  return int32_t(7);
              }),
              7);
    EXPECT_EQ(asked, L"AccessControl\\AC_Client_AccessControlType");
}

} // namespace
