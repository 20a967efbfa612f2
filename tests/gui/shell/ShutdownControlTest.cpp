// The GUI process's quit: the confirmation handlers, the stand-alone and the agent's shutdown
// (once, with command 110 carrying the user's ID and the units stopped), the quit reasons and the
// signals, with every action outside the process recorded.
#include "gui/shell/ShutdownControl.h"

#include "core/BCommand.h"
#include "ipc/UserIdentity.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using rdgui::ShutdownControl;

// Each question uses up one scripted answer, and a handler whose list is empty agrees. With
// {false, true} it refuses once, agrees once and agrees from then on.
class ScriptedHandler : public rdgui::ShutdownConfirmationHandling {
public:
    ScriptedHandler(std::string name, bool needs, std::vector<bool> answers, std::vector<std::string>& asked)
        : m_name(std::move(name)), m_needs(needs), m_answers(std::move(answers)), m_asked(asked)
    {
    }
    bool needsConfirmation() override { return m_needs; }
    bool askForConfirmation() override
    {
        // Noted before the answer is chosen, so refused questions count as asked too.
        m_asked.push_back(m_name);
        const bool answer = m_answers.empty() ? true : m_answers.front();
        if (!m_answers.empty())
            m_answers.erase(m_answers.begin());
        return answer;
    }

private:
    std::string m_name;
    bool m_needs;
    std::vector<bool> m_answers;
    // A reference to the fixture's list, shared by the handlers of a case, so the order of
    // questions across them can be compared. The list has to outlive the handlers; as a fixture
    // member it does.
    std::vector<std::string>& m_asked;
};

// Every action of the quit, recorded in order.
class ShutdownControlTest : public testing::Test {
protected:
    // The actions capture the fixture, and several controls made in one case write to the same
    // events list. Clear that list between them where only the later control's actions matter.
    ShutdownControl Make(bool agent)
    {
        ShutdownControl::Actions actions;
        actions.terminate = [this] { events.push_back("terminate"); };
        actions.isAgent = [agent] { return agent; };
        // Records the command's type and its parameter 1, giving "send 110 <user ID>" for the
        // agent's shutdown.
        actions.sendToService = [this](rdhelper::BCommand& command) {
            events.push_back("send " + std::to_string(command.GetType()) + " " +
                             std::to_string(command.GetParamU32(1).value));
        };
        actions.endServerSessions = [this] { events.push_back("end sessions"); };
        actions.unloadDesktopAgent = [this](bool wait) {
            events.push_back(wait ? "unload desktop, waited" : "unload desktop");
            return 0;
        };
        // The callback is stored and not called, so a case decides when and how the unit's stop
        // ends. The next agent that shuts down replaces it.
        actions.unloadGuiAgent = [this](std::function<void(bool)> stopped) {
            events.push_back("unload gui");
            unitStopped = std::move(stopped);
        };
        actions.systemLog = [this](const std::string& line) { events.push_back("syslog " + line); };
        actions.abort = [this] { events.push_back("abort"); };
        return ShutdownControl(std::move(actions));
    }

    rdtest::LogCapture log;
    std::vector<std::string> events;
    std::vector<std::string> asked;
    // How the stop of the agent's own unit ends.
    std::function<void(bool)> unitStopped;
};

