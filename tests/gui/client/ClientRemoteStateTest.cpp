#include "gui/client/ClientRemoteState.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

TEST(ClientRemoteState, BeforeThePartnerSaysAnythingOnlyAccessControlIsSupported)
{
    const rdgui::ClientRemoteState state;
    for (const auto* flag : {&state.remoteAudioSupported, &state.remoteRebootSupported, &state.remoteSafeRebootSupported,
                             &state.remoteLogOffSupported, &state.whiteboardRemoteControlSupported,
                             &state.ctrlAltDeleteSupported, &state.lockWorkstationSupported,
                             &state.autoLockWorkstationSupported, &state.autoLockOnSessionEnd,
                             &state.remoteUpdateSupported, &state.remoteControlAltDeleteDisabled,
                             &state.sessionRecordingDisabled})
        EXPECT_FALSE(flag->Get());
    EXPECT_TRUE(state.remoteAccessControlSupported.Get());
    EXPECT_TRUE(state.remoteAccessControl2Supported.Get());
    EXPECT_EQ(state.remoteWinEventUIControlEvents.Get(), 0);
    EXPECT_EQ(state.remotePartnerInputState.Get(), 0);
    EXPECT_EQ(state.canChangeScreenResolution.Get(), 2);
}

TEST(ClientRemoteState, EveryWriteSignalsWithThePreviousValueAlsoAnUnchangedOne)
{
    rdgui::ClientRemoteState state;
    std::vector<std::pair<int32_t, int32_t>> heard;
    state.remotePartnerInputState.Connect([&](int32_t before, int32_t after) { heard.emplace_back(before, after); });
    heard.clear(); // the current value, told to the new subscriber
    state.remotePartnerInputState.Set(3);
    state.remotePartnerInputState.Set(3);
    EXPECT_EQ(heard, (std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {3, 3}}));
}
