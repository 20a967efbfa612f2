// The contacts list's pictures: a contact shows its account picture once the cache has it (grayed
// while offline) and the state picture until then; a change of the picture that the cache
// announces from any thread redraws that contact's row.
#include "ui/qt/account/AccountPictureInterface.h"
#include "ui/qt/account/ContactsListModel.h"

#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/shell/GuiSingletons.h"
#include "settings/UserSettingsKeys.h"
#include "support/BuddyListFixture.h"
#include "support/Eventually.h"
#include "ui/qt/account/FakeAccountPictureSource.h"
#include "support/FakeInterProcess.h"
#include "support/TestUserSettings.h"
#include "ui/qt/kit/EventNotificationNames.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <map>
#include <thread>
#include <tuple>

namespace contactslistpicturetest {
namespace {

using rdgui::ContactsListModel;
using Receive = rdgui::CBuddyClientReceive;

constexpr uint32_t kOwnAccount = 5000;
constexpr uint32_t kAnnaAccount = 77;

class ContactsListPictureTest : public testing::Test {
protected:
    ContactsListPictureTest()
    {
        rdtest::EnsureApplication();
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::ListRootInstance.Set(root);
        root->SetLoggedInAccount(kOwnAccount, 0, 0, L"owner");
        rdtest::BuddyListWriter list;
        rdgui::tGroupRecord friends;
        friends.groupId = 1;
        friends.name = L"Friends";
        rdgui::tBuddyRecord anna, office;
        anna.BuddyId = 10;
        anna.GroupId = 1;
        anna.AccountId = kAnnaAccount;
        anna.BuddyAlias = L"Anna";
        anna.PictureURL = "https://pictures.example.test/77";
        office.BuddyId = 11;
        office.GroupId = 1;
        office.HalvornId = 300000001;
        office.BuddyAlias = L"Office PC";
        list.Group(friends).Buddy(anna).Buddy(office);
        Receive::ProcessCommand(rdtest::BuddyListWriter::ListCommand(8, kOwnAccount, list.Data()));
    }
    ~ContactsListPictureTest() override
    {
        Receive::ResetPendingChanges();
        rdgui::ListRootInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    QImage Decoration(const ContactsListModel& model, int row) const
    {
        return model.index(row, 0, model.index(0, 0)).data(Qt::DecorationRole).value<QPixmap>().toImage();
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<rdgui::CBListRoot> root = std::make_shared<rdgui::CBListRoot>();
    std::shared_ptr<rdtest::FakeAccountPictureSource> source = std::make_shared<rdtest::FakeAccountPictureSource>();
    rdgui::AccountPictureInterface bridge{source};
};

TEST_F(ContactsListPictureTest, AContactShowsItsPictureOnceTheCacheAnnouncesIt)
{
    // The cache answers in the screen's pixels.
    source->scale = 2;
    ContactsListModel model(nullptr, &bridge);
    ASSERT_EQ(model.rowCount(model.index(0, 0)), 2);
    const QImage offline = ContactsListModel::Picture(ContactsListModel::Kind::Contact, false).toImage();
    EXPECT_EQ(Decoration(model, 0), offline);
    // Offline the cache is asked for the grayed form; a computer has no account to ask for.
    ASSERT_EQ(source->asked.size(), 1u);
    EXPECT_EQ(source->asked[0], std::make_tuple(kAnnaAccount, std::string("https://pictures.example.test/77"), 16u, 6u));
    EXPECT_EQ(Decoration(model, 1), ContactsListModel::Picture(ContactsListModel::Kind::Computer, false).toImage());
    // Drawn once, then kept until a change.
    Decoration(model, 0);
    EXPECT_EQ(source->asked.size(), 1u);

    source->pictures[kAnnaAccount] = Qt::magenta;
    std::vector<QModelIndex> changed;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&changed](const QModelIndex& first, const QModelIndex&) { changed.push_back(first); });
    std::thread([] {
        rdgui::NamedNotificationCenter::defaultCenter().postNotification(
            QString::fromLatin1(rdgui::kRDEventAccountPictureChangedNotification),
            {{QString::fromLatin1(rdgui::kUserInfoAccountID), kAnnaAccount}});
    }).join();
    ASSERT_TRUE(rdtest::Eventually([&] {
        QApplication::processEvents();
        return !changed.empty();
    }));
    EXPECT_EQ(changed.front(), model.index(0, 0, model.index(0, 0)));
    const QImage shown = Decoration(model, 0);
    EXPECT_EQ(shown.size(), QSize(16, 16));
    EXPECT_EQ(shown.pixelColor(8, 8), QColor(Qt::magenta));
    EXPECT_EQ(source->asked.size(), 2u);

    // Another account's change redraws nothing here.
    changed.clear();
    rdgui::NamedNotificationCenter::defaultCenter().postNotification(
        QString::fromLatin1(rdgui::kRDEventAccountPictureChangedNotification),
        {{QString::fromLatin1(rdgui::kUserInfoAccountID), 901u}});
    QApplication::processEvents();
    EXPECT_TRUE(changed.empty());
}

} // namespace
} // namespace contactslistpicturetest