// Asking is off until AskForConfirmation is called, and with no handlers it still lets the quit
// pass. The case then goes through one refusal, one full confirmation and a repeated request on
// the same control, so the order of its steps matters.
TEST_F(ShutdownControlTest, TheHandlersAreAskedInOrderUntilOneRefusesAndAConfirmedQuitIsNotAskedAgain)
{
    ShutdownControl control = Make(false);
    EXPECT_TRUE(control.ShouldTerminate()) << "no handlers, no confirmation";
    control.AskForConfirmation();
    EXPECT_TRUE(control.ShouldTerminate()) << "no handlers";

    // A null handler must be tolerated: it takes part in the walk below without stopping it.
    control.RegisterShutdownConfirmationHandler(nullptr);
    // It reports that it needs no confirmation, so its name never shows up in the asked list.
    control.RegisterShutdownConfirmationHandler(std::make_shared<ScriptedHandler>("quiet", false, std::vector<bool>{}, asked));
    control.RegisterShutdownConfirmationHandler(
        std::make_shared<ScriptedHandler>("first", true, std::vector<bool>{false, true}, asked));
    control.RegisterShutdownConfirmationHandler(std::make_shared<ScriptedHandler>("second", true, std::vector<bool>{true}, asked));
    // "first" uses up its false here. On the second request it answers true, the walk goes on to
    // "second", and the list grows from one entry to three.
    EXPECT_FALSE(control.ShouldTerminate());
    EXPECT_EQ(asked, (std::vector<std::string>{"first"})) << "the second is not asked after a refusal";
    EXPECT_TRUE(control.ShouldAskUserForConfirmation());
    EXPECT_TRUE(control.ShouldTerminate());
    EXPECT_EQ(asked, (std::vector<std::string>{"first", "first", "second"}));
    // A completed confirmation switches asking off, which is why the next request passes without a
    // fourth entry.
    EXPECT_FALSE(control.ShouldAskUserForConfirmation());
    EXPECT_TRUE(control.ShouldTerminate());
    EXPECT_EQ(asked.size(), 3u) << "confirmed once: nobody is asked again";
}

TEST_F(ShutdownControlTest, WithoutConfirmationStaysOffAndAsksNobody)
{
    ShutdownControl control = Make(false);
    control.AskForConfirmation();
    control.RegisterShutdownConfirmationHandler(std::make_shared<ScriptedHandler>("h", true, std::vector<bool>{false}, asked));
    control.SetShutdownWithoutConfirmation(true);
    // Passing false afterwards does not bring the questions back: once switched off, asking stays
    // off although a refusing handler is registered.
    control.SetShutdownWithoutConfirmation(false);
    EXPECT_FALSE(control.ShouldAskUserForConfirmation());
    EXPECT_TRUE(control.ShouldTerminate());
    EXPECT_TRUE(asked.empty());

    // The menu's quit with a refusing handler does nothing at all.
    ShutdownControl asking = Make(false);
    asking.AskForConfirmation();
    asking.RegisterShutdownConfirmationHandler(std::make_shared<ScriptedHandler>("h", true, std::vector<bool>{false}, asked));
    asking.ExitRondelmark();
    EXPECT_TRUE(events.empty());
    // A refused quit must not leave the control marked as terminating, since a marked control
    // ignores later shutdowns.
    EXPECT_FALSE(asking.Terminating());
}

TEST_F(ShutdownControlTest, AStandAloneShutdownEndsTheLoopOnce)
{
    ShutdownControl control = Make(false);
    // With no confirmation asked for, the first call goes straight through. The second finds the
    // shutdown already under way and adds neither an event nor a log line.
    control.ExitRondelmark();
    control.Shutdown();
    EXPECT_EQ(events, (std::vector<std::string>{"terminate"}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "shutdown"), 1);
}

// The menu, then the window's close: one line, one command 110 with this user's ID, the desktop
// unit stopped and waited for, then the agent's own.
TEST_F(ShutdownControlTest, AnAgentsShutdownTellsTheServiceOnceAndStopsItsUnits)
{
    ShutdownControl control = Make(true);
    control.ExitRondelmark();
    control.Shutdown();
    const std::string stop = "send 110 " + std::to_string(rdhelper::GetCurrentUserID());
    // The exact order is part of the check: sessions end first, then the service is told, and the
    // agent's own unit goes last, because stopping it ends this very process.
    EXPECT_EQ(events, (std::vector<std::string>{"end sessions", stop, "unload desktop, waited", "unload gui"}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "shutdown"), 1);

    // Once the loop has ended, nothing quits again.
    ShutdownControl ended = Make(true);
    ended.MarkTerminating();
    ended.Shutdown();
    // Still the four events of the first control: the one marked as terminating added none to the
    // shared list.
    EXPECT_EQ(events.size(), 4u);
}

