// The settings the voice, codec and remote-audio code reads, with the defaults it relies on.
#include "settings/UserSettingsKeys.h"

#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

namespace K = rdshared::UserSettingsKeys;

TEST(VoiceSettingsDefaults, EveryKeyHasItsKindAndDefault)
{
    rdtest::TestUserSettings settings;
    struct Row {
        const wchar_t* key;
        // The type of the literal in a row picks the alternative and so the getter used below:
        // true is held as bool and read with GetBool, while 1 is held as int32_t and read with
        // GetInt. Flag-like settings written as 1 or 0 are therefore checked as integers, and
        // changing one to true would change what is tested.
        std::variant<bool, int32_t> value;
    };
    const std::vector<Row> rows = {
        {K::MultiMedia_AudioVoiceSenderEnabled, true},  {K::MultiMedia_AudioVoiceReceiverEnabled, true},
        {K::MultiMedia_RecordingVolumeV3, 9},           {K::MultiMedia_PlaybackVolumeV3, 9},
        {K::MultiMedia_AudioSpxBitrate, 2048},          {K::MultiMedia_AudioSpxVbr, 1},
        {K::MultiMedia_AudioSpxCmplx, 4},               {K::MultiMedia_AudioSpxQual, 5},
        {K::MultiMedia_AudioSpxVad, 1},                 {K::MultiMedia_AudioSpxDtx, 1},
        {K::MultiMedia_AudioSpxFpp, 4},                 {K::MultiMedia_AudioAGCTarget, 12000},
        {K::MultiMedia_AudioAGCMaxGain, 15},            {K::MultiMedia_AudioNoisegateLogging, 0},
        {K::MultiMedia_RemoteAudioAttack, 60},          {K::MultiMedia_RemoteAudioReleaseTime, 1000},
        {K::MultiMedia_RemoteAudioAttenuation, 90},     {K::MultiMedia_RemoteAudioBypassGate, false},
        {K::MultiMedia_AudioCodecMaxBitrate, 30000},    {K::Current_Session_State, 3},
        {K::MultiMedia_AudioAutoNoisegate, true},
    };
    for (const Row& row : rows) {
        // A missing key ends the test here, before either getter runs on it, so the rows after it
        // go unchecked; a wrong value below is only recorded and the loop goes on.
        ASSERT_TRUE(settings.HasProperty(row.key)) << row.key;
        // The pointer is null when the row holds an int32_t, the only other alternative, so
        // std::get in the else branch cannot throw.
        if (const bool* flag = std::get_if<bool>(&row.value))
            EXPECT_EQ(settings.GetBool(row.key), *flag);
        else
            EXPECT_EQ(settings.GetInt(row.key), std::get<int32_t>(row.value));
    }
}

} // namespace
