// The scripted screen partner against the controlling side's remote desktop: its display
// parameters and frames arrive in the session's socket with their stream and sender, decode to
// the partner's own decode, and each frame's reply comes back to the partner and is counted; a
// change goes alone; the cache announcement is answered; the combined, cursor and key commands
// arrive as built.
#include "support/ScriptedScreenPartner.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/client/CRemoteDesktop.h"
#include "session/CPseudoSocket.h"
#include "screen/DisplayMode.h"
#include "screen/FrameChecksum.h"
#include "settings/UserSettingsKeys.h"
#include "support/ClientRemoteDesktop.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace scriptedscreenpartnertest {
namespace {

using rdhelper::BCommand;
using rdshared::CPseudoSocket;
using rdtest::ScreenPicture;
using rdtest::ScriptedScreenPartner;

// Runs both ends of one remote desktop session in a single process. The scripted partner sends
// commands over a paired link, the tests take them from the client session's socket, and the real
// remote desktop processes them and replies over the link. Nothing reaches the desktop until a
// test passes it on, so the raw commands can be checked first. The fixture installs process-wide
// singletons that both ends use, so they are set before either end is made and reset after both
// are gone.
constexpr uint32_t kClientSession = 6410, kPartnerSession = 6411;

class ScriptedScreenPartnerTest : public testing::Test {
protected:
    ScriptedScreenPartnerTest()
    {
        rdhelper::SetModuleType(1);
        rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
        rdshared::InterProcessSharedInstance.Set(link);
        link->Pair(kClientSession, kPartnerSession);
        partner = std::make_unique<ScriptedScreenPartner>(kClientSession, kPartnerSession);
        // The client works on the partner's socket and participant, so the partner has to exist
        // first.
        client = std::make_unique<rdtest::ClientRemoteDesktop>(partner->ClientSocket(), partner->Participant(),
                                                               ScriptedScreenPartner::kUpdateStream);
        desktop = client->desktop;
    }
    ~ScriptedScreenPartnerTest() override
    {
        // This pointer shares the desktop with the client, so it is dropped first. The explicit
        // resets matter because members are otherwise destroyed only after this body, when the
        // singletons are already gone.
        desktop.reset();
        client.reset();
        partner.reset();
        // The partner that gave access to the socket is gone by now, so it is looked up by session
        // ID and skipped if there is none.
        if (const auto socket = CPseudoSocket::Find(kClientSession))
            socket->Close(false);
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    // What reached the session's socket since the last call.
    std::vector<std::shared_ptr<BCommand>> Arrived()
    {
        // Takes commands off the socket until a receive yields nothing, so each is returned once.
        // A test that calls this must pass the commands to the desktop itself, as a later Run
        // would not find them.
        std::vector<std::shared_ptr<BCommand>> arrived;
        for (std::shared_ptr<BCommand> command;
             partner->ClientSocket()->Receive(command, false) == CPseudoSocket::Received;)
            arrived.push_back(command);
        return arrived;
    }
    // The session's side: every command that arrived to the remote desktop.
    void Run()
    {
        for (const auto& command : Arrived())
            desktop->ProcessCommand(command);
    }
    void ExpectShowsTheOwnDecode()
    {
        // Compares with the partner's decode of its own frame rather than with the drawn picture,
        // so detail lost in encoding does not matter. A failed ASSERT leaves only this helper,
        // which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        const auto bitmap = client->Bitmap();
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->GetWidth(), partner->OwnDecode().GetWidth());
        EXPECT_EQ(bitmap->GetHeight(), partner->OwnDecode().GetHeight());
        EXPECT_EQ(rdshared::FrameCrc32(*bitmap), partner->OwnDecodeCrc());
    }

