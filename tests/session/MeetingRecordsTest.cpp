#include "session/CInteractionDefaults.h"
#include "session/MeetingAccessControl.h"

#include <gtest/gtest.h>

#include <array>

using rdclientbase::CInteractionDefaults;

namespace {

// Type, then chat, video, audio, whiteboard, see all participants, marker, share files.
std::array<int32_t, 8> Fields(const CInteractionDefaults& r)
{
    return {r.type, r.ChatAccess, r.VideoAccess, r.AudioAccess, r.WhiteboardAccess, r.SeeAllParticipantsAccess,
            r.MarkerAccess, r.ShareFilesAccess};
}

TEST(CInteractionDefaultsTest, PresetsAndCustomSetters)
{
    EXPECT_EQ(Fields(CInteractionDefaults(0)), (std::array<int32_t, 8>{0, 2, 0, 0, 0, 0, 0, 2}));
    EXPECT_EQ(Fields(CInteractionDefaults(5)), (std::array<int32_t, 8>{5, 1, 1, 1, 1, 1, 1, 1}));

    for (int32_t type : {0, 1, 2}) {
        CInteractionDefaults record(type);
        const auto before = Fields(record);
        record.setChatAccess(0);
        record.setVideoAccess(2);
        record.setAudioAccess(0);
        record.setWhiteboardAccess(0);
        record.setSeeAllParticipantsAccess(0);
        record.setMarkerAccess(0);
        record.setShareFilesAccess(0);
        if (type == 2)
            EXPECT_EQ(Fields(record), (std::array<int32_t, 8>{2, 0, 2, 0, 0, 0, 0, 0}));
        else
            EXPECT_EQ(Fields(record), before) << type;
    }
}

TEST(MeetingAccessControlTest, PresetsAndSetValue)
{
    using Values = std::array<uint8_t, 8>;
    EXPECT_EQ(MeetingAccessControl(0).values, (Values{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(MeetingAccessControl(1).values, (Values{0, 0, 1, 1, 1, 1, 1, 0}));
    MeetingAccessControl other(7);
    EXPECT_EQ(other.type, 7);
    EXPECT_EQ(other.values, (Values{1, 1, 1, 1, 1, 1, 1, 1}));

    MeetingAccessControl full(0);
    full.SetValue(4, 1);
    EXPECT_EQ(full.type, 0);
    EXPECT_EQ(full.GetValue(4), 1);
}

} // namespace