// The unit's manager ends the agent with SIGTERM once its unit stops; a stop that fails leaves no
// one to end it, so it ends its loop itself, once.
TEST_F(ShutdownControlTest, AnAgentWhoseUnitDoesNotStopEndsItsLoopItself)
{
    ShutdownControl stopping = Make(true);
    stopping.Shutdown();
    // An empty std::function throws when called, so the case stops here if the control never
    // handed over its callback.
    ASSERT_TRUE(unitStopped);
    unitStopped(true);
    // A successful stop adds nothing after "unload gui"; ending the loop here too would make the
    // process quit by two routes.
    EXPECT_EQ(events.back(), "unload gui") << "the signal path ends it";

    events.clear();
    ShutdownControl failing = Make(true);
    failing.Shutdown();
    ASSERT_TRUE(unitStopped);
    unitStopped(false);
    EXPECT_EQ(events.back(), "terminate");
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "stopping this agent's unit failed; the process ends by itself"), 1);
    // The failed stop has already ended the loop, so another shutdown must not record a second
    // "terminate".
    failing.Shutdown();
    EXPECT_EQ(std::count(events.begin(), events.end(), "terminate"), 1);

    // The stop's end comes after the object is gone: nothing happens.
    {
        ShutdownControl gone = Make(true);
        // The callback kept by the fixture outlives this control. Calling it after the block must
        // not reach into the destroyed object.
        gone.Shutdown();
    }
    events.clear();
    unitStopped(false);
    EXPECT_TRUE(events.empty());
}

TEST_F(ShutdownControlTest, AnAgentThatLogsOutForGoodEndsWithoutTellingTheService)
{
    // The row's events are the expected ones; the plain name in the loop below is the fixture's
    // recorded list.
    struct Case {
        bool agent;
        uint32_t reason;
        std::vector<std::string> events;
    };
    const std::string stop = "send 110 " + std::to_string(rdhelper::GetCurrentUserID());
    const std::vector<std::string> agentShutdown{"end sessions", stop, "unload desktop, waited", "unload gui"};
    // For an agent the two log-out reasons end the loop alone, while any other listed reason, 0
    // included, runs the full agent shutdown. The stand-alone program has only the loop to end.
    const Case cases[] = {
        {true, ShutdownControl::kQuitReasonReallyLogOut, {"terminate"}},
        {true, ShutdownControl::kQuitReasonQuitAll, {"terminate"}},
        {true, rdgui::FourCharCode("quit"), agentShutdown},
        {true, 0, agentShutdown},
        {false, ShutdownControl::kQuitReasonReallyLogOut, {"terminate"}},
    };
    for (const Case& c : cases) {
        events.clear();
        // Each row needs a new control, because one that has quit once ignores further requests.
        ShutdownControl control = Make(c.agent);
        control.ReceivedQuitRequest(c.reason);
        EXPECT_EQ(events, c.events) << ShutdownControl::QuitReasonText(c.reason);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received kAEQuitApplication, reason=rlgo"), 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received kAEQuitApplication, reason=????"), 1);
}

TEST_F(ShutdownControlTest, ASignalQuitsWithoutConfirmationAndSIGUSR1Aborts)
{
    struct Case {
        int signal;
        std::vector<std::string> events;
    };
    // SIGUSR2 quits like the others but leaves no line in the system log. SIGUSR1 is the one that
    // aborts instead of terminating.
    const Case cases[] = {
        {SIGTERM, {"syslog Rondelmark received SIGTERM", "terminate"}},
        {SIGINT, {"syslog Rondelmark received SIGINT", "terminate"}},
        {SIGHUP, {"syslog Rondelmark received SIGHUP", "terminate"}},
        {SIGQUIT, {"syslog Rondelmark received SIGQUIT", "terminate"}},
        {SIGUSR2, {"terminate"}},
        {SIGUSR1, {"syslog Rondelmark received SIGUSR1", "abort"}},
    };
    for (const Case& c : cases) {
        events.clear();
        asked.clear();
        ShutdownControl control = Make(false);
        control.AskForConfirmation();
        // The handler would refuse if asked, so a recorded "terminate" together with an empty
        // asked list shows that the question was skipped.
        control.RegisterShutdownConfirmationHandler(
            std::make_shared<ScriptedHandler>("h", true, std::vector<bool>{false}, asked));
        // The number is passed in directly and no signal is raised, so the test process itself is
        // never interrupted.
        control.ReceivedSignal(c.signal);
        EXPECT_EQ(events, c.events) << c.signal;
        // The quitting signals switch asking off; SIGUSR1 does not take the quit path and leaves
        // it on.
        EXPECT_EQ(control.ShouldAskUserForConfirmation(), c.signal == SIGUSR1) << c.signal;
        EXPECT_TRUE(asked.empty());
    }
}

} // namespace
