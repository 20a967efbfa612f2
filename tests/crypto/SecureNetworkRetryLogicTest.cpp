#include "crypto/SecureNetworkRetryLogic.h"

#include "core/RCmdErrorCategory.h"
#include "crypto/RetryHandleSecureNetwork.h"
#include "crypto/SecureNetworkErrorCategory.h"
#include "ipc/CIOService.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingSender.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using rdencrypt::MakeSecureNetworkErrorCode;
using rdencrypt::SecureNetworkRetryLogic;
using rdhelper::BCommand;

TEST(RetryHandleSecureNetworkTest, RetriesConnectionFailuresAndTimeOutsOnly)
{
    rdencrypt::RetryHandleSecureNetwork handle(nullptr, 1, BCommand(), nullptr);
    EXPECT_EQ(handle.GetRetriesRemaining(), 2u);
    const std::pair<boost::system::error_code, bool> table[] = {
        {MakeSecureNetworkErrorCode(0), false},
        {MakeSecureNetworkErrorCode(1), false},
        {MakeSecureNetworkErrorCode(2), false},
        {MakeSecureNetworkErrorCode(3), true},
        {MakeSecureNetworkErrorCode(4), false},
        {MakeSecureNetworkErrorCode(5), true},
        {MakeSecureNetworkErrorCode(6), true},
        {MakeSecureNetworkErrorCode(7), true},
        {MakeSecureNetworkErrorCode(8), false},
        {rdrcmd::MakeErrorCode(0), false},
        {rdrcmd::MakeErrorCode(1), true},
        {rdrcmd::MakeErrorCode(2), false},
        {rdrcmd::MakeErrorCode(3), false},
        {rdrcmd::MakeErrorCode(4), false},
        {rdrcmd::MakeErrorCode(5), false},
        {boost::system::error_code(5, boost::system::generic_category()), false},
        {boost::system::error_code(1, boost::system::generic_category()), false},
    };
    for (const auto& [ec, retried] : table)
        EXPECT_EQ(handle.ShouldRetry(ec, BCommand()), retried) << ec.category().name() << " " << ec.value();
    EXPECT_EQ(MakeSecureNetworkErrorCode(6).message(), "Connection reset");
    EXPECT_STREQ(rdencrypt::GetSecureNetworkErrorCategory().name(), "SecureNetwork");
}

class SecureNetworkRetryLogicTest : public testing::Test {
protected:
    void Send()
    {
        retry->Send(9, BCommand(4), sender.Function(),
                    [this](const boost::system::error_code& ec, const BCommand& answer) {
                        results.push_back(ec);
                        answers.push_back(answer.GetType());
                    });
    }

    rdtest::LogCapture log;
    std::shared_ptr<SecureNetworkRetryLogic> retry = std::make_shared<SecureNetworkRetryLogic>();
    rdtest::RecordingSender sender;
    std::vector<boost::system::error_code> results;
    std::vector<uint8_t> answers;
};

TEST_F(SecureNetworkRetryLogicTest, TwoResetsThenSuccess)
{
    Send();
    sender.Answer(MakeSecureNetworkErrorCode(rdencrypt::SecureNetworkError_ConnectionReset));
    sender.Answer(MakeSecureNetworkErrorCode(rdencrypt::SecureNetworkError_ConnectionReset));
    EXPECT_TRUE(results.empty());
    sender.Answer({}, BCommand(77));
    EXPECT_EQ(sender.targets, (std::vector<uint32_t>{9, 9, 9}));
    EXPECT_EQ(results, (std::vector<boost::system::error_code>{{}}));
    EXPECT_EQ(answers, (std::vector<uint8_t>{77}));
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "   RetryHandle::HandleRetry: Trying Resend to 9 failed with error 6: "
                                             "Connection reset retrying"),
              2);
    EXPECT_EQ(rdtest::CountContaining(lines, "Not retrying"), 0);
    EXPECT_EQ(retry->HandleCount(), 0u);
}

TEST_F(SecureNetworkRetryLogicTest, ThreeTimeOutsThenGiveUp)
{
    Send();
    for (int i = 0; i < 3; ++i)
        sender.Answer(rdrcmd::MakeErrorCode(rdrcmd::Error_Timeout));
    EXPECT_EQ(sender.targets, (std::vector<uint32_t>{9, 9, 9}));
    EXPECT_EQ(results, (std::vector<boost::system::error_code>{rdrcmd::MakeErrorCode(rdrcmd::Error_Timeout)}));
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "   RetryHandle::HandleRetry: Trying Resend to 9 failed with error 1: "
                                             "Timeout retrying"),
              2);
    EXPECT_EQ(rdtest::CountContaining(lines, "   RetryHandle::HandleRetry: Trying Resend to 9 failed with error 1: "
                                             "Timeout Not retrying (0 retries would remain)"),
              1);
    EXPECT_EQ(retry->HandleCount(), 0u);
}

