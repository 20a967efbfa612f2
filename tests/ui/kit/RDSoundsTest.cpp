// Sound types to sound names, and playing: a name whose file is missing plays nothing and is
// logged once.
#include "ui/kit/RDSounds.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace rdsoundstest {
namespace {

namespace sounds = rdgui::RDSounds;

TEST(RDSoundsTest, SoundTypesGiveTheirNames)
{
    using Name = std::optional<std::string>;
    EXPECT_EQ(sounds::soundNameFromSoundType(1), Name("Rondelmark_IncomingInstantMessage"));
    EXPECT_EQ(sounds::soundNameFromSoundType(2), Name("Rondelmark_Call"));
    EXPECT_EQ(sounds::soundNameFromSoundType(3), Name("Rondelmark_JoinMeetingRequest"));
    EXPECT_EQ(sounds::soundNameFromSoundType(4), Name("Rondelmark_RemoteControlRequest"));
    EXPECT_EQ(sounds::soundNameFromSoundType(0), std::nullopt);
    EXPECT_EQ(sounds::soundNameFromSoundType(5), std::nullopt);

    EXPECT_EQ(sounds::soundNameFromRDSoundType(1), Name("Rondelmark_IncomingInstantMessage"));
    EXPECT_EQ(sounds::soundNameFromRDSoundType(8), Name("Rondelmark_JoinMeetingRequest"));
    EXPECT_EQ(sounds::soundNameFromRDSoundType(9), Name("Rondelmark_RemoteControlRequest"));
    EXPECT_EQ(sounds::soundNameFromRDSoundType(11), Name("Rondelmark_Call"));
    for (int other : {0, 2, 3, 4, 12, -1})
        EXPECT_EQ(sounds::soundNameFromRDSoundType(other), std::nullopt) << other;
}

TEST(RDSoundsTest, OnlyExistingSoundFilesPlayAndAMissingOneIsLoggedOnce)
{
    const rdtest::LogCapture log;
    const rdtest::ScratchFolder folder;
    std::ofstream(folder.Path() / "Rondelmark_Call.wav") << "RIFF";
    sounds::SetSoundFolder(folder.Path());
    std::vector<std::string> played;
    sounds::SetPlayer([&](const std::filesystem::path& file) {
        played.push_back(file.filename().string());
        return true;
    });

    sounds::playSoundWithRDSoundType(11);
    sounds::playSoundWithRDSoundType(9);
    sounds::playSoundWithType(4);
    sounds::playSoundWithRDSoundType(12);
    sounds::playSoundNamed(std::nullopt);
    EXPECT_EQ(played, std::vector<std::string>{"Rondelmark_Call.wav"});
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "no sound file for 'Rondelmark_RemoteControlRequest'"), 1);
    sounds::ResetForTesting();
}

} // namespace
} // namespace rdsoundstest
