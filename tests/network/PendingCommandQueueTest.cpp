#include "network/PendingCommandQueue.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdnetwork::PendingCommandQueue;

constexpr uint32_t kQueueGui = 2;
constexpr uint32_t kQueueDesktop = 4;
constexpr int32_t kOsSession = 501;

BCommand ForSession(uint32_t rdSessionId, uint32_t serial = 0)
{
    BCommand command(50, BCommand::ClassSessionControl);
    command.SetParamU32(252, rdSessionId);
    command.SetParamU32(1, serial);
    return command;
}

std::vector<uint32_t> Serials(const std::vector<BCommand>& commands)
{
    std::vector<uint32_t> serials;
    for (const BCommand& command : commands)
        serials.push_back(command.GetParamU32(1).value);
    return serials;
}

std::vector<uint32_t> SerialsWaiting(const PendingCommandQueue& queue, int32_t osSession)
{
    std::vector<uint32_t> serials;
    for (const auto& entry : queue.EntriesOf(osSession))
        serials.push_back(entry.command.GetParamU32(1).value);
    return serials;
}

// An entry for two types stays for the one that has not taken it; one meant for one process
// waits for that process only; another OS session's list is not touched.
TEST(PendingCommandQueueTest, EachTypeAndTargetTakesOnlyWhatIsItsOwn)
{
    PendingCommandQueue queue;
    queue.Push(kOsSession, ForSession(1, 10), kQueueGui | kQueueDesktop, 0);
    queue.Push(kOsSession, ForSession(1, 11), kQueueDesktop, 4711);
    queue.Push(kOsSession, ForSession(1, 12), kQueueGui, 0);
    queue.Push(kOsSession + 1, ForSession(2, 13), kQueueGui, 0);

    EXPECT_EQ(Serials(queue.TakeDue(kOsSession, kQueueGui, 99)), (std::vector<uint32_t>{10, 12}));
    ASSERT_EQ(queue.EntriesOf(kOsSession).size(), 2u);
    EXPECT_EQ(queue.EntriesOf(kOsSession)[0].mask, kQueueDesktop) << "what the GUI took stays for the desktop";
    EXPECT_TRUE(queue.TakeDue(kOsSession, kQueueGui, 99).empty()) << "taken once";

    EXPECT_EQ(Serials(queue.TakeDue(kOsSession, kQueueDesktop, 4712)), std::vector<uint32_t>{10})
        << "another desktop process than the one meant";
    EXPECT_EQ(Serials(queue.TakeDue(kOsSession, kQueueDesktop, 4711)), std::vector<uint32_t>{11});
    EXPECT_TRUE(queue.EntriesOf(kOsSession).empty());
    EXPECT_EQ(SerialsWaiting(queue, kOsSession + 1), std::vector<uint32_t>{13});
}

TEST(PendingCommandQueueTest, AnEndedSessionsEntriesKeepOnlyTheTypesConnectedNow)
{
    PendingCommandQueue queue;
    queue.Push(kOsSession, ForSession(1, 10), kQueueGui | kQueueDesktop, 0);
    queue.Push(kOsSession, ForSession(1, 11), kQueueDesktop, 0);
    queue.Push(kOsSession, ForSession(2, 12), kQueueDesktop, 0);
    queue.DropOfSession(kOsSession, 1, 1 | kQueueGui);
    EXPECT_EQ(SerialsWaiting(queue, kOsSession), (std::vector<uint32_t>{10, 12}));
    EXPECT_EQ(queue.EntriesOf(kOsSession)[0].mask, kQueueGui);
    queue.DropOfSession(kOsSession, 2, 1);
    EXPECT_EQ(SerialsWaiting(queue, kOsSession), std::vector<uint32_t>{10});
}

// A process that left before it was ready takes the copies kept for it as a linked process; what
// any process of its type may take, what waits for its ID before it linked (a terminate request for
// the process the service started) and another process's copies stay.
TEST(PendingCommandQueueTest, AProcessThatLeftUnreadyTakesOnlyTheCopiesKeptForItAsLinked)
{
    PendingCommandQueue queue;
    queue.Push(kOsSession, ForSession(1, 10), kQueueGui, 77, true);
    queue.Push(kOsSession, ForSession(1, 11), kQueueGui, 0);
    queue.Push(kOsSession, ForSession(1, 12), kQueueGui, 78, true);
    queue.Push(kOsSession, ForSession(1, 13), kQueueGui, 77);
    queue.Push(kOsSession, ForSession(1, 14), kQueueGui | kQueueDesktop, 77, true);
    queue.DropOfProcess(kOsSession, kQueueGui, 77);
    EXPECT_EQ(SerialsWaiting(queue, kOsSession), (std::vector<uint32_t>{11, 12, 13, 14}));
    EXPECT_EQ(queue.EntriesOf(kOsSession)[3].mask, kQueueDesktop);
}

