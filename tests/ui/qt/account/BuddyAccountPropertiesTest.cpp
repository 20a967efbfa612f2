// The account settings page's values: what init, a reload signed out and signed in give, the
// headers, copying and equality, the option bits written back as they were read, and that a push
// sends nothing in this edition.
#include "ui/qt/TestApplication.h"
#include "gui/buddy/AccountOptions.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeAccountBackend.h"
#include "support/FakeInterProcess.h"
#include "ui/account/AccountAppDelegate.h"
#include "ui/account/AccountWrapper.h"
#include "ui/qt/remote/ClientViewControllerToolbarMenuProperties.h"
#include "support/TestUserSettings.h"
#include "ui/qt/account/AccountPictureInterface.h"
#include "ui/qt/account/AccountWindows.h"
#include "ui/qt/account/FakeAccountPictureSource.h"
#include "ui/qt/account/BuddyAccountProperties.h"
#include "ui/qt/account/QtAccountPropertiesDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace buddyaccountpropertiestest {
namespace {

using rdgui::BuddyAccountProperties;

// Fixes the order in which the expected lists below are written: the fifth value is the console
// log, the sixth the comment after a session and the seventh the alert section.
std::vector<bool> Switches(const BuddyAccountProperties& p)
{
    return {p.onlyPartnersCanSeeMe(), p.offlinePartnersInOwnGroup(), p.notifyOnPartnerSignIn(),
            p.notifyOnMessage(),      p.logSessionToConsole(),       p.commentAfterSession(),
            p.infoViewHideAlertSection()};
}

// Tests the properties object by itself, through the delegate that holds a long-lived instance, in
// the window and as the toolbar follows it. Values flow from the list root's account record into
// the properties on a reload. They go back into a record only through writeToAccountRecord, so the
// tests can compare both sides.
class BuddyAccountPropertiesTest : public testing::Test {
protected:
    BuddyAccountPropertiesTest()
    {
        rdtest::QtTestApplication::Ensure();
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::ListRootInstance.Set(root);
        // The window's picture comes from a cache of the test's own, which sends nothing.
        rdgui::AccountPictureInterface::sharedInstance().setSource(std::make_shared<rdtest::FakeAccountPictureSource>());
    }
    // Takes the three process-wide instances out again while the fixture's own objects are still
    // alive.
    ~BuddyAccountPropertiesTest() override
    {
        rdgui::ListRootInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    // Puts the signed-in state, the account and its record in place as a reload will find them.
    // Without company arguments the account belongs to no company. The black list is given
    // unsorted on purpose, so that a test can tell the root's order from the order given here.
    // Calling it again in one test replaces the values, which several tests use to go through
    // variants.
    void SignIn(uint32_t mask, const std::wstring& displayName, const std::wstring& companyName = L"",
                uint32_t companyId = 0)
    {
        settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, true, false, rdhelper::ChangedByLogic);
        root->SetLoggedInAccount(4711, 0, 0, L"account name");
        root->SetAccountPassword(L"account secret");
        rdbuddytypes::tAccountProperties record = root->GetAccountData();
        record.accountId = 4711;
        record.displayName = displayName;
        record.eMailAccount = L"one@example.test";
        record.companyName = companyName;
        record.companyId = companyId;
        record.companyRights = 256;
        record.accountPictureUrl = "https://pictures.example.test/4711";
        record.blackList = {L"zed", L"amy"};
        record.accountOptions->Set(mask, false);
        root->SetAccountData(record);
    }
    // Reads the option bits from the root's record and not from a properties object, so it shows
    // whether a change got as far as the root.
    uint32_t Mask() { return root->GetAccountData().accountOptions->GetFlags(false); }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<rdgui::CBListRoot> root = std::make_shared<rdgui::CBListRoot>();
};

TEST_F(BuddyAccountPropertiesTest, AfterInitTheHeaderIsTheAccountSettingsTitleAndEverythingElseEmptyOrOff)
{
    const BuddyAccountProperties properties;
    EXPECT_EQ(properties.sectionHeader(), QStringLiteral("Account settings"));
    EXPECT_TRUE(properties.blackList().isEmpty());
    // After construction the switches are plainly off. That differs from a reload of mask 0, which
    // turns on the switches that stand for clear bits.
    EXPECT_EQ(Switches(properties), std::vector<bool>(7, false));
    EXPECT_FALSE(properties.isLoggedIn() || properties.isInCompany() || properties.canModify());
    EXPECT_TRUE(properties.password().privatePassword().empty());
}

TEST_F(BuddyAccountPropertiesTest, SignedOutAReloadTakesOnlyTheStateTheCompanyAndTheRight)
{
    // A company account with rights of 1 lacks the bit 256, so the reload must report the company
    // and still refuse changes.
    rdbuddytypes::tAccountProperties record = root->GetAccountData();
    record.companyId = 9;
    record.companyRights = 1;
    root->SetAccountData(record);
    BuddyAccountProperties properties;
    // Two marks set before the reload: the name must survive it, while the signed-in flag must be
    // overwritten from the settings.
    properties.setDisplayName(QStringLiteral("kept"));
    properties.setLoggedIn(true);
    properties.reloadProperties();
    EXPECT_FALSE(properties.isLoggedIn());
    EXPECT_TRUE(properties.isInCompany());
    EXPECT_FALSE(properties.canModify()) << "a company account without right 256";
    EXPECT_EQ(properties.displayName(), QStringLiteral("kept"));
    EXPECT_EQ(properties.accountId(), 0u);

    // Without a list root nothing changes at all.
    rdgui::ListRootInstance.Reset();
    // The fixture's root still holds company 9 but can no longer be reached through the instance.
    // Had the reload found it, the flag would turn true again.
    properties.setInCompany(false);
    properties.reloadProperties();
    EXPECT_FALSE(properties.isInCompany());
}

TEST_F(BuddyAccountPropertiesTest, SignedInAReloadTakesTheRecordAndReadsTheOptionBits)
{
    // 0x21 is 0x01 and 0x20 together.
    SignIn(0x21, L"Ann");
    BuddyAccountProperties properties;
    properties.reloadProperties();
    EXPECT_TRUE(properties.isLoggedIn());
    EXPECT_TRUE(properties.canModify());
    EXPECT_EQ(properties.accountId(), 4711u);
    EXPECT_EQ(properties.displayName(), QStringLiteral("Ann"));
    EXPECT_EQ(properties.eMailAccount(), QStringLiteral("one@example.test"));
    EXPECT_EQ(properties.accountPictureUrl(), QStringLiteral("https://pictures.example.test/4711"));
    // In the record's order (the root keeps its black list sorted).
    ASSERT_EQ(root->GetAccountData().blackList, (std::vector<std::wstring>{L"amy", L"zed"}));
    EXPECT_EQ(properties.blackList(), (QStringList{QStringLiteral("amy"), QStringLiteral("zed")}));
    EXPECT_EQ(properties.password().privatePassword(), L"account secret");
    // One asterisk for each character: "account secret" has 14, the space included.
    EXPECT_EQ(properties.password().displayPassword(), L"**************");
    EXPECT_EQ(properties.oldPassword(), QStringLiteral("account secret"));
    // 0x01 and 0x20 set; the four switches of clear bits and the alert section on.
    EXPECT_EQ(Switches(properties), (std::vector<bool>{true, true, true, true, true, true, true}));

    // The opposite pattern, 0xCE: bits 0x01 and 0x20 are clear and the five others are set, so a
    // switch read with the wrong sense would show up as on.
    SignIn(0x02 | 0x04 | 0x08 | 0x40 | 0x80, L"Ann");
    properties.reloadProperties();
    EXPECT_EQ(Switches(properties), std::vector<bool>(7, false));
}

TEST_F(BuddyAccountPropertiesTest, TheHeaderNamesTheAccountAndItsCompany)
{
    BuddyAccountProperties properties;
    // The company's name appears in brackets in the header when the account has a company, here
    // number 3.
    SignIn(0, L"Ann", L"Acme", 3);
    properties.reloadProperties();
    EXPECT_EQ(properties.sectionHeader(), QStringLiteral("Settings for Ann (Acme)"));
    EXPECT_TRUE(properties.isInCompany());

    // The server's names are put in as they are, never read as places for the other one.
    SignIn(0, L"Ann %2%", L"Acme %1%", 3);
    properties.reloadProperties();
    EXPECT_EQ(properties.sectionHeader(), QStringLiteral("Settings for Ann %2% (Acme %1%)"));

    SignIn(0, L"Ann");
    properties.reloadProperties();
    EXPECT_EQ(properties.sectionHeader(), QStringLiteral("Settings for Ann"));

    // Without a display name the account's name stands in.
    SignIn(0, L"");
    properties.reloadProperties();
    EXPECT_EQ(properties.sectionHeader(), QStringLiteral("Settings for account name"));
}

TEST_F(BuddyAccountPropertiesTest, ACopyIsEqualAndOnlyTheComparedValuesMakeADifference)
{
    SignIn(0x21, L"Ann", L"Acme", 3);
    BuddyAccountProperties properties;
    properties.reloadProperties();
    const auto copied = properties.copy();
    EXPECT_TRUE(copied->isEqualToBuddyAccountProperties(properties));
    EXPECT_EQ(copied->companyName(), QStringLiteral("Acme")) << "copied though not compared";

    // The id, the old password and the company name take no part in the comparison, so changing
    // the three of them together still leaves the copies equal.
    copied->setAccountId(1);
    copied->setOldPassword(QStringLiteral("other"));
    copied->setCompanyName(QStringLiteral("Other"));
    EXPECT_TRUE(copied->isEqualToBuddyAccountProperties(properties));

    copied->setPassword(rdgui::PasswordObfuscator::passwordObfuscatorWithPrivatePassword(L"new secret"));
    EXPECT_FALSE(copied->isEqualToBuddyAccountProperties(properties));
    // The password is put back before the black list is changed, and the black list before the
    // switch, so each difference is tested alone.
    copied->setPassword(properties.password());
    copied->setBlackList({});
    EXPECT_FALSE(copied->isEqualToBuddyAccountProperties(properties));
    copied->setBlackList(properties.blackList());
    int changes = 0;
    QObject::connect(copied.get(), &BuddyAccountProperties::logSessionToConsoleChanged, [&] { ++changes; });
    // The first call turns the switch from on to off and is announced. The second finds it off
    // already and must stay silent, which leaves the count at 1.
    copied->setLogSessionToConsole(false);
    copied->setLogSessionToConsole(false);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(copied->isEqualToBuddyAccountProperties(properties));
}

// Reads a mask into the properties and writes it back into a record. Since some switches stand for
// clear bits, reading and writing must turn the sense round in the same way, or an unchanged page
// would alter the account's options.
TEST_F(BuddyAccountPropertiesTest, AReloadWrittenBackUnchangedKeepsTheMaskAndEachSwitchWritesItsBit)
{
    // 0x5A is 0x40, 0x10, 0x08 and 0x02. It brings in 0x10, which belongs to none of the patterns
    // tested above and must come through the round trip as well.
    for (const uint32_t mask : {0x00u, 0x21u, 0x80u, 0xEFu, 0x5Au}) {
        SignIn(mask, L"Ann");
        BuddyAccountProperties properties;
        properties.reloadProperties();
        rdbuddytypes::tAccountProperties record = root->GetAccountData();
        properties.writeToAccountRecord(record);
        EXPECT_EQ(record.accountOptions->GetFlags(false), mask) << std::hex << mask;
    }
    // With mask 0 the alert section and the comment are on and the console log is off. Turning the
    // first two off sets 0x80 and 0x40, and turning the log on sets 0x20, which gives 0xE0.
    SignIn(0x00, L"Ann");
    BuddyAccountProperties properties;
    properties.reloadProperties();
    properties.setInfoViewHideAlertSection(false);
    properties.setCommentAfterSession(false);
    properties.setLogSessionToConsole(true);
    properties.setBlackList({QStringLiteral("bob")});
    rdbuddytypes::tAccountProperties record = root->GetAccountData();
    properties.writeToAccountRecord(record);
    EXPECT_EQ(record.accountOptions->GetFlags(false), 0x80u | 0x40u | 0x20u);
    // The written list replaces the record's amy and zed; it is not added to them.
    EXPECT_EQ(record.blackList, (std::vector<std::wstring>{L"bob"}));
}

// A push changes the delegate's instance alone. The link's list of sent commands stays empty, and
// the root's record keeps its name and its mask.
TEST_F(BuddyAccountPropertiesTest, APushThroughTheDelegateAppliesTheValuesAndSendsNothing)
{
    SignIn(0x21, L"Ann");
    // This instance belongs to the delegate and outlives the test, unlike the objects the other
    // tests build for themselves.
    BuddyAccountProperties& instance = rdgui::accountPropertiesAppDelegate().buddyAccountProperties();
    instance.reloadProperties();
    // The edits go into a copy, so the instance keeps its old values until the push.
    const auto edited = instance.copy();
    edited->setDisplayName(QStringLiteral("Changed"));
    edited->setLogSessionToConsole(false);
    edited->setPassword(rdgui::PasswordObfuscator::passwordObfuscatorWithPrivatePassword(L"new secret"));
    rdgui::accountPropertiesAppDelegate().pushBuddyAccountProperties(*edited);

    // The read-only accessor gives the same object, so its readers see a pushed value without a
    // copy step.
    EXPECT_EQ(&rdgui::accountPropertiesAppDelegate().buddyAccountReadOnlyProperties(), &instance);
    EXPECT_EQ(instance.displayName(), QStringLiteral("Changed"));
    EXPECT_FALSE(instance.logSessionToConsole());
    EXPECT_TRUE(link->sent.empty());
    EXPECT_EQ(root->GetAccountData().displayName, L"Ann");
    EXPECT_EQ(Mask(), 0x21u);
    // Applies the values of a fresh object, so that the next test to use the shared instance
    // doesn't start with this one's.
    instance.applyValuesFromBuddyAccountProperties(BuddyAccountProperties());
}

// Finds the window by its title among the visible top-level widgets, as the call that shows it
// returns nothing to the test. Windows already closed are hidden and so passed over. The result is
// null when no such window is visible or when it is of another class, so callers assert on it.
rdgui::QtAccountPropertiesDialog* OpenPropertiesWindow()
{
    rdgui::ShowAccountPropertiesDialog(nullptr);
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle() == QString::fromLatin1(rdgui::QtAccountPropertiesDialog::kTitle))
            return dynamic_cast<rdgui::QtAccountPropertiesDialog*>(widget);
    return nullptr;
}

