// The own participant's account ID and picture follow the signed-in account: on the participant
// list's synchronisation, on sign-in and sign-out, and on a picture change of that account only.
#include "gui/remote/ParticipantAccountSync.h"

#include "core/CParticipant.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "settings/UserSettingsKeys.h"
#include "support/MeetingCommands.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace participantaccountsynctest {
namespace {

using rdgui::ParticipantAccountSync;
using rdhelper::ParticipantIdentifier;

constexpr uint32_t kSession = 51;
// Built from kSession, the same number the fixture puts into params->SessionID, so the own
// participant belongs to the session the manager serves.
constexpr ParticipantIdentifier kOwn(kSession, 10);
constexpr uint32_t kAccount = 7007;
const std::string kPicture = "https://pictures.example/7007";

// Fixture for a signed-in account and a participant list still being synchronised. Each test picks
// the order of sign-in, SynchronizationComplete() and the construction of the sync object, since
// that order decides whether the constructor or a later event brings the values.
class ParticipantAccountSyncTest : public testing::Test {
protected:
    ParticipantAccountSyncTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdgui::ListRootInstance.Set(root);
        root->SetLoggedInAccount(kAccount, 0, 0, L"Account");
        root->SetAccountPictureURL(kPicture);
        params->SessionID = kSession;
        params->ParticipantManager = manager;
        manager->SetConnectParams(params);
        manager->SetMyParticipantIdentifier(kOwn);
        // From here until a test calls SynchronizationComplete(), the list counts as incomplete;
        // the first test relies on that gap.
        manager->MarkFullSynchronisationStarted();
        // The own participant goes in without account ID or picture, so Own() starts as {0, ""}
        // and whatever it returns later was written afterwards.
        EXPECT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(kOwn, 0, L"Own")), 2u);
    }
    ~ParticipantAccountSyncTest() override
    {
        // Both instances outlive the fixture and would otherwise keep this test's objects.
        rdgui::ListRootInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    void SignIn(bool signedIn)
    {
        // The sync object is never called directly: it learns of sign-in and sign-out through this
        // setting alone.
        settings->SetValue(rdshared::UserSettingsKeys::BuddyLoginState, signedIn, true, rdhelper::ChangedByLogic);
    }
    // The own participant's account ID (0 when unknown) and picture address.
    std::pair<uint32_t, std::string> Own() const
    {
        // Dereferences the manager, so it must not be called once a test has reset that pointer.
        const rdhelper::CParticipant own = manager->GetMyParticipant();
        return {own.GetAccountId().value_or(0), own.GetPictureBaseUrl()};
    }
    static void PictureChanged(std::optional<uint32_t> account)
    {
        // The event carries at most an account ID, never the address; a test puts the new address
        // into the root first. With nullopt the property is left out altogether.
        auto properties = std::make_shared<rdshared::CEventProperties>();
        if (account)
            properties->SetUInt(ParticipantAccountSync::PropertyAccountId, *account);
        rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_ACCOUNT_PICTURE_CHANGED, properties);
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdgui::CBListRoot> root = std::make_shared<rdgui::CBListRoot>();
    std::shared_ptr<rdshared::CConnectParam> params = std::make_shared<rdshared::CConnectParam>();
    std::shared_ptr<rdshared::CParticipantManager> manager = std::make_shared<rdshared::CParticipantManager>();
};

TEST_F(ParticipantAccountSyncTest, NothingIsWrittenBeforeTheListIsSynchronisedThenItsEventBringsTheValues)
{
    SignIn(true);
    ParticipantAccountSync sync(manager);
    EXPECT_EQ(Own(), std::make_pair(0u, std::string()));
    manager->SynchronizationComplete();
    EXPECT_EQ(Own(), std::make_pair(kAccount, kPicture));
}

TEST_F(ParticipantAccountSyncTest, SigningOutClearsTheAccountAndSigningInSetsItAgain)
{
    SignIn(true);
    manager->SynchronizationComplete();
    // The list is already synchronised and no further event follows, so the constructor itself has
    // to write the values.
    ParticipantAccountSync sync(manager);
    EXPECT_EQ(Own(), std::make_pair(kAccount, kPicture));
    // The root still holds account 7007 here; the values are cleared because of the login state
    // alone.
    SignIn(false);
    EXPECT_EQ(Own(), std::make_pair(0u, std::string()));
    SignIn(true);
    EXPECT_EQ(Own(), std::make_pair(kAccount, kPicture));
}

TEST_F(ParticipantAccountSyncTest, OnlyThePictureOfTheSignedInAccountIsFollowed)
{
    SignIn(true);
    manager->SynchronizationComplete();
    ParticipantAccountSync sync(manager);
    const std::string newPicture = "https://pictures.example/7007-new";
    root->SetAccountPictureURL(newPicture);
    // 7008 is a foreign account and the next event names none. The root already holds the new
    // address, so following either event would show up in Own().
    PictureChanged(kAccount + 1);
    PictureChanged(std::nullopt);
    EXPECT_EQ(Own().second, kPicture);
    PictureChanged(kAccount);
    EXPECT_EQ(Own().second, newPicture);
}

TEST_F(ParticipantAccountSyncTest, AnotherSessionsSynchronisationChangesNothingCurrentAndADestroyedSyncListensNoMore)
{
    SignIn(true);
    manager->SynchronizationComplete();
    auto sync = std::make_unique<ParticipantAccountSync>(manager);
    auto properties = std::make_shared<rdshared::CEventProperties>();
    // Session 52, while the fixture's manager serves 51.
    properties->SetInt(rdshared::EventParam::SessionID, static_cast<int32_t>(kSession + 1));
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED,
                                                   properties);
    EXPECT_EQ(Own(), std::make_pair(kAccount, kPicture));

    sync.reset();
    // A sync object still listening would clear the values to {0, ""} here, so their survival
    // shows that it has stopped.
    SignIn(false);
    PictureChanged(kAccount);
    EXPECT_EQ(Own(), std::make_pair(kAccount, kPicture));
}

TEST_F(ParticipantAccountSyncTest, AGoneParticipantManagerOrContactsListIsHarmless)
{
    SignIn(true);
    manager->SynchronizationComplete();
    rdgui::ListRootInstance.Reset();
    ParticipantAccountSync sync(manager);
    EXPECT_EQ(Own(), std::make_pair(0u, std::string()));
    // With the root back, the manager is the only thing absent for the events below.
    rdgui::ListRootInstance.Set(root);
    // The fixture refers to the manager here and in params, so both are dropped.
    manager.reset();
    params->ParticipantManager.reset();
    // No expectation follows, as Own() needs the manager; the test passes if both notifications
    // are handled without a crash.
    SignIn(false);
    PictureChanged(kAccount);
}

} // namespace
} // namespace participantaccountsynctest