// The mark is one for all lists: after one list's 129th entry the next line comes at 257,
// whichever list gets there.
TEST(PendingCommandQueueTest, GrowthIsLoggedAtDoublingSizesAcrossSessions)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    PendingCommandQueue queue;
    for (uint32_t i = 0; i < 129; ++i)
        queue.Push(kOsSession, ForSession(i), kQueueDesktop, 0);
    for (uint32_t i = 0; i < 257; ++i)
        queue.Push(kOsSession + 1, ForSession(i), kQueueDesktop, 0);
    std::vector<std::string> warnings;
    for (const std::string& line : log.Lines())
        if (const auto at = line.find("Warning send queue size:"); at != std::string::npos)
            warnings.push_back(line.substr(at));
    EXPECT_EQ(warnings, (std::vector<std::string>{"Warning send queue size:129", "Warning send queue size:257"}));
}

TEST(PendingCommandQueueTest, BoundsDropTheOldestWithAFewLines)
{
    struct Case {
        const char* name;
        uint32_t sessions;    // network sessions the entries cycle through
        std::size_t pushed;
        std::size_t kept;
        uint32_t firstSerial; // the oldest left
    };
    const Case cases[] = {
        {"the OS session's list", 1000, PendingCommandQueue::kMaxPerOSSession + 10, PendingCommandQueue::kMaxPerOSSession, 10},
        {"one network session's share", 1, PendingCommandQueue::kMaxPerSession + 10, PendingCommandQueue::kMaxPerSession, 10},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture log;
        PendingCommandQueue queue;
        for (uint32_t i = 0; i < c.pushed; ++i)
            queue.Push(kOsSession, ForSession(i % c.sessions, i), kQueueDesktop, 0);
        const auto serials = SerialsWaiting(queue, kOsSession);
        ASSERT_EQ(serials.size(), c.kept) << c.name;
        EXPECT_EQ(serials.front(), c.firstSerial) << c.name;
        EXPECT_EQ(serials.back(), c.pushed - 1) << c.name;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "is dropped"), int(rdhelper::LogRepeatLimiter::kLinesPerWindow))
            << c.name;
    }

    // One session's flood leaves another session's entry in place.
    PendingCommandQueue queue;
    queue.Push(kOsSession, ForSession(7, 1), kQueueDesktop, 0);
    for (uint32_t i = 0; i < PendingCommandQueue::kMaxPerSession * 3; ++i)
        queue.Push(kOsSession, ForSession(8, 100 + i), kQueueDesktop, 0);
    EXPECT_EQ(SerialsWaiting(queue, kOsSession).front(), 1u);
    EXPECT_EQ(queue.Size(), PendingCommandQueue::kMaxPerSession + 1);
}

// A local process may relay frames of up to 64 MiB to a type that never connects: the bytes a
// list holds are bounded, not only its entries. The pushing session's older entries go first,
// another session's only when it has none, and the newest stays even when it alone is larger.
TEST(PendingCommandQueueTest, LargeCommandsAreBoundByTheBytesTheyHold)
{
    const std::vector<uint8_t> megabyte(1u << 20, 0x5a);
    const auto large = [&](uint32_t rdSessionId, uint32_t serial, std::size_t megabytes = 1) {
        BCommand command = ForSession(rdSessionId, serial);
        const std::vector<uint8_t> payload(megabytes * megabyte.size(), 0x5a);
        command.SetParam(9, payload.data(), static_cast<int32_t>(payload.size()));
        return command;
    };
    const auto held = [](const PendingCommandQueue& queue, int32_t osSession) {
        uint64_t bytes = 0;
        for (const auto& entry : queue.EntriesOf(osSession))
            bytes += entry.command.GetSerializedSize64();
        return bytes;
    };
    const uint32_t fits = static_cast<uint32_t>(PendingCommandQueue::kMaxBytesPerOSSession / megabyte.size());

    rdtest::LogCapture log;
    PendingCommandQueue queue;
    queue.Push(kOsSession, ForSession(7, 1), kQueueDesktop, 0);
    for (uint32_t i = 0; i < fits + 8; ++i)
        queue.Push(kOsSession, large(8, 100 + i), kQueueDesktop, 0);
    EXPECT_LE(held(queue, kOsSession), PendingCommandQueue::kMaxBytesPerOSSession);
    auto serials = SerialsWaiting(queue, kOsSession);
    ASSERT_GE(serials.size(), 2u);
    EXPECT_EQ(serials.front(), 1u) << "another session's small entry stays";
    EXPECT_EQ(serials.back(), 100 + fits + 7) << "the newest stays";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "are dropped"), int(rdhelper::LogRepeatLimiter::kLinesPerWindow));

    // Alone larger than the bound: kept, and all that waited before goes.
    queue.Push(kOsSession, large(9, 500, fits + 1), kQueueDesktop, 0);
    EXPECT_EQ(SerialsWaiting(queue, kOsSession), std::vector<uint32_t>{500});
    // Taken, the list holds nothing: the next large entries fit again.
    EXPECT_EQ(queue.TakeDue(kOsSession, kQueueDesktop, 0).size(), 1u);
    queue.Push(kOsSession, large(8, 600), kQueueDesktop, 0);
    queue.Push(kOsSession, large(8, 601), kQueueDesktop, 0);
    EXPECT_EQ(SerialsWaiting(queue, kOsSession), (std::vector<uint32_t>{600, 601}));
}

} // namespace
