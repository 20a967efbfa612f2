// The one-shot result callback: delivered once through its dispatcher, never while the tracked
// object or the dispatcher is gone, and a wrapper dropped unfired is reported.
#include "gui/buddy/CallbackWrapper.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/QueuedDispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using rdchat::ResultCallbackWrapper;
using rdchat::StandardResultCode;

// Drives one ResultCallbackWrapper at a time through its life: made by Make, called, run from the
// queue, destroyed. The fixture owns the only lasting references to the dispatcher and the tracked
// object, so resetting a member is enough to make that party disappear for the wrapper. Delivered
// codes collect in results, refusals show in the captured log, and each test checks both.
class CallbackWrapperTest : public ::testing::Test {
protected:
    std::shared_ptr<ResultCallbackWrapper> Make()
    {
        return ResultCallbackWrapper::Factory(dispatcher, trackee,
                                              [this](StandardResultCode code) { results.push_back(code); });
    }
    int Logged(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
    std::shared_ptr<rdtest::QueuedDispatcher> dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    std::shared_ptr<int> trackee = std::make_shared<int>(0);
    std::vector<StandardResultCode> results;
};

TEST_F(CallbackWrapperTest, DeliversOnceThroughTheDispatcher)
{
    auto wrapper = Make();
    ASSERT_TRUE(wrapper);
    wrapper->Call(rdchat::Failure);
    EXPECT_TRUE(results.empty()) << "never inside the call";
    wrapper->Call(rdchat::Success);
    EXPECT_EQ(dispatcher->RunAll(), 1);
    // Failure, the first code, is the one delivered. The second Call found the callback already
    // taken, though the dispatcher had not yet run.
    EXPECT_EQ(results, std::vector<StandardResultCode>{rdchat::Failure});
    EXPECT_EQ(Logged("CallbackWrapper::Call: callback is null"), 1);
    wrapper.reset();
    EXPECT_EQ(Logged("callback was not called"), 0);
}

TEST_F(CallbackWrapperTest, FactoryRefusesWhatCouldNeverDeliver)
{
    // The temporary shared_ptr dies at the end of the statement, so this weak_ptr is expired from
    // the start.
    const std::weak_ptr<rdclientbase::IDispatcher> goneDispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    const std::weak_ptr<const void> goneTrackee = std::make_shared<int>(0);
    const auto callback = [](StandardResultCode) {};
    EXPECT_FALSE(ResultCallbackWrapper::Factory(goneDispatcher, trackee, callback));
    EXPECT_FALSE(ResultCallbackWrapper::Factory(dispatcher, goneTrackee, callback));
    EXPECT_FALSE(ResultCallbackWrapper::Factory(dispatcher, trackee, nullptr));
    EXPECT_EQ(Logged("CallbackWrapper::Factory - Invalid Parameters"), 3);
}

TEST_F(CallbackWrapperTest, GoneTrackeeOrDispatcherStopsTheCallAndLeavesItArmed)
{
    auto wrapper = Make();
    trackee.reset();
    wrapper->Call(rdchat::Success);
    EXPECT_EQ(Logged("CallbackWrapper::Call: trackee is null"), 1);
    wrapper.reset();
    // The stopped call did not use up the callback, so the destructor still counts it as
    // undelivered.
    EXPECT_EQ(Logged("CallbackBehaviour::OnDestructor: callback was not called!"), 1);

    trackee = std::make_shared<int>(0);
    wrapper = Make();
    // Drops the last owner, so the wrapper finds no dispatcher although its trackee lives again.
    dispatcher.reset();
    wrapper->Call(rdchat::Success);
    EXPECT_EQ(Logged("CallbackWrapper::Call: dispatcher is null"), 1);
    EXPECT_TRUE(results.empty());
}

} // namespace