    rdtest::LogCapture log;
    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    // Both ends stay empty until the constructor's body, because member initialisers would run
    // before the singletons are set.
    std::unique_ptr<ScriptedScreenPartner> partner;
    std::unique_ptr<rdtest::ClientRemoteDesktop> client;
    std::shared_ptr<rdgui::CRemoteDesktop> desktop;
};

TEST_F(ScriptedScreenPartnerTest, FramesOfThePictureDecodeToThePartnersOwnAndEachIsAnsweredOnce)
{
    ASSERT_TRUE(partner->SendDisplayParams());
    // Frame numbers start at 1, which leaves 0 to mean that nothing was sent.
    const uint32_t first = partner->SendFrame();
    ASSERT_EQ(first, 1u);
    // The next frame waits for the reply.
    EXPECT_EQ(partner->SendFrame(), 0u);
    const auto arrived = Arrived();
    // One command holds the display parameters and at least two more belong to the frame.
    ASSERT_GE(arrived.size(), 3u);
    for (const auto& command : arrived) {
        EXPECT_EQ(rdhelper::ParticipantIdentifier::FromBuffer(command->GetParam(BCommand::ParamParticipant)),
                  partner->Participant());
        EXPECT_EQ(command->GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
    }
    EXPECT_EQ(arrived.front()->GetType(), ScriptedScreenPartner::kTypeDisplayParams);
    for (std::size_t i = 1; i < arrived.size(); ++i)
        EXPECT_EQ(arrived[i]->GetParamU32(BCommand::ParamStreamId).value, ScriptedScreenPartner::kUpdateStream);
    // These commands are already off the socket, so they are handed over here instead of through
    // Run.
    for (const auto& command : arrived)
        desktop->ProcessCommand(command);

    ASSERT_TRUE(partner->WaitForFrameReply(first));
    ASSERT_NO_FATAL_FAILURE(ExpectShowsTheOwnDecode());
    // The first frame has no predecessor to differ from, so it carries one tile for every cell of
    // the grid.
    EXPECT_EQ(partner->LastTiles().size(), size_t(ScreenPicture::kColumns * ScreenPicture::kRows));
    const auto modes = desktop->GetAvailableDisplayModes();
    ASSERT_TRUE(modes);
    ASSERT_EQ(modes->size(), 3u);
    EXPECT_EQ(std::make_pair(modes->front().width, modes->front().height), std::make_pair(320u, 128u));
    EXPECT_EQ(std::make_pair(modes->back().width, modes->back().height), std::make_pair(1024u, 768u));
    EXPECT_EQ(desktop->GetUpdateStreamId(), int32_t(ScriptedScreenPartner::kUpdateStream));

    // Without a change nothing goes; the change goes alone and is answered too.
    EXPECT_EQ(partner->SendFrame(), 0u);
    partner->DrawChange();
    // The two calls that returned 0 used up no number, so this frame is 2 and not 4.
    const uint32_t second = partner->SendFrame();
    ASSERT_EQ(second, 2u);
    EXPECT_EQ(partner->LastTiles(), std::vector<unsigned short>{ScreenPicture::kChangedTile});
    Run();
    ASSERT_TRUE(partner->WaitForFrameReply(second));
    ASSERT_NO_FATAL_FAILURE(ExpectShowsTheOwnDecode());
    // The count is exact: one reply for each of the two frames, so a doubled reply would fail
    // here.
    EXPECT_EQ(partner->Count(ScriptedScreenPartner::kTypeUpdateReply), 2);
    EXPECT_EQ(partner->FirstType(), ScriptedScreenPartner::kTypeUpdateReply);
    // Both ends log the same line of the frame (the partner's own decode logs it here too).
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), partner->OwnDecodedFrameLine(second)), 2) << log.Text();

    // The cache announcement is answered with this side's version.
    ASSERT_TRUE(partner->SendCacheVersion());
    Run();
    EXPECT_TRUE(partner->WaitForCount(ScriptedScreenPartner::kTypeCacheControl, 1));
}

TEST_F(ScriptedScreenPartnerTest, CombinedCursorAndKeyCommandsArriveAsBuilt)
{
    // Unpacks one layer only: each entry of the parts parameter is itself a serialised command.
    const auto parts = [](const BCommand& combined) {
        return combined
            .GetParamVector(ScriptedScreenPartner::kParamCombinedParts,
                            [](const rdhelper::ByteArrayTuple& bytes) { return rdhelper::ByteArrayTupleToBCommand(bytes); })
            .value;
    };
    ASSERT_TRUE(partner->SendCombined({ScriptedScreenPartner::Key(0x41, true), ScriptedScreenPartner::KeyReset()}, 2));
    ASSERT_TRUE(partner->SendCursor(17, 23));
    ASSERT_TRUE(partner->SendEnd());
    const auto arrived = Arrived();
    ASSERT_EQ(arrived.size(), 3u);

    // Two wrappers, then the two keys.
    std::vector<BCommand> level = {*arrived[0]};
    // The depth of 2 adds two wrappers around the combined command that holds the keys, so three
    // layers come off: outer wrapper, inner wrapper, key list. What remains is the two keys.
    for (int depth = 0; depth < 3; ++depth) {
        ASSERT_EQ(level.size(), 1u);
        ASSERT_EQ(level[0].GetType(), ScriptedScreenPartner::kTypeCombined);
        level = parts(level[0]);
    }
    ASSERT_EQ(level.size(), 2u);
    EXPECT_EQ(level[0].GetType(), ScriptedScreenPartner::kTypeKey);
    EXPECT_EQ(level[0].GetParamU32(ScriptedScreenPartner::kParamKeyVirtual).value, 0x41u);
    // The length shows that the flag is present even for a key going down, and the value 0 then
    // says that it is not up.
    EXPECT_EQ(level[0].GetParamU8(ScriptedScreenPartner::kParamKeyUp).length, 1);
    EXPECT_EQ(level[0].GetParamU8(ScriptedScreenPartner::kParamKeyUp).value, 0);
    EXPECT_TRUE(level[1].HasParam(ScriptedScreenPartner::kParamKeyReset));

    const BCommand& cursor = *arrived[1];
    EXPECT_EQ(cursor.GetType(), ScriptedScreenPartner::kTypeCursor);
    EXPECT_EQ(cursor.GetParamInt32(ScriptedScreenPartner::kParamCursorX).value, 17);
    EXPECT_EQ(cursor.GetParamInt32(ScriptedScreenPartner::kParamCursorY).value, 23);
    EXPECT_EQ(cursor.GetParam(ScriptedScreenPartner::kParamCursorMaskHeader).length,
              ScriptedScreenPartner::kCursorMaskHeaderBytes);
    // One bit for each pixel gives side / 8 bytes a row, over twice as many rows as the side. A
    // side of 32 would give 4 * 2 * 32 = 256 bytes.
    EXPECT_EQ(cursor.GetParam(ScriptedScreenPartner::kParamCursorMaskBits).length,
              ScriptedScreenPartner::kCursorSide / 8 * 2 * ScriptedScreenPartner::kCursorSide);
    EXPECT_EQ(arrived[2]->GetType(), ScriptedScreenPartner::kTypeEnd);

    // A closed session takes nothing more.
    partner->ClientSocket()->Close(false);
    // The same call succeeded above, so the refusal comes from the close.
    EXPECT_FALSE(partner->SendEnd());
}

} // namespace
} // namespace scriptedscreenpartnertest
