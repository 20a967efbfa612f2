#include "core/RetryLogic.h"

#include "core/RCmdErrorCategory.h"
#include "support/RecordingSender.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using rdhelper::BCommand;
using rdhelper::RetryHandle;
using rdhelper::RetryLogic;

class OnceHandle : public RetryHandle {
public:
    OnceHandle(SendFunction send, CompletionHandler completion)
        : RetryHandle(std::move(send), 5, BCommand(3), std::move(completion), 0)
    {
    }
    bool ShouldRetry(const boost::system::error_code&, const BCommand&) override { return false; }
};

class RetryLogicTest : public testing::Test {
protected:
    // A registered handle whose result lands in `results`, sent and waiting for its answer.
    std::shared_ptr<OnceHandle> Start()
    {
        auto handle = std::make_shared<OnceHandle>(
            sender.Function(), registry->WrapHandler([this](const boost::system::error_code& ec, const BCommand&) {
                results.push_back(ec.value());
            }));
        registry->Register(handle);
        handle->Send();
        return handle;
    }

    std::shared_ptr<RetryLogic> registry = std::make_shared<RetryLogic>();
    rdtest::RecordingSender sender;
    std::vector<int> results;
};

TEST_F(RetryLogicTest, RegistryKeepsTheHandleAliveUntilItCompletes)
{
    std::weak_ptr<OnceHandle> handle = Start();
    EXPECT_FALSE(handle.expired());
    EXPECT_EQ(registry->HandleCount(), 1u);
    sender.Answer({});
    EXPECT_TRUE(handle.expired());
    EXPECT_EQ(registry->HandleCount(), 0u);
    EXPECT_EQ(results, (std::vector<int>{0}));
}

TEST_F(RetryLogicTest, WrappedHandlerWithoutAHandleOrWithoutACallerHandler)
{
    auto handle = Start();
    int calls = 0;
    registry->WrapHandler([&](auto&&...) { ++calls; })({}, BCommand(), nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(registry->HandleCount(), 1u);

    registry->WrapHandler(nullptr)({}, BCommand(), handle);
    EXPECT_EQ(registry->HandleCount(), 0u);
    EXPECT_TRUE(results.empty());
}

TEST_F(RetryLogicTest, IdenticalCommandsAreTwoEntries)
{
    auto first = std::make_shared<OnceHandle>(sender.Function(), nullptr);
    auto second = std::make_shared<OnceHandle>(sender.Function(), nullptr);
    registry->Register(first);
    registry->Register(second);
    registry->Register(first);
    EXPECT_EQ(registry->HandleCount(), 2u);
}

TEST_F(RetryLogicTest, StopDropsTheHandlesAndRegistersNoMore)
{
    auto keptElsewhere = Start();
    std::weak_ptr<OnceHandle> onlyInRegistry;
    {
        rdtest::RecordingSender other;
        auto handle = std::make_shared<OnceHandle>(
            other.Function(), registry->WrapHandler([this](const boost::system::error_code& ec, const BCommand&) {
                results.push_back(ec.value() + 100);
            }));
        registry->Register(handle);
        onlyInRegistry = handle;
    }
    registry->Stop();
    EXPECT_TRUE(registry->IsStopped());
    EXPECT_TRUE(onlyInRegistry.expired());
    EXPECT_EQ(results, (std::vector<int>{100 + rdrcmd::Error_Cancel}));

    registry->Register(std::make_shared<OnceHandle>(sender.Function(), nullptr));
    EXPECT_EQ(registry->HandleCount(), 0u);

    sender.Answer({});
    EXPECT_EQ(results, (std::vector<int>{100 + rdrcmd::Error_Cancel, 0})) << "a handle started before Stop still completes";
}

TEST_F(RetryLogicTest, HandleOutlivingItsRegistryStillCallsTheCallersHandler)
{
    auto handle = Start();
    registry.reset();
    sender.Answer({});
    EXPECT_EQ(results, (std::vector<int>{0}));
}

TEST_F(RetryLogicTest, WrapHandlerNeedsASharedOwner)
{
    RetryLogic unowned;
    EXPECT_THROW(unowned.WrapHandler(nullptr), std::bad_weak_ptr);
}

} // namespace