// Errors that a new attempt cannot cure end the exchange on the first answer.
TEST_F(SecureNetworkRetryLogicTest, ErrorsNotWorthARetryAreReportedAtOnce)
{
    const boost::system::error_code table[] = {
        MakeSecureNetworkErrorCode(rdencrypt::SecureNetworkError_WrongData),
        MakeSecureNetworkErrorCode(rdencrypt::SecureNetworkError_InvalidResponse),
        rdrcmd::MakeErrorCode(rdrcmd::Error_NoRoute),
        // Value 5 as in "Connection error", but of another category.
        boost::system::error_code(5, boost::system::generic_category()),
    };
    for (const auto& ec : table) {
        Send();
        sender.Answer(ec);
    }
    EXPECT_EQ(sender.targets.size(), std::size(table));
    EXPECT_EQ(results, std::vector<boost::system::error_code>(std::begin(table), std::end(table)));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Not retrying (2 retries would remain)"),
              static_cast<int>(std::size(table)));
    EXPECT_EQ(retry->HandleCount(), 0u);
}

// A send function that loses its acknowledgement: "Unknown error", which is not retried.
TEST_F(SecureNetworkRetryLogicTest, LostAcknowledgementEndsAsUnknownError)
{
    Send();
    sender.Drop();
    EXPECT_EQ(sender.targets.size(), 1u);
    EXPECT_EQ(results, (std::vector<boost::system::error_code>{rdrcmd::MakeErrorCode(rdrcmd::Error_Unknown)}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "failed with error 5: Unknown error Not retrying"), 1);
    EXPECT_EQ(retry->HandleCount(), 0u);
}

TEST_F(SecureNetworkRetryLogicTest, ShutdownCancelsTheWaitingCommandAndDropsLaterSends)
{
    Send();
    retry->Stop();
    EXPECT_EQ(results, (std::vector<boost::system::error_code>{rdrcmd::MakeErrorCode(rdrcmd::Error_Cancel)}));
    EXPECT_EQ(answers, (std::vector<uint8_t>{0}));
    sender.Answer({}, BCommand(77));
    EXPECT_EQ(results.size(), 1u) << "the late answer finds no handle";

    Send();
    EXPECT_EQ(sender.targets.size(), 1u) << "nothing is sent after shutdown";
    EXPECT_EQ(results.size(), 1u) << "and nothing is reported";
    EXPECT_EQ(retry->HandleCount(), 0u);
}

// Sends from several threads, answered on the I/O thread, while the registry is stopped: every
// command that went out reports exactly once; one dropped at shutdown is neither sent nor reported.
TEST(SecureNetworkRetryLogicRaceTest, EveryResultArrivesOnceWhileStopRaces)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    auto retry = std::make_shared<SecureNetworkRetryLogic>();
    boost::asio::io_context& service = *rdhelper::CIOService::GetIOService();
    std::atomic<int> sends{0};
    std::vector<std::atomic<bool>> sent(kThreads * kPerThread);
    auto send = [&](uint32_t index, const BCommand&, rdhelper::RetryHandle::AckCallback callback) {
        sent[index] = true;
        const int n = sends++;
        boost::asio::post(service, [callback = std::move(callback), n] {
            callback(n % 3 ? rdrcmd::MakeErrorCode(rdrcmd::Error_Timeout) : boost::system::error_code(), BCommand());
        });
    };
    std::vector<std::atomic<int>> calls(kThreads * kPerThread);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const int index = t * kPerThread + i;
                retry->Send(index, BCommand(2), send, [&calls, index](auto&&...) { ++calls[index]; });
            }
        });
    threads.emplace_back([&] {
        while (sends.load() < kThreads * kPerThread / 2)
            std::this_thread::yield();
        retry->Stop();
    });
    for (auto& thread : threads)
        thread.join();
    rdtest::DrainService(service);
    rdtest::DrainService(service);
    rdtest::DrainService(service);
    for (size_t i = 0; i < calls.size(); ++i)
        ASSERT_EQ(calls[i], sent[i] ? 1 : 0) << i;
    EXPECT_EQ(retry->HandleCount(), 0u);
}

} // namespace
