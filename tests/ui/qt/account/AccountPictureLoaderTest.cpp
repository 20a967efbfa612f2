// Account pictures for views: the bridge's lookups and the flags it asks the cache with, the
// container's border and placeholder rules, and the loader that hands containers to its view and
// loads again when the account's picture changes.
#include "ui/qt/account/AccountPictureImages.h"
#include "ui/qt/account/AccountPictureInterface.h"
#include "ui/qt/account/AccountPictureLoader.h"
#include "ui/qt/account/AccountPictureLoaderContainer.h"

#include "gui/buddy/BListComputer.h"
#include "gui/buddy/BListContact.h"
#include "ui/qt/kit/EventNotificationNames.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/TestApplication.h"

#include "support/Eventually.h"
#include "ui/qt/account/FakeAccountPictureSource.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include <map>
#include <thread>
#include <tuple>

namespace accountpictureloadertest {
namespace {

using rdgui::AccountPictureLoader;
using rdgui::AccountPictureLoaderContainer;

QImage Plain(int side, QColor color)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

class Delegate : public rdgui::AccountPictureLoaderDelegate {
public:
    void didLoadAccountPictureWithContainer(const AccountPictureLoaderContainer& container) override
    {
        received.push_back(container);
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
    }
    std::vector<AccountPictureLoaderContainer> received;
    bool onMainThread = true;
};

void PostChange(uint32_t accountId)
{
    rdgui::NamedNotificationCenter::defaultCenter().postNotification(
        QString::fromLatin1(rdgui::kRDEventAccountPictureChangedNotification),
        {{QString::fromLatin1(rdgui::kUserInfoAccountID), accountId}});
}

class AccountPictureLoaderTest : public testing::Test {
protected:
    AccountPictureLoaderTest() { rdtest::EnsureApplication(); }

