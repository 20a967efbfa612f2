// Key commands as the sender writes them, and the partner's platform as the keyboard sees it.
#include "gui/host/KeySender.h"

#include "core/BCommand.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "session/InfoCommandHandlerBase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace keysendertest {
namespace {

using rdgui::KeySender;
using rdhelper::BCommand;

// The parameters of one sent key command; absent ones nullopt.
struct Sent {
    std::optional<uint32_t> virtualKey, sideSpecific, unicode;
    std::optional<uint8_t> extended, keyUp;
    int64_t window = 0;
    bool operator==(const Sent&) const = default;
};

std::optional<uint32_t> U32(const BCommand& c, uint8_t id)
{
    const auto r = c.GetParamU32(id);
    return r.length ? std::optional<uint32_t>(r.value) : std::nullopt;
}
std::optional<uint8_t> U8(const BCommand& c, uint8_t id)
{
    const auto r = c.GetParamU8(id);
    return r.length ? std::optional<uint8_t>(r.value) : std::nullopt;
}

class Recorder {
public:
    explicit Recorder(KeySender& sender)
    {
        sender.setSendKeySignal([this](BCommand& command, int64_t window) {
            EXPECT_EQ(command.GetType(), KeySender::kTypeKey);
            EXPECT_EQ(command.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
            EXPECT_EQ(command.GetParamU32(BCommand::ParamStreamSelector).value, 1u);
            sent.push_back({U32(command, 0), U32(command, 8), U32(command, 1), U8(command, 4), U8(command, 2), window});
        });
    }
    std::vector<Sent> sent;
};

Sent Key(uint32_t virtualKey, std::optional<uint32_t> side, uint8_t extended, uint8_t up, int64_t window)
{
    return {virtualKey, side, std::nullopt, extended, up, window};
}

TEST(KeySenderTest, VirtualKeysGoSideNeutralWithTheSideSpecificKeyBeside)
{
    KeySender sender({});
    Recorder recorder(sender);
    sender.sendVirtualKey(161, -5, false, true);         // right shift
    sender.sendVirtualKey(162, 7, false, false);         // left control
    sender.sendVirtualKey(165, 7, true, true);           // right alt
    sender.sendVirtualKey(0x5B, 7, true, true);          // left Windows key
    sender.sendVirtualKey(0x41, 7, false);               // press and release
    EXPECT_EQ(recorder.sent, (std::vector<Sent>{Key(16, 161, 0, 0, -5), Key(17, 162, 0, 1, 7), Key(18, 165, 1, 0, 7),
                                                Key(0x5B, std::nullopt, 1, 0, 7), Key(0x41, std::nullopt, 0, 0, 7),
                                                Key(0x41, std::nullopt, 0, 1, 7)}));
}

TEST(KeySenderTest, TextGoesOneUnitPerCommandToEverySlotInOrder)
{
    KeySender sender({});
    Recorder first(sender);
    std::vector<int> order;
    sender.setSendKeySignal([&](BCommand&, int64_t) { order.push_back(2); });
    // A surrogate pair is two commands.
    const std::u16string text = u"\U0001F600";
    for (const char16_t unit : text)
        sender.sendUnicode(uint16_t(unit), 3);
    const auto unit = [](uint32_t u) { return Sent{std::nullopt, std::nullopt, u, std::nullopt, std::nullopt, 3}; };
    EXPECT_EQ(first.sent, (std::vector<Sent>{unit(0xD83D), unit(0xDE00)}));
    EXPECT_EQ(order.size(), 2u);
}

TEST(KeySenderTest, InputIsAllowedOnlyWhenTheCallbackSaysSo)
{
    KeySender sender({});
    // Without a slot the command is dropped.
    sender.sendUnicode(u'a', 1);
    EXPECT_FALSE(sender.isInputAllowed());
    bool allowed = true;
    sender.setInputAllowedCallback([&] { return allowed; });
    EXPECT_TRUE(sender.isInputAllowed());
    allowed = false;
    EXPECT_FALSE(sender.isInputAllowed());
    EXPECT_TRUE(sender.inputAllowedCallback());
}

class Session : public rdshared::CServerClientBase {
public:
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 1; }
};

TEST(KeySenderTest, PartnerPlatformDecidesWindowsAndLinux)
{
    constexpr uint32_t kSession = 7402;
    const auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = kSession;
    const auto socket = rdshared::CPseudoSocket::GetOrCreate(kSession);
    auto session = std::make_shared<Session>(params);
    auto info = std::make_shared<rdshared::InfoCommandHandlerBase>(params);
    info->SetSocket(socket);
    session->SetPartnerInformation(info);
    KeySender sender(session);

    struct Case {
        int32_t platform;
        bool windows, linux;
    };
    for (const Case c : {Case{0, true, false}, Case{-1, true, false}, Case{0x0FFF, true, false},
                         Case{0x1000, false, false}, Case{0x8000, false, true}, Case{0x8001, false, false}}) {
        BCommand partner(rdshared::InfoCommandHandlerBase::CommandType, BCommand::ClassSession);
        partner.SetParamInt32(rdshared::InfoCommandHandlerBase::ParamPlatform, c.platform);
        info->ProcessInfoCommand(partner);
        EXPECT_EQ(sender.isRemoteMachineWindows(), c.windows) << c.platform;
        EXPECT_EQ(sender.isRemoteMachineLinux(), c.linux) << c.platform;
    }
    // Without a session the partner is neither.
    session.reset();
    EXPECT_FALSE(sender.isRemoteMachineWindows());
    EXPECT_FALSE(sender.isRemoteMachineLinux());
    socket->Close(false);
}

} // namespace
} // namespace keysendertest
