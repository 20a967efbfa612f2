// A real remote-control session between two built stand-alone programs, as the people at them see
// it: A on the X display P, B on S, both online through the fake master and router on loopback,
// and the scenario's steps one after the other over that run.
#include "app/RemoteControlRun.h"
#include "app/RemoteControlScenario.h"
#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH) && \
    defined(RD_TEST_XCLIENT_PATH)

namespace remotecontrolmilestonetest {
namespace {

using Run = rdtest::StandAloneRemoteControlRun;
using Scenario = rdtest::RemoteControlScenario<Run>;

constexpr const char* kPassword = "milestone 4711";

TEST(RemoteControlMilestoneTest, StandAloneControlsPFromSAndEndsInOrder)
{
    rdtest::RunInOwnNetworkNamespace(
        [](rdtest::NetworkNamespace& ns) { rdtest::ControlsPFromSAndEndsInOrder<rdtest::StandAloneRemoteControlRun>(ns, kPassword); });
}

TEST(RemoteControlMilestoneTest, StandAloneAsDenialStopsBsInputItsConsentBringsItBackAndBsRefreshReachesA)
{
    rdtest::RunInOwnNetworkNamespace(
        [](rdtest::NetworkNamespace& ns) {
            rdtest::UpToTheStep<rdtest::StandAloneRemoteControlRun>(ns, kPassword, &Scenario::ControlAskedForAndRefreshReachesA, Scenario::kRemoteControlAfterConfirmation);
        });
}

// A partner's click never acts on A's own windows: aimed at A's host panel it is not injected.
TEST(RemoteControlMilestoneTest, StandAlonePartnersClickOnAsOwnWindowIsNotInjected)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        rdtest::UpToTheStep<rdtest::StandAloneRemoteControlRun>(ns, kPassword,
                                                               &Scenario::PartnersClickOnAsHostPanelReachesNothing);
    });
}

// A's question to the person at A is A's own: B's click on it through the session answers
// nothing, A's box timer and A's own click do.
TEST(RemoteControlMilestoneTest, StandAlonePartnersClickOnAsQuestionAnswersNothingItsTimerAndAsClickDo)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        rdtest::UpToTheStep<rdtest::StandAloneRemoteControlRun>(
            ns, kPassword, &Scenario::PartnersClickOnAsQuestionAnswersNothingItsTimerAndAsClickDo,
            Scenario::kRemoteControlAfterTimedConfirmation);
    });
}

// Nor on a box that A's own person opened: B's click on A's question whether to quit is dropped.
TEST(RemoteControlMilestoneTest, StandAlonePartnersClickOnAsQuitQuestionIsNotInjected)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        rdtest::UpToTheStep<rdtest::StandAloneRemoteControlRun>(ns, kPassword,
                                                               &Scenario::PartnersClickOnAsQuitQuestionIsNotInjected);
    });
}

// B turns the session around from its toolbar, and A turns it back from its own.
TEST(RemoteControlMilestoneTest, StandAloneDirectionChangeTurnsTheSessionAroundAndBack)
{
    rdtest::RunInOwnNetworkNamespace(
        [](rdtest::NetworkNamespace& ns) { rdtest::UpToTheStep<rdtest::StandAloneRemoteControlRun>(ns, kPassword, &Scenario::DirectionChangeTurnsAroundAndBack); });
}

} // namespace
} // namespace remotecontrolmilestonetest

#endif
