#include "core/RetryHandle.h"

#include "core/RCmdErrorCategory.h"
#include "core/TextConversion.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingSender.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

using rdhelper::BCommand;
using rdhelper::RetryHandle;

class TestHandle : public RetryHandle {
public:
    TestHandle(SendFunction send, CompletionHandler completion, bool retry)
        : RetryHandle(std::move(send), 42, BCommand(7), std::move(completion), 2), m_retry(retry)
    {
    }
    bool ShouldRetry(const boost::system::error_code&, const BCommand&) override { return m_retry; }

private:
    bool m_retry;
};

struct Completion {
    int calls = 0;
    boost::system::error_code ec;
    uint8_t answerType = 0;
    bool withHandle = false;

    RetryHandle::CompletionHandler Handler()
    {
        return [this](const boost::system::error_code& code, const BCommand& answer,
                      const std::shared_ptr<RetryHandle>& handle) {
            ++calls;
            ec = code;
            answerType = answer.GetType();
            withHandle = handle != nullptr;
        };
    }
};

boost::system::error_code Timeout() { return rdrcmd::MakeErrorCode(rdrcmd::Error_Timeout); }

std::string Line(const std::string& verdict)
{
    return "   RetryHandle::HandleRetry: Trying Resend to 42 failed with error 1: Timeout " + verdict +
           " Bcmd: " + rdhelper::WStringToUtf8(BCommand(7).ToString());
}

class RetryHandleTest : public testing::Test {
protected:
    std::shared_ptr<TestHandle> Make(bool retry)
    {
        return std::make_shared<TestHandle>(sender.Function(), completion.Handler(), retry);
    }

    rdtest::LogCapture log;
    rdtest::RecordingSender sender;
    Completion completion;
};

TEST_F(RetryHandleTest, TwoRetriesGiveThreeSendsAndOneCompletionWithTheLastError)
{
    auto handle = Make(true);
    handle->Send();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sender.Waiting());
        EXPECT_EQ(completion.calls, 0);
        sender.Answer(Timeout());
    }
    EXPECT_FALSE(sender.Waiting());
    EXPECT_EQ(sender.targets, (std::vector<uint32_t>{42, 42, 42}));
    EXPECT_EQ(completion.calls, 1);
    EXPECT_EQ(completion.ec, Timeout());
    EXPECT_TRUE(completion.withHandle);

    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, Line("retrying (2 retries remaining)")), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, Line("retrying (1 retries remaining)")), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, Line("Not retrying (0 retries would remain)")), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "RetryHandle::HandleRetry"), 3);
    handle.reset();
    EXPECT_EQ(completion.calls, 1) << "a finished handle reports nothing when it goes";
}

TEST_F(RetryHandleTest, SuccessOnTheSecondAttemptCompletesWithTheAnswer)
{
    auto handle = Make(true);
    handle->Send();
    sender.Answer(Timeout());
    sender.Answer({}, BCommand(99));
    EXPECT_EQ(completion.calls, 1);
    EXPECT_FALSE(completion.ec);
    EXPECT_EQ(completion.answerType, 99);
    EXPECT_EQ(handle->GetRetriesRemaining(), 1u);
}

TEST_F(RetryHandleTest, ErrorNotWorthARetryCompletesAtOnce)
{
    auto handle = Make(false);
    handle->Send();
    sender.Answer(Timeout());
    EXPECT_EQ(sender.targets.size(), 1u);
    EXPECT_EQ(completion.calls, 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), Line("Not retrying (2 retries would remain)")), 1);
}

TEST_F(RetryHandleTest, LostAcknowledgementCallbackBecomesAnUnknownError)
{
    auto handle = Make(false);
    handle->Send();
    sender.Drop();
    EXPECT_EQ(completion.calls, 1);
    EXPECT_EQ(completion.ec, rdrcmd::MakeErrorCode(rdrcmd::Error_Unknown));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!!!RetryHandle::AckHandler: got fired by Scopeguard, this should "
                                                   "never happen! You got saved by the safety net!"),
              1);
}

TEST_F(RetryHandleTest, ReleasingAWaitingHandleCancelsAndTheLateAnswerChangesNothing)
{
    auto handle = Make(true);
    handle->Send();
    handle.reset();
    EXPECT_EQ(completion.calls, 1);
    EXPECT_EQ(completion.ec, rdrcmd::MakeErrorCode(rdrcmd::Error_Cancel));
    EXPECT_EQ(completion.answerType, 0);
    EXPECT_FALSE(completion.withHandle);
    sender.Answer({}, BCommand(99));
    EXPECT_EQ(completion.calls, 1);
    EXPECT_EQ(sender.targets.size(), 1u);
}

TEST_F(RetryHandleTest, SendNeedsASharedOwner)
{
    TestHandle handle(sender.Function(), nullptr, false);
    EXPECT_THROW(handle.Send(), std::bad_weak_ptr);
}

} // namespace
