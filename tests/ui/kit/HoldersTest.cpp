// The holders that interface objects keep back-end objects and subscriptions in: the object lives
// as long as any holder, the subscription ends with its holder.
#include "ui/kit/SharedPointerContainer.h"
#include "ui/kit/SignalsConnection.h"

#include <gtest/gtest.h>

#include <boost/signals2/signal.hpp>

#include <memory>
#include <optional>
#include <string>

namespace rdgui {
namespace {

TEST(SharedPointerContainerTest, ACopyKeepsTheObjectAliveAndReadsBackOnlyAsItsType)
{
    EXPECT_TRUE(SharedPointerContainer().empty());
    EXPECT_EQ(SharedPointerContainer().sharedPointer<int>(), nullptr);

    std::weak_ptr<std::string> watched;
    std::optional<SharedPointerContainer> copy;
    {
        auto object = std::make_shared<std::string>("account");
        watched = object;
        const SharedPointerContainer container(std::move(object));
        copy = container;
        EXPECT_EQ(*container.sharedPointer<std::string>(), "account");
        EXPECT_EQ(container.sharedPointer<int>(), nullptr) << "not the type stored";
    }
    EXPECT_FALSE(watched.expired()) << "the copy is an owner";
    EXPECT_EQ(copy->sharedPointer<std::string>(), watched.lock());
    copy->setSharedPointer(std::make_shared<int>(3));
    EXPECT_TRUE(watched.expired()) << "replaced: the old object lost its last owner";
    EXPECT_EQ(*copy->sharedPointer<int>(), 3);
}

TEST(SignalsConnectionTest, TheSubscriptionEndsWithItsHolderOrWhenCut)
{
    boost::signals2::signal<void()> changed;
    int heard = 0;
    {
        SignalsConnection held(changed.connect([&] { ++heard; }));
        changed();
        EXPECT_TRUE(held.connected());
        SignalsConnection moved(std::move(held));
        EXPECT_FALSE(held.connected());
        changed();
    }
    changed();
    EXPECT_EQ(heard, 2) << "cut when the holder went";

    SignalsConnection held(changed.connect([&] { ++heard; }));
    held.disconnectConnection();
    held.disconnectConnection();
    changed();
    EXPECT_EQ(heard, 2);

    std::optional<boost::signals2::signal<void()>> gone(std::in_place);
    SignalsConnection orphan(gone->connect([&] { ++heard; }));
    gone.reset();
    EXPECT_FALSE(orphan.connected());
    orphan.disconnectConnection(); // the signal is already gone: nothing to do
}

} // namespace
} // namespace rdgui