TEST_F(BuddyAccountPropertiesTest, TheWindowShowsTheReloadedValuesAndOKAppliesTheEditedOnes)
{
    SignIn(0x21, L"Ann");
    BuddyAccountProperties& instance = rdgui::accountPropertiesAppDelegate().buddyAccountProperties();
    rdgui::QtAccountPropertiesDialog* window = OpenPropertiesWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->header()->text(), QStringLiteral("Settings for Ann"));
    EXPECT_EQ(window->displayNameField()->text(), QStringLiteral("Ann"));
    EXPECT_EQ(window->eMailField()->text(), QStringLiteral("one@example.test"));
    EXPECT_EQ(window->passwordField()->text(), QString()) << "neither the password nor its length";
    EXPECT_EQ(window->blackListField()->toPlainText(), QStringLiteral("amy\nzed"));
    // The switch is looked up by its property's name and comes back as a pointer, which is checked
    // before it is used.
    ASSERT_TRUE(window->optionSwitch("logSessionToConsole"));
    EXPECT_TRUE(window->optionSwitch("logSessionToConsole")->isChecked());
    EXPECT_TRUE(window->displayNameField()->isEnabled());

    window->displayNameField()->setText(QStringLiteral(" Anna "));
    window->optionSwitch("logSessionToConsole")->setChecked(false);
    // An empty line is dropped and the blanks around a name are cut: "amy", "", " bob " and the
    // empty rest become amy and bob. The display name " Anna " is trimmed likewise.
    window->blackListField()->setPlainText(QStringLiteral("amy\n\n bob \n"));
    window->accept();
    EXPECT_EQ(instance.displayName(), QStringLiteral("Anna"));
    EXPECT_FALSE(instance.logSessionToConsole());
    EXPECT_EQ(instance.blackList(), (QStringList{QStringLiteral("amy"), QStringLiteral("bob")}));
    EXPECT_EQ(instance.password().privatePassword(), L"account secret") << "an untouched field keeps it";
    EXPECT_TRUE(link->sent.empty()) << "this edition pushes nothing";

    // Cancel leaves the values alone; signed out the window only shows them.
    window = OpenPropertiesWindow();
    ASSERT_TRUE(window);
    // The accepted "Anna" reached only the instance and not the root, so reloading at opening
    // brings back "Ann".
    EXPECT_EQ(window->displayNameField()->text(), QStringLiteral("Ann")) << "reloaded at opening";
    window->displayNameField()->setText(QStringLiteral("Other"));
    window->reject();
    // It is "Ann" and not "Anna" because opening the window had already reloaded the instance;
    // rejecting then leaves out "Other".
    EXPECT_EQ(instance.displayName(), QStringLiteral("Ann"));
    settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, false, false, rdhelper::ChangedByLogic);
    window = OpenPropertiesWindow();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->displayNameField()->isEnabled());
    EXPECT_FALSE(window->optionSwitch("notifyOnMessage")->isEnabled());
    // The earlier windows were closed by accept and reject. This one is still open and would
    // otherwise stay visible to a later search by title.
    delete window;
    instance.applyValuesFromBuddyAccountProperties(BuddyAccountProperties());
}

