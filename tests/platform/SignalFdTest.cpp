// Signals read from the descriptor, never handled in signal context: the signalfd and the
// self-pipe fall-back give the same numbers, in order, and the fall-back puts back what it found.
#include "platform/SignalFd.h"

#include <gtest/gtest.h>

#include <csignal>

#include <pthread.h>

namespace signalfdtest {
namespace {

using rdplatform::SignalFd;

bool BlockedHere(int number)
{
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, number) == 1;
}

// The test's own signals, so the test program's termination signals stay as they are.
class SignalFdTest : public testing::TestWithParam<SignalFd::Mode> {
protected:
    SignalFdTest() { pthread_sigmask(SIG_SETMASK, nullptr, &m_mask); }
    ~SignalFdTest() override { pthread_sigmask(SIG_SETMASK, &m_mask, nullptr); }

    sigset_t m_mask;
};

TEST_P(SignalFdTest, EachSignalIsReadOnceInOrder)
{
    ASSERT_TRUE(SignalFd::BlockSignals({SIGUSR1, SIGUSR2}));
    {
        SignalFd signals({SIGUSR1, SIGUSR2}, GetParam());
        ASSERT_TRUE(signals.IsOpen());
        EXPECT_EQ(signals.UsesSelfPipe(), GetParam() == SignalFd::Mode::SelfPipe);
        EXPECT_EQ(signals.ReadSignal(), 0) << "nothing waits: no blocking";

        raise(SIGUSR1);
        raise(SIGUSR2);
        EXPECT_EQ(signals.ReadSignal(), SIGUSR1);
        EXPECT_EQ(signals.ReadSignal(), SIGUSR2);
        EXPECT_EQ(signals.ReadSignal(), 0);

        raise(SIGUSR2);
        EXPECT_EQ(signals.WaitSignal(), SIGUSR2);

        if (signals.UsesSelfPipe()) {
            SignalFd second({SIGUSR1}, SignalFd::Mode::SelfPipe);
            EXPECT_FALSE(second.IsOpen()) << "one self-pipe at a time";
        }
    }
    // The fall-back let the signals through in this thread while it was open: blocked again, the
    // handlers as before.
    EXPECT_TRUE(BlockedHere(SIGUSR1));
    EXPECT_TRUE(BlockedHere(SIGUSR2));
    struct sigaction action {};
    sigaction(SIGUSR1, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Modes, SignalFdTest, testing::Values(SignalFd::Mode::Automatic, SignalFd::Mode::SelfPipe),
                         [](const testing::TestParamInfo<SignalFd::Mode>& info) {
                             return info.param == SignalFd::Mode::SelfPipe ? "SelfPipe" : "SignalDescriptor";
                         });

TEST(SignalFdTerminationSignals, AreInterruptTerminateAndHangUp)
{
    EXPECT_EQ(SignalFd::TerminationSignals(), (std::vector<int>{SIGINT, SIGTERM, SIGHUP}));
}

} // namespace
} // namespace signalfdtest
