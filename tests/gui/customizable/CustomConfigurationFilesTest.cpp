/*
 * Exercises deleting a configuration's files and copying them over another folder, both of which
 * try again when the file system refuses. The fixture swaps the pause between tries for one that
 * records its length and moves a manual clock, so the retries cost no real time and can be counted
 * exactly. The tests write signed folders, load one with the signature check on, and then compare
 * the returned value with the files left behind, the pauses taken and the lines logged.
 */
#include "gui/customizable/CustomConfigurationBase.h"

#include "gui/customizable/CustomConfigurationFormat.h"
#include "gui/customizable/CustomConfigurationLoaders.h"
#include "platform/MonotonicClock.h"
#include "support/CustomConfigurationFolder.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

using namespace rdcustomizable;
using rdtest::ConfigurationFolder;
using rdtest::OrvatineDocument;

namespace {

// The retries pause on the test clock, and the pauses are counted.
class CustomConfigurationFilesTest : public testing::Test {
protected:
    CustomConfigurationFilesTest()
    {
        // The function is stored for the class as a whole, not for one configuration, and it
        // captures this fixture, so it must be taken back before the fixture goes.
        CustomConfigurationBase::SetPauseFunction([this](std::chrono::milliseconds pause) {
            pauses.push_back(pause);
            clock.Advance(static_cast<uint64_t>(pause.count()));
        });
    }
    // With null the class goes back to its own pause, and no later test calls into a destroyed
    // fixture.
    ~CustomConfigurationFilesTest() override { CustomConfigurationBase::SetPauseFunction(nullptr); }

    std::shared_ptr<ICustomConfiguration> Load(const ConfigurationFolder& folder)
    {
        // The last argument is the request to go without the signature. It is false here, so a
        // folder has to be written with Signed to load.
        return CreateConfiguration(folder.Wide(), {kOrvatineModuleName}, false);
    }

    rdplatform::ScopedManualClock clock;
    std::vector<std::chrono::milliseconds> pauses;
    rdtest::LogCapture log;
};

// A non-empty folder where a file should be: neither removing nor replacing it can succeed.
void BlockConfigurationFile(const ConfigurationFolder& folder, const std::string& name)
{
    // The child is what blocks: std::filesystem::remove takes an empty directory just as it takes
    // a file.
    std::filesystem::create_directories(folder.File(name) / "inside");
}

TEST_F(CustomConfigurationFilesTest, DeleteRemovesTheFilesAndKeepsTheFolder)
{
    ConfigurationFolder folder;
    folder.Signed(OrvatineDocument(1));
    const auto configuration = Load(folder);
    ASSERT_TRUE(configuration);
    EXPECT_TRUE(configuration->Delete());
    EXPECT_TRUE(pauses.empty());
    // is_empty throws for a path that does not exist, so this also shows that the folder itself
    // was kept.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
    // It still answers from what it read.
    EXPECT_EQ(configuration->GetInt(IntProperty::Revision), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CustomConfigurationBase::Delete: delete configuration acme ok"), 1);
}

TEST_F(CustomConfigurationFilesTest, DeleteTriesThreeTimesHalfASecondApart)
{
    ConfigurationFolder folder;
    folder.Signed(OrvatineDocument(1));
    const auto configuration = Load(folder);
    ASSERT_TRUE(configuration);
    // The block goes in after Load, so that loading sees a plain signed folder and Delete alone
    // meets the obstacle.
    BlockConfigurationFile(folder, "logo.png");
    const uint64_t start = clock.Now();
    EXPECT_FALSE(configuration->Delete());
    // A pause follows the last failed try as well: three tries make three pauses, and a Delete
    // that fails costs 3 * 500 = 1500 ms.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(500)));
    EXPECT_EQ(clock.Now() - start, 1500u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CustomConfigurationBase::Delete. Couldn't delete files."), 3);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CustomConfigurationBase::Delete: delete configuration acme failed"), 1);
    // The document went in the first try, the later tries found it gone.
    EXPECT_FALSE(folder.Has("Rondelmark.json"));
}

TEST_F(CustomConfigurationFilesTest, UpdateReplacesTheTargetsFilesAndRemovesWhatTheConfigurationLacks)
{
    ConfigurationFolder source, target;
    // The source has a disclaimer and no logo, the target has both. The update therefore has to
    // overwrite one file, remove another and bring revision 3 to 4.
    source.Write("disclaimer.txt", "terms").Signed(OrvatineDocument(4));
    target.Write("logo.png", "old logo").Write("disclaimer.txt", "old terms").Signed(OrvatineDocument(3));
    const auto configuration = Load(source);
    ASSERT_TRUE(configuration);
    EXPECT_TRUE(configuration->Update(target.Wide()));
    EXPECT_TRUE(pauses.empty());
    EXPECT_FALSE(target.Has("logo.png"));
    EXPECT_EQ(target.Read("disclaimer.txt"), "terms");
    // Loading the target checks the signature against the copied files, so a mixture of old and
    // new ones would not pass.
    const auto copied = Load(target);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->GetInt(IntProperty::Revision), 4);
    // Onto its own folder there is nothing to do.
    EXPECT_TRUE(configuration->Update(source.Wide()));
    // An update onto the same folder must not start by removing the target's files, as those are
    // the source's too.
    EXPECT_TRUE(Load(source));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CustomConfigurationBase::Update: copy configuration acme to " +
                                                       target.Path().string() + " ok"),
              1);
}

TEST_F(CustomConfigurationFilesTest, UpdateThatCannotWriteFailsAfterThreeTries)
{
    ConfigurationFolder source, target;
    source.Signed(OrvatineDocument(4));
    const auto configuration = Load(source);
    ASSERT_TRUE(configuration);
    // The signature file's place is taken by a directory with content, so the copy fails at this
    // file on each try.
    BlockConfigurationFile(target, "Rondelmark.sig");
    EXPECT_FALSE(configuration->Update(target.Wide()));
    EXPECT_EQ(pauses.size(), 3u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CustomConfigurationBase::Update. Couldn't replace files."), 3);
    // The target folder is not made. Without a pause of the test's own the pauses still pass on
    // the test's clock, not in real time.
    CustomConfigurationBase::SetPauseFunction(nullptr);
    // The first Update has already moved the clock by its own pauses, so the time is measured from
    // here. The recording function is gone by now, which is why the clock is checked and not the
    // list of pauses.
    const uint64_t start = clock.Now();
    EXPECT_FALSE(configuration->Update(target.Wide() + L"/missing"));
    EXPECT_EQ(clock.Now() - start, 1500u);
    EXPECT_FALSE(std::filesystem::exists(target.Path() / "missing"));
}

} // namespace
