// Where no sound server answers, the program goes on with the file back end without files and
// says once that there is no sound; it never starts a server of its own.
#include "platform/audio/AudioSystemChoice.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using namespace rdplatform;

class NoSoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* server = std::getenv("PULSE_SERVER"))
            m_saved = server;
        ::setenv("PULSE_SERVER", ("unix:" + (m_folder.Path() / "native").string()).c_str(), 1);
    }
    void TearDown() override
    {
        SetProcessAudioSystem(nullptr);
        m_saved ? ::setenv("PULSE_SERVER", m_saved->c_str(), 1) : ::unsetenv("PULSE_SERVER");
    }

    rdtest::ScratchFolder m_folder;
    std::optional<std::string> m_saved;
};

TEST_F(NoSoundServer, TheFileBackEndWithoutFilesPlaysAndTheNoticeComesOnce)
{
    const AudioSystemChoice choice = ChooseAudioSystem();
    ASSERT_NE(choice.system, nullptr);
    EXPECT_EQ(choice.system->Name(), "file");
    EXPECT_EQ(choice.fallback.code, AudioStatusCode::NoServer);
    EXPECT_TRUE(choice.system->OpenDuplex(kDefaultInputUid, kDefaultOutputUid, 16000, 1, 320, {}, {}).status.Ok());

    SetProcessAudioSystem(nullptr);
    std::string first;
    std::string second;
    const auto system = ProcessAudioSystem(&first);
    EXPECT_EQ(ProcessAudioSystem(&second), system) << "the process keeps its choice";
    EXPECT_EQ(first.rfind("There is no sound: no sound server", 0), 0u) << first;
    EXPECT_TRUE(second.empty()) << second;
    EXPECT_FALSE(std::filesystem::exists(m_folder.Path() / "native")) << "no server was started";
}

} // namespace
