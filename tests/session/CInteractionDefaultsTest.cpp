#include "session/CInteractionDefaults.h"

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

} // namespace
