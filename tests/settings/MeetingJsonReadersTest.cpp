/*
 * Reads meeting policies from JSON text into two kinds of record and checks which fields change
 * and what the readers return. The helpers start a record from a chosen type, run one reader and
 * return its result with all fields, so an expectation also covers what must stay as it was. The
 * returned bool tells whether the text was valid and had an access type, not whether the record
 * changed. Text that is no valid JSON object leaves the record alone. The last test checks the
 * keys and values that the storage form of the interaction defaults saves.
 */
#include "settings/MeetingJsonReaders.h"

#include "settings/InteractionDefaultsStorage.h"
#include "session/MeetingAccessControl.h"
#include "support/LogCapture.h"
#include "support/SavedSettings.h"

#include <gtest/gtest.h>

#include <array>

using namespace rdshared;
using rdclientbase::CInteractionDefaults;

namespace {

// Type, then chat, video, audio, whiteboard, see all participants, marker, share files.
using Defaults = std::array<int32_t, 8>;

// The order has to match the constants and expected lists below. See-all-participants comes before
// marker here, while the saved settings at the end have them the other way round.
Defaults Fields(const CInteractionDefaults& r)
{
    return {r.type, r.ChatAccess, r.VideoAccess, r.AudioAccess, r.WhiteboardAccess, r.SeeAllParticipantsAccess,
            r.MarkerAccess, r.ShareFilesAccess};
}

struct DefaultsRead {
    bool result;
    Defaults fields;
    bool operator==(const DefaultsRead&) const = default;
};

// The start type decides what an untouched record looks like. With a preset that differs from the
// expected one, a reader that did nothing is noticed.
DefaultsRead ReadDefaults(const std::wstring& json, int32_t startType = 0)
{
    CInteractionDefaults record(startType);
    const bool result = ReadMeetingInteractionDefaults(json, record);
    return {result, Fields(record)};
}

struct AccessRead {
    bool result;
    uint8_t type;
    std::array<uint8_t, 8> values;
    bool operator==(const AccessRead&) const = default;
};

AccessRead ReadAccess(const std::wstring& json, uint8_t startType = 0)
{
    MeetingAccessControl record(startType);
    const bool result = ReadMeetingAccessControls(json, record);
    return {result, record.type, record.values};
}

constexpr Defaults kPreset0{0, 2, 0, 0, 0, 0, 0, 2};
constexpr Defaults kPreset1{1, 1, 1, 1, 1, 1, 1, 1};
// Has the same values as kPreset1 and differs in the type alone, so a comparison that left out the
// type could not tell them apart.
constexpr Defaults kCustom{2, 1, 1, 1, 1, 1, 1, 1};

TEST(MeetingJsonReadersTest, InteractionDefaults)
{
    EXPECT_EQ(ReadDefaults(LR"({"AccessType": 0})", 1), (DefaultsRead{true, kPreset0}));
    // A number outside the known types, 7 or -1, gives preset 1.
    EXPECT_EQ(ReadDefaults(LR"({"AccessType": 7})"), (DefaultsRead{true, kPreset1}));
    EXPECT_EQ(ReadDefaults(LR"({"AccessType": -1})"), (DefaultsRead{true, kPreset1}));
    // Present but no integer: true, record unchanged.
    EXPECT_EQ(ReadDefaults(LR"({"AccessType": "2"})"), (DefaultsRead{true, kPreset0}));
    EXPECT_EQ(ReadDefaults(LR"({"AccessType": 2.0})"), (DefaultsRead{true, kPreset0}));
    // Custom: chat and file transfer take 0-2, the others 0-1.
    EXPECT_EQ(ReadDefaults(LR"({"AccessType": 2, "Chat": 2, "Audio": 2})"),
              (DefaultsRead{true, {2, 2, 1, 1, 1, 1, 1, 1}}));
    EXPECT_EQ(ReadDefaults(LR"({"AccessType": 2, "Audio": 0, "Video": 0, "Pointing": 0, "Drawing": 0,
                                "SeeOtherParticipants": 0, "FileTransfer": 2})"),
              (DefaultsRead{true, {2, 1, 0, 0, 0, 0, 0, 2}}));
    // Without an access type the values apply only to a record that is custom already.
    EXPECT_EQ(ReadDefaults(LR"({"Chat": 0})"), (DefaultsRead{false, kPreset0}));
    // Chat goes from 1 to 0 although the answer is false, so false does not mean that the record
    // is unchanged.
    EXPECT_EQ(ReadDefaults(LR"({"Chat": 0})", 2), (DefaultsRead{false, {2, 0, 1, 1, 1, 1, 1, 1}}));
    // Comments are allowed.
    EXPECT_EQ(ReadDefaults(L"{\"AccessType\": 2, // custom\n \"Chat\": 0}"),
              (DefaultsRead{true, {2, 0, 1, 1, 1, 1, 1, 1}}));
}