    std::shared_ptr<rdtest::FakeAccountPictureSource> source = std::make_shared<rdtest::FakeAccountPictureSource>();
    rdgui::AccountPictureInterface bridge{source};
    Delegate delegate;
    AccountPictureLoader loader{&delegate, &bridge};
};

TEST_F(AccountPictureLoaderTest, LookupsAskTheCacheWithTheScreenFlagAndTheRequestedForms)
{
    source->pictures[5] = Qt::red;
    EXPECT_TRUE(bridge.accountPicture(0, std::string("http://p/0"), false, false, 64).isNull());
    EXPECT_EQ(bridge.accountPicture(5, QStringLiteral("http://p/5"), 64).size(), QSize(64, 64));
    bridge.accountPicture(5, std::string("http://p/5"), true, true, 16);
    bridge.accountPicture(5, std::string("http://p/5"), true, false, 16);
    const std::vector<rdtest::FakeAccountPictureSource::Question> expected = {
        {5, "http://p/5", 64, 2}, {5, "http://p/5", 16, 7}, {5, "http://p/5", 16, 6}};
    EXPECT_EQ(source->asked, expected);
}

TEST_F(AccountPictureLoaderTest, OnlyAContactItemHasAPicture)
{
    rdgui::tBuddyRecord record;
    record.BuddyId = 3;
    record.AccountId = 77;
    record.PictureURL = "http://p/77";
    const auto contact = std::make_shared<rdgui::BListContact>(record);
    source->pictures[77] = Qt::blue;
    uint32_t accountId = 0;
    EXPECT_EQ(bridge.accountPictureForBuddyItem(contact, 64, &accountId).pixelColor(10, 10), QColor(Qt::blue));
    EXPECT_EQ(accountId, 77u);

    record.AccountId = 0;
    const auto computer = std::make_shared<rdgui::BListComputer>(record);
    accountId = 1;
    EXPECT_TRUE(bridge.accountPictureForBuddyItem(computer, 64, &accountId).isNull());
    EXPECT_TRUE(bridge.accountPictureForBuddyItem(nullptr, 64, &accountId).isNull());
    EXPECT_EQ(accountId, 1u);
}

TEST(AccountPictureLoaderContainerTest, FlagsChangeTheImageOnlyWhenSet)
{
    rdtest::EnsureApplication();
    const QImage bordered = rdgui::ImageByAddingAccountPictureBorder(Plain(64, Qt::red), 64);
    ASSERT_NE(bordered, Plain(64, Qt::red));

    AccountPictureLoaderContainer empty(QImage(), 64, true);
    EXPECT_TRUE(empty.image().isNull());
    // A later image gets its border only from the next setting of the flag.
    empty.setImage(Plain(64, Qt::red));
    EXPECT_EQ(empty.image(), Plain(64, Qt::red));
    empty.setBordered(true);
    EXPECT_EQ(empty.image(), bordered);
    // Each setting draws it again; clearing takes nothing away.
    empty.setBordered(true);
    EXPECT_EQ(empty.image(), rdgui::ImageByAddingAccountPictureBorder(bordered, 64));
    empty.setBordered(false);
    EXPECT_EQ(empty.image(), rdgui::ImageByAddingAccountPictureBorder(bordered, 64));

    AccountPictureLoaderContainer placeholder(Plain(64, Qt::red), 64, true);
    placeholder.setPlaceholder(true);
    EXPECT_EQ(placeholder.image(), rdgui::BorderedAccountPicturePlaceholder(64));
    placeholder.setPlaceholder(false);
    EXPECT_EQ(placeholder.image(), rdgui::BorderedAccountPicturePlaceholder(64));
    AccountPictureLoaderContainer plain(Plain(64, Qt::red), 64);
    plain.setPlaceholder(true);
    EXPECT_EQ(plain.image(), rdgui::AccountPicturePlaceholder(64));
    EXPECT_NE(plain.image(), placeholder.image());
}

TEST_F(AccountPictureLoaderTest, AMissingPictureIsHandedOverAsThePlaceholder)
{
    loader.loadAccountPictureForAccountId(0, QString(), 64, false);
    loader.loadAccountPictureForAccountId(0, QString(), 32, false);
    ASSERT_EQ(delegate.received.size(), 2u);
    EXPECT_TRUE(delegate.received[0].isPlaceholder());
    EXPECT_EQ(delegate.received[0].image(), rdgui::AccountPicturePlaceholder(64));
    // No artwork for a size outside the four.
    EXPECT_TRUE(delegate.received[1].isPlaceholder());
    EXPECT_TRUE(delegate.received[1].image().isNull());
}

TEST_F(AccountPictureLoaderTest, SeveralSizesArriveInTheirOrder)
{
    source->pictures[9] = Qt::green;
    loader.loadAccountPictureForAccountId(9, QStringLiteral("http://p/9"), std::vector<int>{128, 256}, false);
    ASSERT_EQ(delegate.received.size(), 2u);
    EXPECT_EQ(delegate.received[0].size(), 128);
    EXPECT_EQ(delegate.received[0].image().size(), QSize(128, 128));
    EXPECT_EQ(delegate.received[1].size(), 256);
    EXPECT_FALSE(delegate.received[1].isPlaceholder());
}

TEST_F(AccountPictureLoaderTest, AChangeOfTheAccountsPictureLoadsAgain)
{
    // Before any request: nothing to load.
    PostChange(9);
    EXPECT_TRUE(delegate.received.empty());

    loader.loadAccountPictureForAccountId(9, QStringLiteral("http://p/9"), 64, true);
    ASSERT_EQ(delegate.received.size(), 1u);
    EXPECT_TRUE(delegate.received[0].isPlaceholder());

    PostChange(10);
    EXPECT_EQ(delegate.received.size(), 1u);

    source->pictures[9] = Qt::green;
    PostChange(9);
    ASSERT_EQ(delegate.received.size(), 2u);
    EXPECT_FALSE(delegate.received[1].isPlaceholder());
    EXPECT_TRUE(delegate.received[1].isBordered());
    EXPECT_EQ(delegate.received[1].image(), rdgui::ImageByAddingAccountPictureBorder(Plain(64, Qt::green), 64));

    // A picture that went away is handed over as it is.
    source->pictures.erase(9);
    PostChange(9);
    ASSERT_EQ(delegate.received.size(), 3u);
    EXPECT_FALSE(delegate.received[2].isPlaceholder());
    EXPECT_TRUE(delegate.received[2].image().isNull());
}

TEST_F(AccountPictureLoaderTest, AChangeReportedOnAnotherThreadReachesTheViewOnTheMainThread)
{
    loader.loadAccountPictureForAccountId(9, QStringLiteral("http://p/9"), 64, false);
    source->pictures[9] = Qt::green;
    std::thread([] { PostChange(9); }).join();
    // Queued, not run on the reporting thread.
    EXPECT_EQ(delegate.received.size(), 1u);
    ASSERT_TRUE(rdtest::Eventually([&] {
        QApplication::processEvents();
        return delegate.received.size() == 2;
    }));
    EXPECT_TRUE(delegate.onMainThread);
    EXPECT_EQ(delegate.received[1].image().pixelColor(3, 3), QColor(Qt::green));
}

TEST_F(AccountPictureLoaderTest, AQueuedChangeForAGoneLoaderIsDropped)
{
    Delegate other;
    {
        AccountPictureLoader shortLived(&other, &bridge);
        shortLived.loadAccountPictureForAccountId(9, QString(), 64, false);
        std::thread([] { PostChange(9); }).join();
    }
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(other.received.size(), 1u);
}

} // namespace
} // namespace accountpictureloadertest