// The toolbar's value depends on two sources, the switch and the account's state. A change of
// either must be announced once, from the event queue.
TEST_F(BuddyAccountPropertiesTest, TheToolbarHearsOfTheConsoleSwitchAndTheSignInOnTheMainQueue)
{
    const auto account = std::make_shared<rdtest::FakeAccountBackend>();
    // The test keeps its own pointer to the fake account, so that it can change the state behind
    // the wrapper later on.
    rdgui::accountAppDelegate().setAccount(std::make_shared<rdgui::AccountWrapper>(account));
    BuddyAccountProperties& instance = rdgui::accountPropertiesAppDelegate().buddyAccountProperties();
    {
        rdgui::ClientViewControllerToolbarMenuProperties toolbar;
        int announced = 0;
        QObject::connect(&toolbar, &rdgui::ClientViewControllerToolbarMenuProperties::commentHiddenChanged,
                         [&] { ++announced; });
        // This counts as a change only if the switch was off before, which is why tests that use
        // the shared instance leave it at its defaults.
        instance.setLogSessionToConsole(true);
        EXPECT_EQ(announced, 0) << "announced later, not inside the change";
        QApplication::processEvents();
        EXPECT_EQ(announced, 1);
        // The switch is on, but the value also needs a signed-in account, so the announcement
        // alone doesn't make it true.
        EXPECT_FALSE(toolbar.accountLogsSessionsToConsole()) << "not signed in";

        account->SetState(rdguibackend::Account::LoggedIn);
        QApplication::processEvents();
        EXPECT_EQ(announced, 2);
        EXPECT_TRUE(toolbar.accountLogsSessionsToConsole());
    }
    // Gone, it hears nothing.
    account->SetState(rdguibackend::Account::LoggedOut);
    // Changes both sources once more with the toolbar destroyed, then runs the queue so that a
    // call left over for it would come out here. It also leaves the shared switch off again.
    instance.setLogSessionToConsole(false);
    QApplication::processEvents();
    rdgui::accountAppDelegate().releaseAccount();
}

} // namespace
} // namespace buddyaccountpropertiestest