// An unknown type such as 7 becomes type 3 with every value 1, unlike the interaction defaults,
// where it gives preset 1. Type 2 keeps the values the record had, so a record started as type 0
// has zeros wherever the text names no member.
TEST(MeetingJsonReadersTest, AccessControls)
{
    EXPECT_EQ(ReadAccess(LR"({"AccessType": 1})"), (AccessRead{true, 1, {0, 0, 1, 1, 1, 1, 1, 0}}));
    EXPECT_EQ(ReadAccess(LR"({"AccessType": 7})"), (AccessRead{true, 3, {1, 1, 1, 1, 1, 1, 1, 1}}));
    EXPECT_EQ(ReadAccess(LR"({"AccessType": 0})", 1), (AccessRead{true, 0, {0, 0, 0, 0, 0, 0, 0, 0}}));
    // 2 keeps the values it had and takes the members.
    EXPECT_EQ(ReadAccess(LR"({"AccessType": 2, "RecordMeeting": 1})"), (AccessRead{true, 2, {0, 0, 0, 0, 1, 0, 0, 0}}));
    // RecordMeeting is 2, outside 0 to 1, so its place at index 4 keeps the 0 it had while the
    // other members are taken.
    EXPECT_EQ(ReadAccess(LR"({"AccessType": 2, "HostMeeting": 1, "JoinMeeting": 1, "ControlRemoteComputers": 1,
                             "ControlThisComputer": 1, "ShareFilesWithFilebox": 1,
                             "ReceiveFilesFromFilebox": 1, "RecordMeeting": 2})"),
              (AccessRead{true, 2, {1, 1, 1, 1, 0, 1, 1, 0}}));
    EXPECT_EQ(ReadAccess(LR"({"AccessType": null})"), (AccessRead{true, 0, {0, 0, 0, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(ReadAccess(LR"({"HostMeeting": 1})"), (AccessRead{false, 0, {0, 0, 0, 0, 0, 0, 0, 0}}));
    // A record of type 2 starts with all ones and takes HostMeeting even without an access type.
    // The record of type 0 above ignores the same member.
    EXPECT_EQ(ReadAccess(LR"({"HostMeeting": 0})", 2), (AccessRead{false, 2, {0, 1, 1, 1, 1, 1, 1, 1}}));
}

TEST(MeetingJsonReadersTest, DamagedTextChangesNothing)
{
    rdtest::LogCapture log;
    // A parser would have read the access type before the damage; none of it may apply.
    // Nested past the JSON reader's depth limit, where it throws instead of answering false.
    const std::wstring tooDeep = std::wstring(1001, L'[') + std::wstring(1001, L']');
    // The texts fail in different ways: cut off, followed by extra text, no JSON, valid JSON that
    // is no object, empty, and nested too deeply. In the last one the deep part sits behind a good
    // access type.
    const std::wstring damaged[] = {LR"({"AccessType": 2, "Chat": 0,)", LR"({"AccessType": 1} trailing)",
                                    L"no json", L"[1, 2]", L"", L"3", tooDeep, LR"({"AccessType": 1, "Chat": )" + tooDeep + L"}"};
    for (const auto& text : damaged) {
        // Started as custom, the one type that takes single members without an access type, so a
        // Chat value applied from the damaged text would show.
        EXPECT_EQ(ReadDefaults(text, 2), (DefaultsRead{false, kCustom})) << text;
        EXPECT_EQ(ReadAccess(text, 2), (AccessRead{false, 2, {1, 1, 1, 1, 1, 1, 1, 1}}));
        // The reader is reused: nothing of the refused text may stay with it.
        EXPECT_EQ(ReadDefaults(LR"({"AccessType": 1})"), (DefaultsRead{true, kPreset1})) << text;
    }
    EXPECT_NE(log.Text().find("ReadMeetingInteractionDefaults: policy is no valid JSON, ignored"), std::string::npos);
    EXPECT_NE(log.Text().find("ReadMeetingAccessControls: policy is no valid JSON, ignored"), std::string::npos);
}

TEST(InteractionDefaultsStorageTest, SavesTypeAndValuesUnderTheirKeys)
{
    // Type 2 is custom, whose values start at 1. Just the two changed below differ from that, so a
    // value saved under the wrong key stands out.
    InteractionDefaultsStorage storage(2);
    storage.setChatAccess(2);
    storage.setMarkerAccess(0);
    EXPECT_EQ(rdtest::SavedSettings(storage), (rdtest::SavedSettingsList{
        {L"InteractionDefaults\\Meeting_ID_InteractionDefaultsType", int32_t(2)},
        {L"InteractionDefaults\\Meeting_ID_Custom_ChatAccess", int32_t(2)},
        {L"InteractionDefaults\\Meeting_ID_Custom_VideoAccess", int32_t(1)},
        {L"InteractionDefaults\\Meeting_ID_Custom_AudioAccess", int32_t(1)},
        {L"InteractionDefaults\\Meeting_ID_Custom_WhiteboardAccess", int32_t(1)},
        {L"InteractionDefaults\\Meeting_ID_Custom_MarkerAccess", int32_t(0)},
        {L"InteractionDefaults\\Meeting_ID_Custom_SeeAllParticipantsAccess", int32_t(1)},
        {L"InteractionDefaults\\Meeting_ID_Custom_ShareFilesAccess", int32_t(1)},
    }));
}

} // namespace
