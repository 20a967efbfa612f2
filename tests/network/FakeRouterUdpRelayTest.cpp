// The fake router program passes the partners' hole-punching commands between the two links of a
// spliced session byte for byte and in order, also while it plays the meeting router.
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "support/FakeRouterPeer.h"
#include "support/FakeRouterProcess.h"
#include "support/ScriptedPartner.h"
#include "transport/UdpFlowMessage.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <optional>
#include <string>
#include <vector>

#ifdef RD_FAKE_ROUTER_PATH
namespace {

using rdhelper::CCommand;
using rdasiolib::UdpFlowMessage;

constexpr uint32_t kActiveId = 1001;
constexpr uint32_t kPassiveId = 2002;

std::vector<uint8_t> CommandBytes(const CCommand& command)
{
    return std::vector<uint8_t>(command.GetData(), command.GetData() + command.GetLength());
}

// A flow whose every byte after the kind (byte 0) differs from its neighbours, so that a
// rewritten field shows.
CCommand Flow(uint8_t kind, uint8_t seed)
{
    CCommand command = UdpFlowMessage(kind).ToCommand();
    for (uint32_t i = 1; i < command.GetLength(); ++i)
        command.GetData()[i] = uint8_t(seed + i);
    return command;
}

// Reads what `to` receives of `sent`, in the order sent, and compares type and bytes.
void ExpectRelayed(rdtest::ScriptedPartner& to, const std::vector<CCommand>& sent, const std::string& options)
{
    for (const CCommand& command : sent) {
        const std::optional<CCommand> relayed = to.Next(command.GetType());
        ASSERT_TRUE(relayed) << options << " type " << command.GetType();
        EXPECT_EQ(CommandBytes(*relayed), CommandBytes(command)) << options << " type " << command.GetType();
    }
}

TEST(FakeRouterUdpRelay, HolePunchingCommandsCrossASplicedSessionUnchangedInBothDirections)
{
    for (const std::vector<std::string>& options : {std::vector<std::string>{},
                                                    std::vector<std::string>{"--meeting-router", "1"}}) {
        const std::string named = options.empty() ? "plain" : "meeting router";
        rdtest::FakeRouterProcess router(RD_FAKE_ROUTER_PATH, options);
        rdtest::FakeRouterPeer keepAlive(router.Port(), kPassiveId);
        rdtest::ScriptedPartner active(router.Port(), kActiveId);
        active.RequestConnect(kPassiveId, 9);
        const std::optional<CCommand> request = keepAlive.Next(rdhelper::CMD_REQUESTCONNECT);
        ASSERT_TRUE(request) << named;
        rdtest::ScriptedPartner passive(router.Port(), kPassiveId);
        passive.Send(CCommand(rdhelper::CMD_CONNECTTOWAITINGTHREAD, request->GetData(), request->GetLength()));
        ASSERT_TRUE(active.Next(rdhelper::CMD_IDENTIFY)) << named;
        ASSERT_TRUE(passive.Next(rdhelper::CMD_IDENTIFY)) << named;

        // The partner's flow comes first; the router's note that the partner switched may follow.
        const std::vector<CCommand> toPassive{Flow(UdpFlowMessage::UDPFLOW_HANDSHAKE, 1),
                                              CCommand(rdhelper::CMD_DISCONNECT_SWITCHEDTOUDP),
                                              Flow(UdpFlowMessage::UDPFLOW_PUNCHINIT, 7)};
        const std::vector<CCommand> toActive{Flow(UdpFlowMessage::UDPFLOW_HANDSHAKE2, 3),
                                             Flow(UdpFlowMessage::UDPFLOW_DISCONNECT_SWITCHEDTOUDP, 5),
                                             CCommand(rdhelper::CMD_DISCONNECT_SWITCHEDTOUDP)};
        for (const CCommand& command : toPassive)
            active.Send(command);
        for (const CCommand& command : toActive)
            passive.Send(command);
        ExpectRelayed(passive, toPassive, named);
        ExpectRelayed(active, toActive, named);
        const int status = router.Stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << named;
    }
}

} // namespace
#endif
