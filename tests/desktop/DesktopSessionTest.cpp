#include "desktop/DesktopScreenSender.h"
#include "desktop/BackMonitorCommands.h"
#include "desktop/DesktopSessionHost.h"
#include "desktop/DesktopGuiCommands.h"
#include "desktop/DesktopTileEncoder.h"
#include "desktop/DesktopMouseInjector.h"
#include "desktop/DesktopKeyboardInjector.h"
#include "gui/host/CKeyboard.h"
#include "gui/host/KeyInjecting.h"
#include "gui/host/Keyboard.h"
#include "support/FakeUnicodeKeyMap.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/ModuleType.h"
#include "gui/client/CRemoteDesktop.h"
#include "support/ClientRemoteDesktop.h"
#include "gui/host/CServerGUI.h"
#include "gui/remote/RemoteCursorForView.h"
#include "gui/shell/IpcClientCommandHandlerImpl.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "platform/ScreenCapture.h"
#include "platform/XCursorImage.h"
#include "platform/XTestInput.h"
#include "login/AskForConfirmationServer.h"
#include "login/BlockInformation.h"
#include "session/CConnectParam.h"
#include "login/CLoginServer.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/RCAccessControl.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "screen/CTileArrayDecoder.h"
#include "screen/FrameChecksum.h"
#include "login/LoginProtocol.h"
#include "login/LoginRegistry.h"
#include "settings/UserSettingsKeys.h"
#include "session/TQualitySettingsStruct.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/LoginAnswerLink.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestControllingPeer.h"
#include "support/TestUserSettings.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"
#include "support/xclient/TestXClientProcess.h"
#include "support/PixelBitmaps.h"
#include "support/ScreenPicture.h"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace desktopsessiontest {
namespace {

using rdhelper::BCommand;
using rdshared::CBitmapBuffer;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;

using rdshared::DesktopScreenSender;
using rdshared::DesktopSessionHost;
namespace login = rdshared::login;
namespace keys = rdclientbase::ClientSettingsKeys;

constexpr rdhelper::ParticipantIdentifier kPartner{0x01020304u, 7};
using rdtest::ScreenPicture;
constexpr uint32_t kTile = ScreenPicture::kTile;
static_assert(kTile == uint32_t(DesktopScreenSender::kTileSize));
constexpr uint32_t kWidth = ScreenPicture::kWidth, kHeight = ScreenPicture::kHeight;
constexpr double kMinPsnr = ScreenPicture::kMinJpegPsnr;

// 0x00RRGGBB of the picture before any change.
uint32_t Picture(uint32_t x, uint32_t y) { return ScreenPicture::Pixel(x, y); }

uint32_t At(const CBitmapBuffer& bitmap, uint32_t x, uint32_t y)
{
    uint32_t pixel = 0;
    std::memcpy(&pixel, bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * 4, 4);
    return pixel;
}

double Psnr(const CBitmapBuffer& a, const CBitmapBuffer& b, const CRect& r) { return rdtest::RectPsnr32(a, b, r); }

// The decoded screen holds the captured pixels: exactly, but for the photo tile, which lies
// within the PSNR and is not exact (it went as JPEG).
void ExpectDecodedAsCaptured(const CBitmapBuffer& decoded, const CBitmapBuffer& captured)
{
    const CRect photo(3 * kTile, 0, 4 * kTile, kTile);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            if (int32_t(x) < photo.left || int32_t(x) >= photo.right || int32_t(y) >= photo.bottom) {
                ASSERT_EQ(At(decoded, x, y), At(captured, x, y)) << x << "," << y;
            }
    const double psnr = Psnr(decoded, captured, photo);
    EXPECT_GE(psnr, kMinPsnr);
    EXPECT_LT(psnr, 99.0);
}

std::string FrameLine(uint32_t frame, const CBitmapBuffer& bitmap)
{
    return (boost::format("Decoded frame %1%: %2%x%3% crc32=%4$08x") % frame % bitmap.GetWidth() %
            bitmap.GetHeight() % rdshared::FrameCrc32(bitmap))
        .str();
}

// A remote desktop of the controlling side, its replies going to the sending side's socket.
class ControllingScreen {
public:
    ControllingScreen(std::shared_ptr<rdtest::PseudoSocketPairLink> link, uint32_t own, uint32_t sender)
    {
        link->Pair(own, sender);
        ownSocket = CPseudoSocket::GetOrCreate(own);
        senderSocket = CPseudoSocket::GetOrCreate(sender);
        screen = std::make_unique<rdtest::ClientRemoteDesktop>(ownSocket, kPartner);
        desktop = screen->desktop;
    }
    ~ControllingScreen()
    {
        ownSocket->Close(false);
        senderSocket->Close(false);
    }
    // The reply that reached the sending side, if any.
    std::shared_ptr<BCommand> Reply()
    {
        std::shared_ptr<BCommand> command;
        return senderSocket->Receive(command, false) == CPseudoSocket::Received ? command : nullptr;
    }

    std::shared_ptr<CPseudoSocket> ownSocket, senderSocket;
    std::unique_ptr<rdtest::ClientRemoteDesktop> screen;
    std::shared_ptr<rdgui::CRemoteDesktop> desktop;
};

TEST(DesktopScreenSenderOnXvfb, CapturedScreenDecodesOnTheControllingSideWithTheSameFrameCrc)
{
    rdtest::XvfbServer xvfb{ScreenPicture::XvfbScreenSize()};
    if (!xvfb.Available())
        GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();
    rdtest::XvfbScreen drawing(xvfb.Name());
    ASSERT_TRUE(drawing.Connected());
    ScreenPicture::Draw(drawing);

    rdhelper::SetModuleType(1);
    rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
    const auto link = std::make_shared<rdtest::PseudoSocketPairLink>();
    rdshared::InterProcessSharedInstance.Set(link);
    rdtest::LogCapture log;
    {
        ControllingScreen controlling(link, 6410, 6411);
        const auto screen = DesktopSessionHost::OpenXScreen(xvfb.Name());
        ASSERT_TRUE(screen);
        const auto sender = DesktopScreenSender::Create(
            screen->Width(), screen->Height(), 5,
            [&](CBitmapBuffer& b, rdshared::ScreenRefresh& r) { return screen->Capture(b, r); });
        ASSERT_TRUE(sender);
        ASSERT_TRUE(controlling.desktop->Received_DisplayParams(sender->MakeDisplayParams()));
        const auto decoded = controlling.screen->Bitmap();
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->GetWidth(), kWidth);

        // The first frame carries every tile, the acknowledgement request last.
        std::vector<BCommand> update = sender->NextUpdate();
        ASSERT_EQ(update.size(), 11u);
        EXPECT_EQ(sender->GetLastTiles().size(), 10u);
        EXPECT_TRUE(update.back().HasParam(rdshared::CScreenUpdateDecompressor::kParamAcknowledge));
        for (const BCommand& command : update)
            controlling.desktop->ProcessCommand(std::make_shared<BCommand>(command));
        ExpectDecodedAsCaptured(*decoded, sender->GetScreen());
        EXPECT_EQ(rdshared::FrameCrc32(*decoded), rdshared::FrameCrc32(sender->GetOwnDecode()));
        // Both ends log the same line for the frame.
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), FrameLine(1, *decoded)), 2) << log.Text();

        // No next frame before the reply, and none without a change.
        EXPECT_TRUE(sender->NextUpdate().empty());
        const auto reply = controlling.Reply();
        ASSERT_TRUE(reply);
        EXPECT_TRUE(sender->TakeReply(*reply));
        EXPECT_FALSE(sender->TakeReply(*reply));
        EXPECT_TRUE(sender->NextUpdate().empty());

        // A change in the second row's second tile goes alone.
        drawing.FillRectangle(70, 70, 20, 20, 0x00FF00);
        update = sender->NextUpdate();
        ASSERT_EQ(update.size(), 2u);
        EXPECT_EQ(sender->GetLastTiles(), std::vector<unsigned short>{6});
        for (const BCommand& command : update)
            controlling.desktop->ProcessCommand(std::make_shared<BCommand>(command));
        EXPECT_EQ(At(*decoded, 75, 75), 0xFF00FF00u);
        ExpectDecodedAsCaptured(*decoded, sender->GetScreen());
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), FrameLine(2, *decoded)), 2) << log.Text();
    }
    rdshared::InterProcessSharedInstance.Reset();
    rdshared::UserSettingsInstance.Reset();
}

TEST(DesktopScreenSender, ScreensWithoutATileGridAreRefused)
{
    const auto capture = [](CBitmapBuffer&, rdshared::ScreenRefresh&) { return true; };
    EXPECT_FALSE(DesktopScreenSender::Create(0, 100, 1, capture));
    EXPECT_FALSE(DesktopScreenSender::Create(64 * 257, 64 * 256, 1, capture));
    EXPECT_TRUE(DesktopScreenSender::Create(1, 1, 1, capture));
}

// A fixed picture.
class PictureScreen : public rdshared::IScreenSource {
public:
    uint32_t Width() override { return kWidth; }
    uint32_t Height() override { return kHeight; }
    bool Capture(CBitmapBuffer& screen, rdshared::ScreenRefresh&) override
    {
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint32_t pixel = Picture(x, y) | 0xFF000000u;
                std::memcpy(screen.GetData() + size_t(y) * screen.GetStride() + size_t(x) * 4, &pixel, 4);
            }
        return true;
    }
    void WaitForChange(std::chrono::milliseconds limit) override
    {
        std::unique_lock lock(m_lock);
        m_wake.wait_for(lock, limit);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
};

constexpr const wchar_t* kSessionPassword = L"right-one";

class DesktopSessionHostTest : public testing::Test {
protected:
    DesktopSessionHostTest()
    {
        rdhelper::SetModuleType(1);
        settings->SetProperty(rdgui::CServerGUI::kFixedPassword, std::wstring(kSessionPassword), false,
                              rdhelper::ChangedByUser);
        rdgui::CServerGUI(settings).UpdateSessionPassword(false);
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
    }
    ~DesktopSessionHostTest() override
    {
        for (const uint32_t id : used)
            if (const auto socket = CPseudoSocket::Find(id))
                socket->Close(false);
        host->Stop();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    // The network side's announcement of an incoming remote-control connection of the partner on
    // session `id`; the peer speaks on `id + 1`.
    void Incoming(uint32_t id, uint32_t partnerID)
    {
        used.push_back(id);
        used.push_back(id + 1);
        link->Pair(id, id + 1);
        peer = std::make_unique<rdtest::TestControllingPeer>(id + 1);
        BCommand command(login::IpcIncomingConnection, login::IpcClassSession);
        command.SetParamU32(252, id);
        command.SetParamU32(1, partnerID);
        ASSERT_TRUE(host->HandleCommand(command));
        ASSERT_TRUE(rdshared::LoginRegistry::GetInstance()->Find(id));
    }

    // Greeting, information and the password answer to every challenge: the verdict (1 in, 0
    // refused), -2 when the partner is still blocked, -1 when the socket closed. `beforeAnswer`
    // runs before each of the partner's answers.
    int LogIn(const std::wstring& password, uint32_t mode = CConnectParam::ModeRemoteControl,
              const std::function<void()>& beforeAnswer = [] {})
    {
        beforeAnswer();
        if (peer->Greeting() != login::GreetingOk)
            return -1;
        beforeAnswer();
        if (!peer->Information(mode))
            return -1;
        std::shared_ptr<BCommand> command = peer->Read();
        for (;;) {
            if (!command)
                return -1;
            if (command->GetType() != login::CmdAuthenticate) {
                command = peer->Read();
                continue;
            }
            // A verdict may carry the block it starts; an attempt while blocked gets the block alone.
            if (const auto verdict = command->GetParamU32(2); verdict.length)
                return int(verdict.value);
            if (command->GetParamU32(4).value == 1 && command->GetParamU32(5).value > 0)
                return -2;
            const rdhelper::ByteArrayTuple challenge = command->GetParam(0);
            if (command->HasParam(3))
                attemptsLeft.push_back(command->GetParamU32(3).value);
            BCommand proof(login::CmdAuthenticate, BCommand::ClassSession);
            proof.SetParamU32(26, 1);
            proof.SetParamByteBuffer(1, rdtest::TestControllingPeer::PasswordResponse(challenge, password), true);
            beforeAnswer();
            if (!peer->SendAuthenticate(proof))
                return -1;
            command = peer->ProveStoredPassword(password);
        }
    }

    // The host's screen starts with its information command, which names it to the session; the
    // partner answers with its own (`answer`, unless empty), and then come the display parameters:
    // they are returned.
    std::shared_ptr<BCommand> ReadScreenStart(std::optional<BCommand> answer = BCommand(rdgui::CClient::kTypeInfo,
                                                                                      BCommand::ClassSession))
    {
        const std::shared_ptr<BCommand> info = peer->Read();
        if (!info || info->GetType() != rdgui::CClient::kTypeInfo) {
            ADD_FAILURE() << "the screen does not start with the host's information command";
            return info;
        }
        if (answer && !peer->SendAuthenticate(*answer)) {
            ADD_FAILURE() << "the partner's Info did not go";
            return nullptr;
        }
        return peer->Read();
    }

    // The host's end of session `id` closes, and nothing of the screen has reached the partner.
    void ExpectClosedWithoutScreen(uint32_t id)
    {
        EXPECT_TRUE(rdtest::Eventually([id] { return !CPseudoSocket::Find(id); })) << "the session is served";
        for (std::shared_ptr<BCommand> command;
             CPseudoSocket::Find(id + 1)->Receive(command, false) == CPseudoSocket::Received;)
            EXPECT_NE(command->GetType(), rdgui::CRemoteDesktop::kTypeDisplayParams);
    }
    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
    }

    std::shared_ptr<rdtest::LoginAnswerLink> link = std::make_shared<rdtest::LoginAnswerLink>(0);
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<DesktopSessionHost> host =
        DesktopSessionHost::Create([] { return std::make_unique<PictureScreen>(); });
    std::unique_ptr<rdtest::TestControllingPeer> peer;
    std::vector<uint32_t> used;
    std::vector<uint32_t> attemptsLeft;
    rdtest::LogCapture log;
};

TEST_F(DesktopSessionHostTest, PartnerWithTheSessionPasswordGetsTheScreenAndBothEndsAgreeOnTheFrame)
{
    Incoming(6500, 880001);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));

    const rdtest::ClientRemoteDesktop viewer(CPseudoSocket::Find(6501), kPartner);
    const auto& desktop = viewer.desktop;
    std::shared_ptr<BCommand> command = ReadScreenStart();
    ASSERT_TRUE(command);
    ASSERT_EQ(command->GetType(), rdgui::CRemoteDesktop::kTypeDisplayParams);
    ASSERT_TRUE(desktop->Received_DisplayParams(*command));
    // The frame ends with its acknowledgement request, which the remote desktop answers.
    do {
        command = peer->Read();
        ASSERT_TRUE(command);
        desktop->ProcessCommand(command);
    } while (!command->HasParam(rdshared::CScreenUpdateDecompressor::kParamAcknowledge));

    CBitmapBuffer captured(kWidth, kHeight, 32);
    rdshared::ScreenRefresh refreshed;
    PictureScreen().Capture(captured, refreshed);
    ExpectDecodedAsCaptured(*viewer.Bitmap(), captured);
    // The whole screen stream, from the display parameters on, goes in one plain class, which
    // keeps its order.
    size_t screenCommands = 0;
    for (const rdtest::PseudoSocketPairLink::Sent& sent : link->PartnerTraffic()) {
        const BCommand& partner = sent.command;
        if (partner.GetParamU32(CPseudoSocket::ParamSessionID).value != 6500 ||
            (screenCommands == 0 && partner.GetType() != rdgui::CRemoteDesktop::kTypeDisplayParams))
            continue;
        ++screenCommands;
        EXPECT_EQ(partner.GetParamU32(CPseudoSocket::ParamSendClass).value, CPseudoSocket::SendClassScreen);
    }
    EXPECT_GE(screenCommands, 3u);
    // The host's own decode was logged before the frame went, so the line is there twice now.
    EXPECT_TRUE(rdtest::Eventually([&] { return rdtest::CountContaining(log.Lines(), FrameLine(1, *viewer.Bitmap())) == 2; }))
        << log.Text();
}

TEST_F(DesktopSessionHostTest, WrongPasswordIsRefusedWithoutAScreenAndBlocksTheNextAttempt)
{
    Incoming(6520, 880002);
    EXPECT_EQ(LogIn(L"wrong"), 0);
    // Without the service's block record the login allows the reduced two attempts.
    EXPECT_EQ(attemptsLeft, (std::vector<uint32_t>{1}));
    ASSERT_TRUE(rdtest::Eventually([] { return !rdshared::LoginRegistry::GetInstance()->Find(6520); }));
    // Nothing of the screen reached the partner.
    for (std::shared_ptr<BCommand> command; CPseudoSocket::Find(6521)->Receive(command, false) == CPseudoSocket::Received;)
        EXPECT_NE(command->GetType(), rdgui::CRemoteDesktop::kTypeDisplayParams);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "logged in for remote control"), 0);

    // The same partner again: still blocked, even with the right password.
    Incoming(6540, 880002);
    EXPECT_EQ(LogIn(kSessionPassword), -2);
}

// The network side announced no meeting: a partner that names the meeting mode is refused before
// any authentication, also where incoming connections are not accepted at all, and whatever it
// asks for next it sees no screen.
TEST_F(DesktopSessionHostTest, APartnerNamingAMeetingOnARemoteControlSessionIsRefusedAndSeesNoScreen)
{
    for (const bool acceptIncoming : {true, false}) {
        SCOPED_TRACE(acceptIncoming);
        Set(keys::kSecurity_AcceptIncoming, acceptIncoming);
        const uint32_t id = acceptIncoming ? 6800 : 6820;
        Incoming(id, 880010);
        ASSERT_EQ(peer->Greeting(), login::GreetingOk);
        ASSERT_TRUE(peer->Information(CConnectParam::ModeMeeting));
        std::shared_ptr<BCommand> reply = peer->Read();
        while (reply && reply->GetType() != login::CmdAuthenticate)
            reply = peer->Read();
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->HasParam(2)) << "a verdict without a challenge";
        EXPECT_EQ(reply->GetParamU32(rdshared::CLoginServer::ParamRefusalReason).value,
                  rdshared::CLoginServer::RefusedNotAccepted);
        peer->ConnectionMode(CConnectParam::ModeRemoteControl);
        ExpectClosedWithoutScreen(id);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "logged in for remote control"), 0);
}

// A partner that logged in for one mode does not get another one by asking for it afterwards.
TEST_F(DesktopSessionHostTest, APartnerWorksOnlyInTheModeItLoggedInFor)
{
    Incoming(6840, 880011);
    ASSERT_EQ(LogIn(kSessionPassword, CConnectParam::ModeRemoteSupport), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    ExpectClosedWithoutScreen(6840);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "partner authenticated for mode 10 asks for mode 1"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "logged in for remote control"), 0);
}

// A partner that asks for remote control with the remote-support flag logs in for remote support:
// the session goes to the interface with the hand-over, and this process shows it no screen.
TEST_F(DesktopSessionHostTest, ARemoteSupportLoginIsHandedToTheInterfaceWithoutAScreen)
{
    Incoming(6900, 880020);
    peer->editInfo = [](BCommand& info) { info.SetParamBool(21, true); };
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    ExpectClosedWithoutScreen(6900);
    std::vector<BCommand> handOvers;
    ASSERT_TRUE(rdtest::Eventually([&] {
        handOvers.clear();
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetType() == DesktopSessionHost::kTypeHandOver &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == login::IpcClassSession)
                handOvers.push_back(sent.command);
        return !handOvers.empty();
    }));
    ASSERT_EQ(handOvers.size(), 1u);
    EXPECT_EQ(handOvers[0].GetParamU32(CPseudoSocket::ParamSessionID).value, 6900u);
    EXPECT_EQ(handOvers[0].GetParamU32(2).value, CConnectParam::ModeRemoteSupport);
    EXPECT_TRUE(handOvers[0].GetParamBool(DesktopSessionHost::kParamRemoteSupportFlag).value);
    EXPECT_TRUE(handOvers[0].GetParamBool(DesktopSessionHost::kParamPartnerInMeetings).value);
    EXPECT_EQ(handOvers[0].GetParamU32(1).value, 880020u);
    // The session goes on, in the interface: nothing here ends it.
    for (const auto& sent : link->SentCommands())
        EXPECT_FALSE(sent.command.GetType() == login::IpcTerminate &&
                     sent.command.GetParamU32(CPseudoSocket::ParamSessionID).value == 6900u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "logged in for remote support, session 6900"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "logged in for remote control"), 0);
}

// Denied viewing: the partner that knows the password sees nothing of the screen.
TEST_F(DesktopSessionHostTest, APartnerThatMayNotViewTheDesktopGetsNoScreen)
{
    Set(keys::kAccessControl_AC_Server_AccessControlType, int32_t(rdclientbase::RCAccessControl::Custom));
    Set(keys::kAccessControl_AC_Server_Custom_AllowPartnerViewDesktop, int32_t(rdclientbase::RCAccessControl::Denied));
    Set(keys::kAccessControl_AC_Server_Custom_RemoteControlAccess, int32_t(rdclientbase::RCAccessControl::Denied));
    Incoming(6860, 880012);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    ExpectClosedWithoutScreen(6860);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "the access control denies viewing the screen"), 1);
}

// Viewing after confirmation: the local user is asked once the partner logged in, and the screen
// goes out only when the user agrees.
TEST_F(DesktopSessionHostTest, ViewingAfterConfirmationAsksTheLocalUserFirst)
{
    using rdshared::AskForConfirmationServer;
    // An interface process is connected: it answers whether it is visible and the question.
    link = std::make_shared<rdtest::LoginAnswerLink>(rdinterprocessbase::InterProcessBase::ProcessTypeGUI);
    rdshared::InterProcessSharedInstance.Set(link);
    Set(keys::kAccessControl_AC_Server_AccessControlType, int32_t(rdclientbase::RCAccessControl::ConfirmAll));
    uint32_t id = 6880;
    for (const uint32_t answer : {AskForConfirmationServer::AnswerAccepted, AskForConfirmationServer::AnswerRefused}) {
        SCOPED_TRACE(answer);
        std::thread gui([&] {
            BCommand visible;
            visible.SetParamBool(rdshared::CLoginServer::ParamWindowVisible, true);
            ASSERT_TRUE(link->WaitForRequest(rdshared::CLoginServer::IpcLoginState));
            ASSERT_TRUE(link->Answer(rdshared::CLoginServer::IpcLoginState, visible));
            BCommand decision;
            decision.SetParamU32(AskForConfirmationServer::ParamAnswer, answer);
            ASSERT_TRUE(link->WaitForRequest(AskForConfirmationServer::ControlQuickAccessMsgBox));
            ASSERT_TRUE(link->Answer(AskForConfirmationServer::ControlQuickAccessMsgBox, decision));
        });
        Incoming(id, 880013);
        EXPECT_EQ(LogIn(kSessionPassword), 1);
        EXPECT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
        if (answer == AskForConfirmationServer::AnswerAccepted) {
            const std::shared_ptr<BCommand> params = ReadScreenStart();
            EXPECT_TRUE(params && params->GetType() == rdgui::CRemoteDesktop::kTypeDisplayParams);
        } else {
            ExpectClosedWithoutScreen(id);
        }
        gui.join();
        id += 20;
    }
    EXPECT_EQ(link->CountSent(BCommand::ClassIpcControl, AskForConfirmationServer::ControlQuickAccessMsgBox), 2);
}

// The fixed picture, counting how often it is read and waited on.
class CountingScreen : public PictureScreen {
public:
    struct Counts {
        std::atomic<int> captures{0};
        std::atomic<int> waits{0};
    };
    explicit CountingScreen(std::shared_ptr<Counts> counts) : m_counts(std::move(counts)) {}
    bool Capture(CBitmapBuffer& screen, rdshared::ScreenRefresh& refreshed) override
    {
        ++m_counts->captures;
        return PictureScreen::Capture(screen, refreshed);
    }
    void WaitForChange(std::chrono::milliseconds limit) override
    {
        PictureScreen::WaitForChange(limit);
        ++m_counts->waits;
    }

private:
    std::shared_ptr<Counts> m_counts;
};

// The local cursor of a test: the picture it is given, counting its reads; the session's screen
// looks again as soon as it changes.
class CursorStage {
public:
    void Show(const rdplatform::CursorPicture& picture)
    {
        {
            std::lock_guard lock(m_lock);
            m_picture = picture;
        }
        m_wake.notify_all();
    }
    std::optional<rdplatform::CursorPicture> Read()
    {
        std::lock_guard lock(m_lock);
        ++m_reads;
        return m_picture;
    }
    int Reads() const
    {
        std::lock_guard lock(m_lock);
        return m_reads;
    }
    void WaitForChange(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_lock);
        m_wake.wait_for(lock, limit);
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::optional<rdplatform::CursorPicture> m_picture;
    int m_reads = 0;
};

class StageCursor : public rdplatform::XCursorImage {
public:
    explicit StageCursor(std::shared_ptr<CursorStage> stage) : m_stage(std::move(stage)) {}
    std::optional<rdplatform::CursorPicture> Read(std::optional<uint32_t>) override { return m_stage->Read(); }

private:
    std::shared_ptr<CursorStage> m_stage;
};

class StageScreen : public PictureScreen {
public:
    explicit StageScreen(std::shared_ptr<CursorStage> stage) : m_stage(std::move(stage)) {}
    void WaitForChange(std::chrono::milliseconds limit) override { m_stage->WaitForChange(limit); }

private:
    std::shared_ptr<CursorStage> m_stage;
};

rdplatform::CursorPicture CursorOf(uint32_t serial, uint32_t side, int32_t x, int32_t y)
{
    rdplatform::CursorPicture picture;
    picture.serial = serial;
    picture.width = picture.height = side;
    picture.xHot = 1;
    picture.yHot = side - 1;
    picture.x = x;
    picture.y = y;
    for (uint32_t i = 0; i < side * side; ++i)
        picture.argb.push_back(i % 3 ? 0xFF000000u | (serial << 16) | i : 0);
    return picture;
}

// The next cursor command of the host, the screen commands before it decoded by `viewer`, which
// replies to them; null when none comes.
std::shared_ptr<BCommand> NextCursorCommand(rdtest::TestControllingPeer& peer,
                                            const rdtest::ClientRemoteDesktop& viewer)
{
    for (int i = 0; i < 1000; ++i) {
        const std::shared_ptr<BCommand> command = peer.Read();
        if (!command)
            return nullptr;
        if (command->GetType() == rdgui::CRemoteDesktop::kTypeCursor)
            return command;
        viewer.desktop->ProcessCommand(command);
    }
    return nullptr;
}

// What the partner's cursor makes of a command: the image, the hot spot and the position.
struct SeenCursor {
    bool shape = false;
    std::vector<uint32_t> argb;
    CPoint hotSpot;
    CPoint position;
};

class PartnerCursor {
public:
    SeenCursor Take(const std::shared_ptr<BCommand>& command)
    {
        SeenCursor seen;
        if (!command)
            return seen;
        seen.shape = command->HasParam(rdgui::RemoteCursor::kParamMaskBits);
        m_cursor.Received_Cursor(command);
        if (const auto image = m_cursor.GetCursor())
            seen.argb = image->argb;
        if (const auto info = m_cursor.GetCursorInfo())
            seen.hotSpot = info->hotSpot;
        seen.position = m_cursor.GetPartnerPosition();
        return seen;
    }

private:
    rdgui::RemoteCursorForView m_cursor;
};

TEST_F(DesktopSessionHostTest, TheLocalCursorGoesWithItsShapeOnlyWhenTheShapeChangesAndAloneWhenItMoves)
{
    const auto stage = std::make_shared<CursorStage>();
    stage->Show(CursorOf(1, 4, 10, 20));
    host = DesktopSessionHost::Create([stage] { return std::make_unique<StageScreen>(stage); });
    host->SetCursorFactory([stage] { return std::make_unique<StageCursor>(stage); });
    Incoming(6900, 880030);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    const rdtest::ClientRemoteDesktop viewer(CPseudoSocket::Find(6901), kPartner);
    const std::shared_ptr<BCommand> params = ReadScreenStart();
    ASSERT_TRUE(params);
    ASSERT_EQ(params->GetType(), rdgui::CRemoteDesktop::kTypeDisplayParams);
    ASSERT_TRUE(viewer.desktop->Received_DisplayParams(*params));
    PartnerCursor partner;

    // The first look sends the shape with the position.
    SeenCursor seen = partner.Take(NextCursorCommand(*peer, viewer));
    EXPECT_TRUE(seen.shape);
    EXPECT_EQ(seen.argb, CursorOf(1, 4, 10, 20).argb);
    EXPECT_EQ(seen.hotSpot, CPoint(1, 3));
    EXPECT_EQ(seen.position, CPoint(10, 20));

    // Looks that find no change send nothing; a move goes without the shape.
    const int reads = stage->Reads();
    ASSERT_TRUE(rdtest::Eventually([&] { return stage->Reads() >= reads + 2; }));
    stage->Show(CursorOf(1, 4, 11, 20));
    seen = partner.Take(NextCursorCommand(*peer, viewer));
    EXPECT_FALSE(seen.shape);
    EXPECT_EQ(seen.position, CPoint(11, 20));
    EXPECT_EQ(seen.argb, CursorOf(1, 4, 10, 20).argb);

    // A new shape where the cursor is.
    stage->Show(CursorOf(2, 8, 11, 20));
    seen = partner.Take(NextCursorCommand(*peer, viewer));
    EXPECT_TRUE(seen.shape);
    EXPECT_EQ(seen.argb, CursorOf(2, 8, 11, 20).argb);
    EXPECT_EQ(seen.hotSpot, CPoint(1, 7));

    // A shape too large for the partner: only its position goes, and the partner keeps the last.
    stage->Show(CursorOf(3, 300, 40, 50));
    seen = partner.Take(NextCursorCommand(*peer, viewer));
    EXPECT_FALSE(seen.shape);
    EXPECT_EQ(seen.position, CPoint(40, 50));
    EXPECT_EQ(seen.argb, CursorOf(2, 8, 11, 20).argb);
}

// The cursor of an X display: the test X client's own over its window, then one the test sets
// elsewhere.
TEST_F(DesktopSessionHostTest, TheXDisplaysCursorReachesThePartnerAsItChanges)
{
    namespace xclient = rdtest::xclient;
    constexpr int kSide = 320, kTall = 240;
    rdtest::XvfbServer xvfb{std::to_string(kSide) + "x" + std::to_string(kTall) + "x24"};
    if (!xvfb.Available())
        GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();
    const std::string display = xvfb.Name();
    host = DesktopSessionHost::Create([display] { return DesktopSessionHost::OpenXScreen(display); });
    host->SetCursorFactory([display] { return rdplatform::XCursorImage::Open(display); });
    // The session's X connections go before the server.
    struct StopFirst {
        DesktopSessionHost& host;
        ~StopFirst() { host.Stop(); }
    } stopFirst{*host};
    rdtest::TestXClientProcess client(RD_TEST_XCLIENT_PATH, display, kSide, kTall,
                                      std::vector<uint32_t>(kSide * kTall, 0x204060), true);
    ASSERT_TRUE(client.WaitReady());
    std::string problem;
    const auto pointer = rdplatform::XTestInput::Open(display, &problem);
    ASSERT_TRUE(pointer) << problem;
    pointer->MoveTo(100, 50);
    pointer->Flush();
    std::vector<uint32_t> clientCursor;
    for (unsigned y = 0; y < xclient::kCursorSide; ++y)
        for (unsigned x = 0; x < xclient::kCursorSide; ++x)
            clientCursor.push_back(xclient::CursorPixel(x, y));
    const auto local = rdplatform::XCursorImage::Open(display, &problem);
    ASSERT_TRUE(local) << problem;
    ASSERT_TRUE(rdtest::Eventually([&] {
        const auto shown = local->Read();
        return shown && shown->argb == clientCursor && shown->x == 100;
    }));

    Incoming(6920, 880031);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    const rdtest::ClientRemoteDesktop viewer(CPseudoSocket::Find(6921), kPartner);
    const std::shared_ptr<BCommand> params = ReadScreenStart();
    ASSERT_TRUE(params);
    ASSERT_TRUE(viewer.desktop->Received_DisplayParams(*params));
    PartnerCursor partner;
    SeenCursor seen = partner.Take(NextCursorCommand(*peer, viewer));
    EXPECT_TRUE(seen.shape);
    EXPECT_EQ(seen.argb, clientCursor);
    EXPECT_EQ(seen.hotSpot, CPoint(xclient::kCursorHotX, xclient::kCursorHotY));
    EXPECT_EQ(seen.position, CPoint(100, 50));

    pointer->MoveTo(150, 60);
    pointer->Flush();
    seen = partner.Take(NextCursorCommand(*peer, viewer));
    EXPECT_FALSE(seen.shape);
    EXPECT_EQ(seen.position, CPoint(150, 60));

    // 8 × 1, black; the pointer goes to the middle of the new window.
    rdtest::XvfbScreen screen(display);
    ASSERT_TRUE(screen.Connected());
    screen.ShowCursorWindow(200, 100, 50, 50, 8, 1, {0x00}, {0xFF}, 2, 0);
    seen = partner.Take(NextCursorCommand(*peer, viewer));
    EXPECT_TRUE(seen.shape);
    EXPECT_EQ(seen.argb, std::vector<uint32_t>(8, 0xFF000000));
    EXPECT_EQ(seen.hotSpot, CPoint(2, 0));
    EXPECT_EQ(seen.position, CPoint(225, 125));
}

TEST_F(DesktopSessionHostTest, CommandsOtherThanTheRepliesCostTheHostNoLookAtTheScreen)
{
    const auto counts = std::make_shared<CountingScreen::Counts>();
    host = DesktopSessionHost::Create([counts] { return std::make_unique<CountingScreen>(counts); });
    const auto stage = std::make_shared<CursorStage>();
    stage->Show(CursorOf(1, 4, 10, 20));
    host->SetCursorFactory([stage] { return std::make_unique<StageCursor>(stage); });
    Incoming(6580, 880003);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    const rdtest::ClientRemoteDesktop viewer(CPseudoSocket::Find(6581), kPartner);
    const auto& desktop = viewer.desktop;
    std::shared_ptr<BCommand> command = ReadScreenStart();
    ASSERT_TRUE(command);
    desktop->ProcessCommand(command);
    do {
        command = peer->Read();
        ASSERT_TRUE(command);
        desktop->ProcessCommand(command);
    } while (!command->HasParam(rdshared::CScreenUpdateDecompressor::kParamAcknowledge));

    // The reply went; then replies to frames that were never sent, and nothing changes on screen.
    constexpr int kFlood = 500;
    for (int i = 0; i < kFlood; ++i) {
        BCommand stale(rdshared::CScreenUpdateDecompressor::kTypeUpdateReply, BCommand::ClassSession);
        stale.SetParamU32(rdshared::CScreenUpdateDecompressor::kReplyAcknowledge, 1000 + i);
        ASSERT_TRUE(peer->SendAuthenticate(stale));
    }
    // The network side closes the session; the host reads what came before it first.
    CPseudoSocket::Table()->MarkClosed(6580, false);
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return rdtest::CountContaining(log.Lines(), "DesktopSessionHost: session 6580 ended") == 1; }));
    // The first frame, the look after its reply, and one after each wait; the cursor is read once
    // a look.
    EXPECT_LE(counts->captures.load(), counts->waits.load() + 2);
    EXPECT_LE(stage->Reads(), counts->waits.load() + 2);
}

// The partner's refresh brings every tile again though nothing on the screen changed.
TEST_F(DesktopSessionHostTest, ThePartnersRefreshBringsTheWholeScreenAgain)
{
    Incoming(6650, 880006);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    const rdtest::ClientRemoteDesktop viewer(CPseudoSocket::Find(6651), kPartner);
    // The next frame goes into the viewer, which answers it.
    const auto nextFrame = [&](std::shared_ptr<BCommand> command) {
        for (;; command = peer->Read()) {
            ASSERT_TRUE(command) << "the session ended";
            if (command->GetType() == rdgui::CRemoteDesktop::kTypeDisplayParams) {
                EXPECT_TRUE(viewer.desktop->Received_DisplayParams(*command));
                continue;
            }
            viewer.desktop->ProcessCommand(command);
            if (command->HasParam(rdshared::CScreenUpdateDecompressor::kParamAcknowledge))
                return;
        }
    };
    const std::string whole =
        " sent as a tile-array update of " + std::to_string((kWidth / kTile) * (kHeight / kTile)) + " tiles:";
    ASSERT_NO_FATAL_FAILURE(nextFrame(ReadScreenStart()));
    ASSERT_TRUE(rdtest::Eventually([&] { return rdtest::CountContaining(log.Lines(), "frame 1" + whole) == 1; }))
        << log.Text();

    BCommand refresh(DesktopSessionHost::kTypeRefreshScreen, BCommand::ClassSession);
    ASSERT_TRUE(peer->SendAuthenticate(refresh));
    ASSERT_NO_FATAL_FAILURE(nextFrame(peer->Read()));
    // The sender writes its frame's line once the frame has gone.
    EXPECT_TRUE(rdtest::Eventually([&] { return rdtest::CountContaining(log.Lines(), "frame 2" + whole) == 1; }))
        << log.Text();
    EXPECT_TRUE(rdtest::Eventually([&] {
        return rdtest::CountContaining(log.Lines(), "session 6650: the partner asked for the whole screen") == 1;
    })) << log.Text();
}

// The pointer's events ("down 1", "up 1"; moves left out), written on the session's thread.
class SharedPointerLog {
public:
    void Add(const std::string& event)
    {
        std::lock_guard lock(m_lock);
        m_events.push_back(event);
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard lock(m_lock);
        return m_events;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_events;
};

class LoggingPointer : public rdplatform::PointerInput {
public:
    explicit LoggingPointer(std::shared_ptr<SharedPointerLog> log) : m_log(std::move(log)) {}
    uint32_t Width() override { return kWidth; }
    uint32_t Height() override { return kHeight; }
    void MoveTo(int32_t, int32_t) override {}
    void SetButton(unsigned button, bool pressed) override
    {
        m_log->Add((pressed ? "down " : "up ") + std::to_string(button));
    }
    void Flush() override {}

private:
    std::shared_ptr<SharedPointerLog> m_log;
};

BCommand LeftButton(bool pressed)
{
    BCommand command(rdshared::PartnerMouseCommand::kTypeMouse, BCommand::ClassSession);
    command.SetParamU32(rdshared::PartnerMouseCommand::kParamButtons, pressed ? 1 : 0);
    command.SetParamInt32(rdshared::PartnerMouseCommand::kParamX, 5);
    command.SetParamInt32(rdshared::PartnerMouseCommand::kParamY, 6);
    return command;
}

BCommand RemoteControlState(uint32_t sessionId, uint32_t value)
{
    BCommand command(DesktopSessionHost::kTypeRemoteControlState, login::IpcClassSession);
    command.SetParamU32(252, sessionId);
    command.SetParamU32(DesktopSessionHost::kParamRemoteControlState, value);
    return command;
}

// The whiteboard's screenshot: the GUI's request is answered with the whole screen, row after row.
TEST_F(DesktopSessionHostTest, TheGuisScreenshotRequestIsAnsweredWithTheWholeScreen)
{
    BCommand request(rdshared::DesktopGuiCommands::kTypeScreenshot, BCommand::ClassIpcControl);
    request.SetParamU8(1, 1);
    EXPECT_TRUE(host->HandleGuiCommand(request));
    std::vector<rdtest::PseudoSocketPairLink::Sent> replies;
    for (const auto& sent : link->SentCommands())
        if (sent.command.GetType() == rdshared::DesktopGuiCommands::kTypeScreenshot)
            replies.push_back(sent);
    ASSERT_EQ(replies.size(), 1u);
    const BCommand& reply = replies[0].command;
    EXPECT_EQ(replies[0].destinationMask, rdshared::DesktopGuiCommands::kDestinationGui);
    EXPECT_EQ(reply.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassIpcControl);
    EXPECT_EQ(reply.GetParamU32(2).value, kWidth);
    EXPECT_EQ(reply.GetParamU32(3).value, kHeight);
    const auto pixels = reply.GetParam(4);
    ASSERT_EQ(pixels.length, kWidth * kHeight * 4);
    for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{0, 0}, {kWidth - 1, 0}, {3, kHeight - 1}}) {
        uint32_t pixel = 0;
        std::memcpy(&pixel, pixels.data.get() + (std::size_t(y) * kWidth + x) * 4, 4);
        EXPECT_EQ(pixel & 0xFFFFFFu, Picture(x, y) & 0xFFFFFFu) << x << "," << y;
    }
}

TEST_F(DesktopSessionHostTest, ThePartnerClicksOnlyWhileTheGuiAllowsControlAndLetsGoWhenTheSessionEnds)
{
    const auto pointer = std::make_shared<SharedPointerLog>();
    host->SetPointerFactory([pointer] { return std::make_unique<LoggingPointer>(pointer); });

    Incoming(6710, 880021);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    ASSERT_TRUE(ReadScreenStart());
    // Until the GUI has said, the partner's press is dropped.
    BCommand press = LeftButton(true);
    ASSERT_TRUE(peer->SendAuthenticate(press));
    ASSERT_TRUE(rdtest::Eventually([&] {
        return rdtest::CountContaining(log.Lines(), "came while remote control is not allowed") == 1;
    }));
    EXPECT_TRUE(host->HandleGuiCommand(RemoteControlState(6710, DesktopSessionHost::kRemoteControlAllowed)));
    ASSERT_TRUE(peer->SendAuthenticate(press));
    ASSERT_TRUE(rdtest::Eventually([&] { return pointer->Events() == std::vector<std::string>{"down 1"}; }));
    // Blocked, the held button goes at once, and further presses are dropped.
    EXPECT_TRUE(host->HandleGuiCommand(RemoteControlState(6710, 2)));
    EXPECT_EQ(pointer->Events(), (std::vector<std::string>{"down 1", "up 1"}));
    ASSERT_TRUE(peer->SendAuthenticate(press));
    // Allowed again, a press held when the session ends is let go.
    EXPECT_TRUE(host->HandleGuiCommand(RemoteControlState(6710, DesktopSessionHost::kRemoteControlAllowed)));
    BCommand second = LeftButton(true);
    ASSERT_TRUE(peer->SendAuthenticate(second));
    ASSERT_TRUE(rdtest::Eventually([&] { return pointer->Events().size() == 3; }));
    CPseudoSocket::Table()->MarkClosed(6710, false);
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return rdtest::CountContaining(log.Lines(), "DesktopSessionHost: session 6710 ended") == 1; }));
    EXPECT_TRUE(rdtest::Eventually([&] {
        return pointer->Events() == std::vector<std::string>{"down 1", "up 1", "down 1", "up 1"};
    }));
}

// The partner's question for remote control reaches only this process: it goes on to the GUI's
// session, which asks the local user and answers; the control stays the GUI's to give.
TEST_F(DesktopSessionHostTest, ThePartnersQuestionForARightGoesOnToTheGuisSession)
{
    const auto pointer = std::make_shared<SharedPointerLog>();
    host->SetPointerFactory([pointer] { return std::make_unique<LoggingPointer>(pointer); });
    Incoming(6750, 880022);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    ASSERT_TRUE(ReadScreenStart());
    BCommand question(rdshared::DesktopGuiCommands::kTypeAccessQuestion, BCommand::ClassSession);
    question.SetParamU32(1, 1);
    question.SetParamU32(5, 30);
    ASSERT_TRUE(peer->SendAuthenticate(question));
    const auto handedOn = [&] {
        std::vector<BCommand> questions;
        for (const auto& sent : link->SentCommands())
            if (sent.destinationMask == rdshared::DesktopGuiCommands::kDestinationGui &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession &&
                sent.command.GetType() == rdshared::DesktopGuiCommands::kTypeAccessQuestion)
                questions.push_back(sent.command);
        return questions;
    };
    ASSERT_TRUE(rdtest::Eventually([&] { return handedOn().size() == 1; }));
    const BCommand sent = handedOn().front();
    EXPECT_EQ(sent.GetParamU32(252).value, 6750u);
    EXPECT_EQ(sent.GetParamU32(1).value, 1u);
    EXPECT_EQ(sent.GetParamU32(5).value, 30u);
    // Asking gives no control: the partner's press is still dropped.
    BCommand press = LeftButton(true);
    ASSERT_TRUE(peer->SendAuthenticate(press));
    ASSERT_TRUE(rdtest::Eventually([&] {
        return rdtest::CountContaining(log.Lines(), "came while remote control is not allowed") == 1;
    }));
    EXPECT_TRUE(pointer->Events().empty());
}

// A LAN caller without an ID of its own is never named in full: the network side names its
// commands by the session alone, and its clicks still reach the pointer. A caller with an ID is
// the sender named with it; a command named by half is none of its own. On streams the LAN
// caller's commands carry its participant, which its first command names.
TEST_F(DesktopSessionHostTest, ALanCallerWithoutAnIdClicksByItsSession)
{
    struct Case {
        uint32_t session;
        uint32_t partnerID;
        bool lan;
        bool onStreams;
        std::vector<std::string> events;
    };
    Set(keys::kGeneral_DirectLAN, true);
    for (const Case& c : {Case{6720, 0, true, false, {"down 1"}}, Case{6730, 880025, false, false, {}},
                          Case{6740, 0, true, true, {"down 1"}}}) {
        SCOPED_TRACE(c.session);
        const auto pointer = std::make_shared<SharedPointerLog>();
        host->SetPointerFactory([pointer] { return std::make_unique<LoggingPointer>(pointer); });
        used.push_back(c.session);
        used.push_back(c.session + 1);
        link->Pair(c.session, c.session + 1);
        peer = std::make_unique<rdtest::TestControllingPeer>(c.session + 1);
        // Whether the partner takes part in meetings.
        peer->editInfo = [&c](BCommand& info) { info.SetParamBool(9, c.onStreams); };
        BCommand incoming(login::IpcIncomingConnection, login::IpcClassSession);
        incoming.SetParamU32(252, c.session);
        incoming.SetParamU32(1, c.partnerID);
        if (c.lan)
            incoming.SetParamU32(23, 0x0A090002);
        ASSERT_TRUE(host->HandleCommand(incoming));
        ASSERT_EQ(LogIn(kSessionPassword), 1);
        ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
        ASSERT_TRUE(ReadScreenStart());
        EXPECT_TRUE(host->HandleGuiCommand(RemoteControlState(c.session, DesktopSessionHost::kRemoteControlAllowed)));
        const int refused = rdtest::CountContaining(log.Lines(), "is not of the session's partner");
        auto press = std::make_shared<BCommand>(LeftButton(true));
        // On streams the press is named as the link names the partner's other commands.
        press->SetParticipantId(
            c.onStreams ? rdhelper::ParticipantIdentifier::FromClientAndSession(rdtest::PseudoSocketPairLink::kSenderClientId,
                                                                               c.session + 1)
                        : rdhelper::ParticipantIdentifier::FromClientAndSession(0, c.session));
        CPseudoSocket::Find(c.session)->Deliver(press);
        if (c.lan)
            EXPECT_TRUE(rdtest::Eventually([&] { return pointer->Events() == c.events; }));
        else
            EXPECT_TRUE(rdtest::Eventually(
                [&] { return rdtest::CountContaining(log.Lines(), "is not of the session's partner") == refused + 1; }));
        EXPECT_EQ(pointer->Events(), c.events);
        CPseudoSocket::Table()->MarkClosed(c.session, false);
        ASSERT_TRUE(rdtest::Eventually([&] {
            return rdtest::CountContaining(log.Lines(), "DesktopSessionHost: session " + std::to_string(c.session) + " ended") == 1;
        }));
    }
}

// The partner's keys as the session's keyboard posts them ("0 down", "release all", ...).
class LoggingKeyInjector : public rdgui::KeyInjecting {
public:
    explicit LoggingKeyInjector(std::shared_ptr<SharedPointerLog> log) : m_log(std::move(log)) {}
    void beginTransaction() override {}
    void endTransaction() override {}
    void postKeyCode(uint16_t keyCode, bool isKeyDown) override
    {
        m_log->Add(std::to_string(keyCode) + (isKeyDown ? " down" : " up"));
    }
    void postKeyCode(uint16_t keyCode, uint32_t, bool isKeyDown, bool) override { postKeyCode(keyCode, isKeyDown); }
    void postUnicode(uint16_t unit) override { m_log->Add("unicode " + std::to_string(unit)); }
    void releaseAllKeys() override { m_log->Add("release all"); }

private:
    std::shared_ptr<SharedPointerLog> m_log;
};

// The key A (virtual key 0x41) pressed or released.
BCommand KeyA(bool pressed)
{
    BCommand command(rdshared::DesktopKeyboardInjector::kTypeKey, BCommand::ClassSession);
    command.SetParamU32(0, 0x41);
    command.SetParamU8(2, pressed ? 0 : 1);
    command.SetParamU8(4, 0);
    return command;
}

TEST_F(DesktopSessionHostTest, ThePartnerTypesOnlyWhileTheGuiAllowsControlAndHoldsNoKeyOnceBlockedOrGone)
{
    const auto keys = std::make_shared<SharedPointerLog>();
    const auto map = std::make_shared<rdtest::FakeUnicodeKeyMap>();
    map->built = true;
    host->SetKeyboardFactory([keys, map] {
        auto keyboard = std::make_unique<rdshared::CKeyboard>(std::weak_ptr<rdshared::CServerClientBase>(),
                                                              std::make_shared<LoggingKeyInjector>(keys),
                                                              [map] { return map; });
        keyboard->GetKeyboardObject().unicodeKeyMapDidInitialize();
        return keyboard;
    });
    const std::vector<std::string> released{"56 up", "58 up", "59 up", "55 up", "release all"};
    const auto with = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };

    Incoming(6720, 880022);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    ASSERT_TRUE(ReadScreenStart());
    // Until the GUI has said, the partner's key is dropped.
    BCommand press = KeyA(true);
    ASSERT_TRUE(peer->SendAuthenticate(press));
    ASSERT_TRUE(rdtest::Eventually([&] {
        return rdtest::CountContaining(log.Lines(), "the sender has no control of this keyboard") == 1;
    }));
    EXPECT_TRUE(keys->Events().empty());
    EXPECT_TRUE(host->HandleGuiCommand(RemoteControlState(6720, DesktopSessionHost::kRemoteControlAllowed)));
    ASSERT_TRUE(peer->SendAuthenticate(press));
    ASSERT_TRUE(rdtest::Eventually([&] { return keys->Events() == std::vector<std::string>{"0 down"}; }));
    // Another participant of the session types nothing: its release is not typed, the partner's is.
    auto stranger = std::make_shared<BCommand>(KeyA(false));
    stranger->SetParticipantId(rdhelper::ParticipantIdentifier::FromClientAndSession(
        rdtest::PseudoSocketPairLink::kSenderClientId + 1, 6720));
    CPseudoSocket::Find(6720)->Deliver(stranger);
    BCommand release = KeyA(false);
    ASSERT_TRUE(peer->SendAuthenticate(release));
    ASSERT_TRUE(rdtest::Eventually([&] { return keys->Events() == std::vector<std::string>{"0 down", "0 up"}; }));
    // Blocked, whatever the partner holds goes at once.
    ASSERT_TRUE(peer->SendAuthenticate(press));
    ASSERT_TRUE(rdtest::Eventually([&] { return keys->Events().size() == 3; }));
    EXPECT_TRUE(host->HandleGuiCommand(RemoteControlState(6720, 2)));
    const std::vector<std::string> blocked = with({"0 down", "0 up", "0 down"}, released);
    EXPECT_EQ(keys->Events(), blocked);
    // Allowed again, a key held when the session ends is let go.
    EXPECT_TRUE(host->HandleGuiCommand(RemoteControlState(6720, DesktopSessionHost::kRemoteControlAllowed)));
    BCommand again = KeyA(true);
    ASSERT_TRUE(peer->SendAuthenticate(again));
    ASSERT_TRUE(rdtest::Eventually([&] { return keys->Events() == with(blocked, {"0 down"}); }));
    CPseudoSocket::Table()->MarkClosed(6720, false);
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return rdtest::CountContaining(log.Lines(), "DesktopSessionHost: session 6720 ended") == 1; }));
    EXPECT_TRUE(rdtest::Eventually([&] { return keys->Events() == with(with(blocked, {"0 down"}), released); }))
        << testing::PrintToString(keys->Events());
}

// The focus of a display a test moves from window to window.
class ScriptedFocus : public rdplatform::KeyboardFocus {
public:
    explicit ScriptedFocus(std::shared_ptr<std::atomic<uint64_t>> focused) : m_focused(std::move(focused)) {}
    bool IsOnWindow(const std::vector<uint64_t>& windows) override
    {
        return std::find(windows.begin(), windows.end(), m_focused->load()) != windows.end();
    }

private:
    std::shared_ptr<std::atomic<uint64_t>> m_focused;
};

BCommand BlockedWindows(const std::vector<uint64_t>& windows)
{
    BCommand command(DesktopSessionHost::kTypeBlockedWindows, login::IpcClassControl);
    const std::vector<uint8_t> bytes = rdshared::DesktopGuiCommands::EncodeWindowList(windows);
    command.SetParam(DesktopSessionHost::kParamBlockedWindows, bytes.data(), int32_t(bytes.size()));
    return command;
}

// The windows the GUI keeps from remote input take no key of the partner while one of them has
// the focus (whatever the partner held goes up then), the others take them, and with the block
// lifted the kept window takes them too.
TEST_F(DesktopSessionHostTest, AWindowKeptFromRemoteInputTakesNoKeyWhileItHasTheFocus)
{
    constexpr uint64_t kMainWindow = 0x4400001, kOtherWindow = 0x5500001;
    const auto keys = std::make_shared<SharedPointerLog>();
    const auto map = std::make_shared<rdtest::FakeUnicodeKeyMap>();
    map->built = true;
    host->SetKeyboardFactory([keys, map] {
        auto keyboard = std::make_unique<rdshared::CKeyboard>(std::weak_ptr<rdshared::CServerClientBase>(),
                                                              std::make_shared<LoggingKeyInjector>(keys),
                                                              [map] { return map; });
        keyboard->GetKeyboardObject().unicodeKeyMapDidInitialize();
        return keyboard;
    });
    const auto focused = std::make_shared<std::atomic<uint64_t>>(kMainWindow);
    host->SetFocusFactory([focused] { return std::make_unique<ScriptedFocus>(focused); });
    EXPECT_TRUE(host->HandleGuiCommand(BlockedWindows({kMainWindow})));
    Incoming(6725, 880024);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    ASSERT_TRUE(ReadScreenStart());
    EXPECT_TRUE(host->HandleGuiCommand(RemoteControlState(6725, DesktopSessionHost::kRemoteControlAllowed)));
    const auto downs = [&] {
        const auto events = keys->Events();
        return std::count(events.begin(), events.end(), "0 down");
    };
    const auto dropped = [&] {
        return rdtest::CountContaining(log.Lines(), "the focus is on a window kept from remote input");
    };

    BCommand press = KeyA(true), release = KeyA(false);
    ASSERT_TRUE(peer->SendAuthenticate(press));
    ASSERT_TRUE(rdtest::Eventually([&] { return dropped() == 1; }));
    EXPECT_EQ(downs(), 0);

    focused->store(kOtherWindow);
    ASSERT_TRUE(peer->SendAuthenticate(press));
    ASSERT_TRUE(rdtest::Eventually([&] { return downs() == 1; }));
    // The focus goes to the kept window with the key down: its release is dropped, the key let go.
    focused->store(kMainWindow);
    const std::size_t before = keys->Events().size();
    ASSERT_TRUE(peer->SendAuthenticate(release));
    ASSERT_TRUE(rdtest::Eventually([&] { return dropped() == 2; }));
    ASSERT_TRUE(rdtest::Eventually([&] { return keys->Events().size() > before; }));
    EXPECT_EQ(keys->Events().back(), "release all");

    EXPECT_TRUE(host->HandleGuiCommand(BlockedWindows({})));
    ASSERT_TRUE(peer->SendAuthenticate(press));
    ASSERT_TRUE(rdtest::Eventually([&] { return downs() == 2; }));
    EXPECT_EQ(dropped(), 2);
}

// The partner's Info with a quality of its own.
BCommand QualityInfo(uint32_t quality)
{
    BCommand info(rdgui::CClient::kTypeInfo, BCommand::ClassSession);
    rdshared::TQualitySettingsStruct settings;
    settings.QualityMode = 3;
    settings.BppSelected = 32;
    settings.TrueColorQuality = quality;
    settings.WriteToInfo(info);
    return info;
}

// Once the partner is named, an Info whose sender lacks the client's half sets the quality only
// with the partner's session half; one of another session is not the partner's.
TEST_F(DesktopSessionHostTest, OnlyThePartnersInfoSetsTheQualityEvenFromASenderNamedByHalf)
{
    Incoming(6740, 880024);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    ASSERT_TRUE(ReadScreenStart());
    const auto quality = [&](uint32_t q) {
        return rdtest::CountContaining(log.Lines(), "quality mode 3, quality " + std::to_string(q) + " ");
    };
    BCommand first = QualityInfo(50);
    ASSERT_TRUE(peer->SendAuthenticate(first));
    ASSERT_TRUE(rdtest::Eventually([&] { return quality(50) == 1; }));

    const auto halfNamed = [](uint32_t session, uint32_t q) {
        auto info = std::make_shared<BCommand>(QualityInfo(q));
        info->SetParticipantId(rdhelper::ParticipantIdentifier::FromClientAndSession(0, session));
        CPseudoSocket::Find(6740)->Deliver(info);
    };
    halfNamed(6799, 30);
    BCommand after = QualityInfo(60);
    ASSERT_TRUE(peer->SendAuthenticate(after));
    ASSERT_TRUE(rdtest::Eventually([&] { return quality(60) == 1; }));
    EXPECT_EQ(quality(30), 0u) << "another session's Info";
    halfNamed(6741, 40);
    EXPECT_TRUE(rdtest::Eventually([&] { return quality(40) == 1; })) << "the partner's, named by half";
}

// The display parameters wait for the partner's answering Info and announce its quality; a
// partner that sends none gets them, at the host's own quality, once the wait is over.
TEST_F(DesktopSessionHostTest, TheDisplayParametersAnnounceTheQualityOfThePartnersInfo)
{
    const auto announcedQuality = [](const std::shared_ptr<BCommand>& params) {
        EXPECT_TRUE(params && params->GetType() == rdgui::CRemoteDesktop::kTypeDisplayParams);
        rdshared::TQualitySettingsStruct announced;
        if (params)
            announced.ReadFromDisplayParams(*params);
        return announced.TrueColorQuality;
    };
    Incoming(6760, 880025);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    EXPECT_EQ(announcedQuality(ReadScreenStart(QualityInfo(60))), 60u);

    Incoming(6770, 880026);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    rdplatform::ScopedManualClock clock;
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    const std::shared_ptr<BCommand> info = peer->Read();
    ASSERT_TRUE(info && info->GetType() == rdgui::CClient::kTypeInfo);
    clock.Advance(uint64_t(DesktopSessionHost::kPartnerInfoWait.count()));
    EXPECT_EQ(announcedQuality(peer->Read()), uint32_t(rdshared::DesktopTileEncoder::kJpegQuality));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "session 6770: no Info of the partner"), 1) << log.Text();
}

TEST(DesktopSessionHostMonitors, APickedMonitorIsCutToTheScreenAndAllOfThemAreTheWholeScreen)
{
    const CRect screen(0, 0, 800, 600);
    const std::vector<CRect> monitors{{0, 0, 400, 600}, {400, 0, 800, 600}, {700, 300, 900, 700}, {900, 0, 1000, 100}};
    const auto area = [&](int32_t index) { return DesktopSessionHost::MonitorArea(monitors, index, screen); };
    EXPECT_EQ(area(0), CRect(0, 0, 400, 600));
    EXPECT_EQ(area(1), CRect(400, 0, 800, 600));
    EXPECT_EQ(area(DesktopSessionHost::kAllMonitors), screen);
    EXPECT_EQ(area(2), CRect(700, 300, 800, 600)) << "partly off the screen";
    EXPECT_EQ(area(3), std::nullopt) << "wholly off the screen";
    EXPECT_EQ(area(4), std::nullopt);
    EXPECT_EQ(area(-2), std::nullopt);
}

// Any part of a fixed picture: each pixel is the picture's at its place on the screen.
class AreaScreen : public PictureScreen {
public:
    uint32_t Width() override { return uint32_t(m_area.Width()); }
    uint32_t Height() override { return uint32_t(m_area.Height()); }
    CRect Bounds() override { return CRect(0, 0, int32_t(kWidth), int32_t(kHeight)); }
    bool ShowArea(const CRect& area) override
    {
        CRect on;
        if (!on.IntersectRect(area, Bounds()) || on != area)
            return false;
        m_area = area;
        return true;
    }
    bool Capture(CBitmapBuffer& screen, rdshared::ScreenRefresh&) override
    {
        if (screen.GetWidth() != Width() || screen.GetHeight() != Height())
            return false;
        for (uint32_t y = 0; y < Height(); ++y)
            for (uint32_t x = 0; x < Width(); ++x) {
                const uint32_t pixel = Picture(x + uint32_t(m_area.left), y + uint32_t(m_area.top)) | 0xFF000000u;
                std::memcpy(screen.GetData() + size_t(y) * screen.GetStride() + size_t(x) * 4, &pixel, 4);
            }
        return true;
    }

private:
    CRect m_area = Bounds();
};

// The display parameters read the way the controlling side's session and remote desktop read them.
struct AnnouncedScreen {
    uint32_t width, height, monitors;
    int32_t shown, x, y;
    uint32_t quality;
    friend bool operator==(const AnnouncedScreen&, const AnnouncedScreen&) = default;
    std::pair<uint32_t, uint32_t> Size() const { return {width, height}; }
};
AnnouncedScreen Announced(const BCommand& params)
{
    using D = rdgui::CRemoteDesktop;
    rdshared::TQualitySettingsStruct quality;
    quality.ReadFromDisplayParams(params);
    return {params.GetParamU32(D::kParamWidth).value,        params.GetParamU32(D::kParamHeight).value,
            params.GetParamU32(D::kParamMonitorCount).value, params.GetParamInt32(D::kParamCurrentMonitor).value,
            params.GetParamInt32(D::kParamOriginX).value,    params.GetParamInt32(D::kParamOriginY).value,
            quality.TrueColorQuality};
}

// The partner sees the main monitor first, and the one it picks from its remote desktop's
// requests, at the quality it chose; a pick of a monitor the screen lacks changes nothing.
TEST_F(DesktopSessionHostTest, ThePartnerSeesTheMonitorItPicksAndLearnsItsSizeAndPlace)
{
    constexpr int32_t kSplit = 3 * int32_t(kTile);
    host = DesktopSessionHost::Create([] { return std::make_unique<AreaScreen>(); });
    host->SetMonitorList(
        [] { return std::vector<CRect>{{0, 0, kSplit, int32_t(kHeight)}, {kSplit, 0, int32_t(kWidth), int32_t(kHeight)}}; });
    Incoming(6960, 880027);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    const rdtest::ClientRemoteDesktop viewer(CPseudoSocket::Find(6961), kPartner);
    // The commands up to the end of the next frame, into the viewer; the display parameters met.
    const auto nextFrame = [&](std::shared_ptr<BCommand> command) {
        std::vector<AnnouncedScreen> announced;
        for (;; command = peer->Read()) {
            if (!command) {
                ADD_FAILURE() << "the session ended";
                return announced;
            }
            if (command->GetType() == rdgui::CRemoteDesktop::kTypeDisplayParams) {
                announced.push_back(Announced(*command));
                viewer.client->ReceivedDisplayParams(command);
                EXPECT_TRUE(viewer.desktop->Received_DisplayParams(*command));
                continue;
            }
            viewer.desktop->ProcessCommand(command);
            if (command->HasParam(rdshared::CScreenUpdateDecompressor::kParamAcknowledge))
                return announced;
        }
    };
    EXPECT_EQ(nextFrame(ReadScreenStart(QualityInfo(90))),
              (std::vector<AnnouncedScreen>{{kSplit, kHeight, 2, 0, 0, 0, 90}}));
    ASSERT_EQ(viewer.client->GetCountOfMonitors(), 2);

    ASSERT_TRUE(viewer.desktop->SetSelectedMonitor(1));
    EXPECT_EQ(nextFrame(peer->Read()),
              (std::vector<AnnouncedScreen>{{kWidth - kSplit, kHeight, 2, 1, kSplit, 0, 90}}));
    // The second monitor's picture, its photo tile within the JPEG's bound, the rest exact; the
    // frame numbers go on.
    AreaScreen right;
    ASSERT_TRUE(right.ShowArea(CRect(kSplit, 0, int32_t(kWidth), int32_t(kHeight))));
    CBitmapBuffer expected(right.Width(), right.Height(), 32);
    rdshared::ScreenRefresh refreshed;
    right.Capture(expected, refreshed);
    ASSERT_EQ(viewer.Bitmap()->GetWidth(), right.Width());
    EXPECT_GE(Psnr(*viewer.Bitmap(), expected, CRect(0, 0, int32_t(kTile), int32_t(kHeight))), kMinPsnr);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = kTile; x < right.Width(); ++x)
            ASSERT_EQ(At(*viewer.Bitmap(), x, y), At(expected, x, y)) << x << "," << y;
    EXPECT_TRUE(rdtest::Eventually([&] { return rdtest::CountContaining(log.Lines(), FrameLine(2, *viewer.Bitmap())) == 2; }))
        << log.Text();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "session 6960: showing monitor 1 of 2, 128x128 at (192, 0)"), 1)
        << log.Text();

    BCommand missing(DesktopSessionHost::kTypeSelectMonitor, BCommand::ClassSession);
    missing.SetParamU32(DesktopSessionHost::kParamMonitorIndex, 2);
    ASSERT_TRUE(peer->SendAuthenticate(missing));
    ASSERT_TRUE(viewer.desktop->SetSelectedMonitor(DesktopSessionHost::kAllMonitors));
    EXPECT_EQ(nextFrame(peer->Read()), (std::vector<AnnouncedScreen>{{kWidth, kHeight, 2, -1, 0, 0, 90}}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "session 6960: the partner picked monitor 2 of 2"), 1)
        << log.Text();
}

// The X screen's capture of a screen whose size a test changes, as RandR changes it: solid tiles
// of a colour of their place, so that what the partner decodes equals it exactly.
class ResizingCapture : public rdplatform::ScreenCapture {
public:
    struct Size {
        std::mutex lock;
        uint32_t width = 256, height = 128;
    };
    explicit ResizingCapture(std::shared_ptr<Size> size) : m_size(std::move(size)) {}

    static uint32_t Pixel(uint32_t x, uint32_t y) { return 0xFF000000u | (x / kTile) << 20 | (y / kTile) << 12 | 0x40; }

    uint32_t Width() override
    {
        std::lock_guard held(m_size->lock);
        return m_size->width;
    }
    uint32_t Height() override
    {
        std::lock_guard held(m_size->lock);
        return m_size->height;
    }
    bool UsesSharedMemory() const override { return false; }
    bool HasDamage() const override { return false; }
    int EventDescriptor() const override { return -1; }
    bool EventsQueued() override { return false; }
    bool Capture(const rdplatform::CaptureRect& rect, uint8_t* pixels, std::size_t stride) override
    {
        if (rect.width == 0 || rect.height == 0 || rect.x < 0 || rect.y < 0 || rect.x + rect.width > Width() ||
            rect.y + rect.height > Height())
            return false;
        for (uint32_t y = 0; y < rect.height; ++y)
            for (uint32_t x = 0; x < rect.width; ++x) {
                const uint32_t pixel = Pixel(uint32_t(rect.x) + x, uint32_t(rect.y) + y);
                std::memcpy(pixels + y * stride + x * 4, &pixel, 4);
            }
        return true;
    }
    std::vector<rdplatform::CaptureRect> TakeDamage() override { return {}; }

private:
    std::shared_ptr<Size> m_size;
};

// When the screen changes its size, the partner hears the new size and gets a whole picture of
// it, as at the start, and from then on its changes.
TEST_F(DesktopSessionHostTest, AScreenThatChangesItsSizeIsAnnouncedAnewAndSentWhole)
{
    const auto size = std::make_shared<ResizingCapture::Size>();
    host = DesktopSessionHost::Create(
        [size] { return DesktopSessionHost::ScreenOf(std::make_unique<ResizingCapture>(size)); });
    Incoming(6990, 880031);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    const rdtest::ClientRemoteDesktop viewer(CPseudoSocket::Find(6991), kPartner);
    // The commands up to the end of the next frame into the viewer, which answers it; the sizes
    // the display parameters announced on the way.
    const auto nextFrame = [&](std::shared_ptr<BCommand> command) {
        std::vector<std::pair<uint32_t, uint32_t>> announced;
        for (;; command = peer->Read()) {
            if (!command) {
                ADD_FAILURE() << "the session ended";
                return announced;
            }
            if (command->GetType() == rdgui::CRemoteDesktop::kTypeDisplayParams) {
                announced.push_back(Announced(*command).Size());
                viewer.client->ReceivedDisplayParams(command);
                EXPECT_TRUE(viewer.desktop->Received_DisplayParams(*command));
                continue;
            }
            viewer.desktop->ProcessCommand(command);
            if (command->HasParam(rdshared::CScreenUpdateDecompressor::kParamAcknowledge))
                return announced;
        }
    };
    const auto expectScreen = [&](uint32_t width, uint32_t height) {
        const auto decoded = viewer.Bitmap();
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->GetWidth(), width);
        ASSERT_EQ(decoded->GetHeight(), height);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                ASSERT_EQ(At(*decoded, x, y), ResizingCapture::Pixel(x, y)) << x << "," << y;
    };
    EXPECT_EQ(nextFrame(ReadScreenStart(QualityInfo(90))), (std::vector<std::pair<uint32_t, uint32_t>>{{256, 128}}));
    expectScreen(256, 128);
    // A host that sends nothing more ends the wait rather than the test run.
    peer->SetReadLimit(std::chrono::seconds(20));

    {
        std::lock_guard held(size->lock);
        size->width = 320;
        size->height = 192;
    }
    EXPECT_EQ(nextFrame(peer->Read()), (std::vector<std::pair<uint32_t, uint32_t>>{{320, 192}}));
    // Its new bitmap starts blank: every tile of it came.
    expectScreen(320, 192);

    {
        std::lock_guard held(size->lock);
        size->width = 128;
        size->height = 64;
    }
    EXPECT_EQ(nextFrame(peer->Read()), (std::vector<std::pair<uint32_t, uint32_t>>{{128, 64}}));
    expectScreen(128, 64);
}

// A pick of the monitor the partner sees already changes nothing (no new sender, no whole frame),
// and the "showing monitor" lines of the partner's picks are limited.
TEST_F(DesktopSessionHostTest, ABurstOfPicksOfTheShownMonitorWritesBoundedLines)
{
    constexpr int32_t kSplit = 3 * int32_t(kTile);
    host = DesktopSessionHost::Create([] { return std::make_unique<AreaScreen>(); });
    host->SetMonitorList(
        [] { return std::vector<CRect>{{0, 0, kSplit, int32_t(kHeight)}, {kSplit, 0, int32_t(kWidth), int32_t(kHeight)}}; });
    Incoming(6970, 880028);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    ASSERT_TRUE(ReadScreenStart(QualityInfo(90)));
    const auto pick = [&](uint32_t index) {
        BCommand command(DesktopSessionHost::kTypeSelectMonitor, BCommand::ClassSession);
        command.SetParamU32(DesktopSessionHost::kParamMonitorIndex, index);
        return peer->SendAuthenticate(command);
    };
    constexpr int kPicks = 40;
    for (int i = 0; i < kPicks; ++i)
        ASSERT_TRUE(pick(1));
    // A pick of a missing monitor after the burst: its line says the burst has been taken.
    ASSERT_TRUE(pick(2));
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return rdtest::CountContaining(log.Lines(), "session 6970: the partner picked monitor 2 of 2") == 1; }))
        << log.Text();
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "session 6970: showing monitor 1 of 2"), 5)
        << kPicks << " picks of the same monitor";

    // Picks that do change the monitor write limited lines too (besides the session's first).
    for (int i = 0; i < kPicks; ++i)
        ASSERT_TRUE(pick(uint32_t(i % 2)));
    ASSERT_TRUE(pick(2));
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return rdtest::CountContaining(log.Lines(), "session 6970: the partner picked monitor 2 of 2") == 2; }))
        << log.Text();
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "session 6970: showing monitor"), 1 + 5) << log.Text();
}

// The windows the capture leaves out, as the screen of each served session.
class ExclusionScreen : public PictureScreen {
public:
    explicit ExclusionScreen(std::shared_ptr<SharedPointerLog> seen) : m_seen(std::move(seen)) {}
    void SetExcludedWindows(const std::vector<uint64_t>& windows) override
    {
        std::string line;
        for (const uint64_t window : windows)
            line += std::to_string(window) + " ";
        m_seen->Add(line);
    }

private:
    std::shared_ptr<SharedPointerLog> m_seen;
};

TEST_F(DesktopSessionHostTest, TheGuisExcludedWindowsReachTheScreenOfEveryServedSession)
{
    const auto seen = std::make_shared<SharedPointerLog>();
    host = DesktopSessionHost::Create([seen] { return std::make_unique<ExclusionScreen>(seen); });
    const auto exclusion = [](std::vector<uint8_t> bytes) {
        BCommand command(DesktopSessionHost::kTypeCaptureExclusion, login::IpcClassControl);
        command.SetParam(DesktopSessionHost::kParamCaptureExclusion, bytes.data(), int32_t(bytes.size()));
        return command;
    };
    // 8 bytes a window, little-endian; a trailing piece is no window.
    EXPECT_TRUE(host->HandleGuiCommand(exclusion({0x01, 0, 0, 0x02, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                  0xff, 0xff, 0x07})));
    EXPECT_EQ(host->GetExcludedWindows(), (std::vector<uint64_t>{0x02000001, ~uint64_t(0)}));

    Incoming(6720, 880022);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    ASSERT_TRUE(ReadScreenStart());
    ASSERT_TRUE(rdtest::Eventually([&] { return !seen->Events().empty(); }));
    EXPECT_EQ(seen->Events().front(), "33554433 18446744073709551615 ");
    // A list beyond the bound is cut to it.
    EXPECT_TRUE(host->HandleGuiCommand(exclusion(std::vector<uint8_t>((DesktopSessionHost::kMaxBlockedWindows + 5) * 8, 1))));
    EXPECT_EQ(host->GetExcludedWindows().size(), DesktopSessionHost::kMaxBlockedWindows);
}

TEST_F(DesktopSessionHostTest, TheMeetingsBlackListJoinsTheExcludedWindowsAndBadChangesAreRefused)
{
    const auto change = [](std::vector<uint8_t> window, std::vector<uint8_t> action) {
        BCommand command(DesktopSessionHost::kTypeMeetingBlacklist, login::IpcClassControl);
        command.SetParam(rdshared::DesktopGuiCommands::kParamBlacklistWindow, window.data(), int32_t(window.size()));
        command.SetParam(rdshared::DesktopGuiCommands::kParamBlacklistAction, action.data(), int32_t(action.size()));
        return command;
    };
    const std::vector<uint8_t> window{0x05, 0x00, 0x60, 0x00, 0, 0, 0, 0};
    const std::vector<uint8_t> add{20, 0, 0, 0};
    const std::vector<uint8_t> remove{21, 0, 0, 0};
    BCommand list(DesktopSessionHost::kTypeCaptureExclusion, login::IpcClassControl);
    const std::vector<uint8_t> listed{0x09, 0, 0, 0, 0, 0, 0, 0};
    list.SetParam(DesktopSessionHost::kParamCaptureExclusion, listed.data(), int32_t(listed.size()));
    EXPECT_TRUE(host->HandleGuiCommand(list));
    EXPECT_TRUE(host->HandleGuiCommand(change(window, add)));
    EXPECT_TRUE(host->HandleGuiCommand(change(window, add)));
    EXPECT_EQ(host->GetExcludedWindows(), (std::vector<uint64_t>{9, 0x600005}));
    // A new exclusion list keeps the black list.
    EXPECT_TRUE(host->HandleGuiCommand(list));
    EXPECT_EQ(host->GetExcludedWindows(), (std::vector<uint64_t>{9, 0x600005}));

    struct Bad {
        std::vector<uint8_t> window, action;
        const char* reason;
    };
    for (const Bad& bad : {Bad{{1, 2, 3, 4, 5, 6, 7}, remove, "the window ID is not 8 bytes long"},
                           Bad{{}, remove, "the window ID is not 8 bytes long"},
                           Bad{window, {21, 0, 0}, "the action is not 4 bytes long"},
                           Bad{window, {21, 0, 0, 0, 0}, "the action is not 4 bytes long"},
                           Bad{window, {22, 0, 0, 0}, "the action is neither add nor remove"}}) {
        SCOPED_TRACE(bad.reason);
        const int before = rdtest::CountContaining(log.Lines(), bad.reason);
        EXPECT_TRUE(host->HandleGuiCommand(change(bad.window, bad.action)));
        EXPECT_EQ(host->GetExcludedWindows(), (std::vector<uint64_t>{9, 0x600005}));
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), bad.reason), before + 1);
    }
    EXPECT_TRUE(host->HandleGuiCommand(change(window, remove)));
    EXPECT_EQ(host->GetExcludedWindows(), (std::vector<uint64_t>{9}));
}

// The process's link hands over exactly the GUI's commands that the host takes: one it left out
// (the meeting's black list was) never arrives, and the panel stayed in the presented screen.
TEST_F(DesktopSessionHostTest, EveryGuiCommandTheHostTakesIsOneTheLinkHandsOver)
{
    std::vector<std::string> taken;
    for (const uint8_t commandClass : {login::IpcClassControl, login::IpcClassSession})
        for (int type = 0; type < 256; ++type) {
            const BCommand bare(uint8_t(type), commandClass);
            const bool handled = host->HandleGuiCommand(bare);
            EXPECT_EQ(DesktopSessionHost::TakesGuiCommand(commandClass, uint8_t(type)), handled)
                << "class " << int(commandClass) << " type " << type;
            if (handled)
                taken.push_back(std::to_string(commandClass) + "/" + std::to_string(type));
        }
    EXPECT_NE(std::find(taken.begin(), taken.end(),
                        "1/" + std::to_string(DesktopSessionHost::kTypeMeetingBlacklist)),
              taken.end());
    EXPECT_FALSE(DesktopSessionHost::TakesGuiCommand(BCommand::ClassSession, DesktopSessionHost::kTypeRecordingState))
        << "a partner's session command is no GUI command";
}

TEST_F(DesktopSessionHostTest, ASessionThatIsServedIsNotLoggedInAgain)
{
    Incoming(6600, 880004);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    const std::shared_ptr<BCommand> params = ReadScreenStart();
    ASSERT_TRUE(params);
    ASSERT_EQ(params->GetType(), rdgui::CRemoteDesktop::kTypeDisplayParams);
    ASSERT_TRUE(rdtest::Eventually([] { return !rdshared::LoginRegistry::GetInstance()->Find(6600); }));

    BCommand again(login::IpcIncomingConnection, login::IpcClassSession);
    again.SetParamU32(252, 6600);
    again.SetParamU32(1, 880004);
    EXPECT_TRUE(host->HandleCommand(again));
    EXPECT_FALSE(rdshared::LoginRegistry::GetInstance()->Find(6600));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "session 6600 is served already"), 1);
}

// A partner logged in here hands the session over to the network side, which tells the GUI; the
// GUI's remote-control state is kept for that session only, its blocked windows for all.
TEST_F(DesktopSessionHostTest, AServedSessionIsHandedOverAndKeepsTheGuisRemoteControlState)
{
    Incoming(6610, 880014);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    ASSERT_TRUE(ReadScreenStart());
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return link->CountSent(login::IpcClassSession, DesktopSessionHost::kTypeHandOver) == 1; }));
    for (const auto& sent : link->SentCommands())
        if (sent.command.GetType() == DesktopSessionHost::kTypeHandOver &&
            sent.command.GetParamU8(BCommand::ParamCommandClass).value == login::IpcClassSession) {
            EXPECT_EQ(sent.destinationMask, login::DestinationService);
            EXPECT_EQ(sent.command.GetParamU32(252).value, 6610u);
            EXPECT_EQ(sent.command.GetParamU32(1).value, 880014u);
            EXPECT_EQ(sent.command.GetParamU32(2).value, CConnectParam::ModeRemoteControl);
        }

    const auto state = [](uint32_t sessionId, uint32_t value) {
        BCommand command(DesktopSessionHost::kTypeRemoteControlState, login::IpcClassSession);
        command.SetParamU32(252, sessionId);
        command.SetParamU32(DesktopSessionHost::kParamRemoteControlState, value);
        return command;
    };
    EXPECT_EQ(host->GetRemoteControlState(6610), std::nullopt);
    EXPECT_TRUE(host->HandleGuiCommand(state(6610, 2)));
    EXPECT_EQ(host->GetRemoteControlState(6610), 2u);
    EXPECT_TRUE(host->HandleGuiCommand(state(6610, 0)));
    EXPECT_EQ(host->GetRemoteControlState(6610), 0u);
    // A session this host does not serve holds nothing here.
    EXPECT_TRUE(host->HandleGuiCommand(state(7777, 0)));
    EXPECT_EQ(host->GetRemoteControlState(7777), std::nullopt);

    BCommand blocked(DesktopSessionHost::kTypeBlockedWindows, login::IpcClassControl);
    const uint8_t windows[] = {1, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xff};
    blocked.SetParam(DesktopSessionHost::kParamBlockedWindows, windows, int32_t(sizeof windows));
    EXPECT_TRUE(host->HandleGuiCommand(blocked));
    EXPECT_EQ(host->GetBlockedWindows(), (std::vector<uint64_t>{1, 0x0102030405060708}));
    EXPECT_FALSE(host->HandleGuiCommand(BCommand(25, login::IpcClassControl)));
}

// While the GUI records a session it gets a copy of the screen stream that alone builds the whole
// screen, however long the partner has watched already.
TEST_F(DesktopSessionHostTest, WhileTheGuiRecordsTheSessionItGetsTheStreamFromAWholeFrameOn)
{
    Incoming(6630, 880016);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    const rdtest::ClientRemoteDesktop viewer(CPseudoSocket::Find(6631), kPartner);
    std::shared_ptr<BCommand> command = ReadScreenStart();
    ASSERT_TRUE(command);
    ASSERT_TRUE(viewer.desktop->Received_DisplayParams(*command));
    do {
        command = peer->Read();
        ASSERT_TRUE(command);
        viewer.desktop->ProcessCommand(command);
    } while (!command->HasParam(rdshared::CScreenUpdateDecompressor::kParamAcknowledge));

    const auto recording = [](uint32_t sessionId, uint8_t value) {
        BCommand state(DesktopSessionHost::kTypeRecordingState, login::IpcClassSession);
        state.SetParamU32(252, sessionId);
        state.SetParamU8(DesktopSessionHost::kParamRecordingState, value);
        return state;
    };
    EXPECT_TRUE(host->HandleGuiCommand(recording(7777, 1)));
    EXPECT_FALSE(host->IsRecorded(7777)) << "not served here";
    EXPECT_TRUE(host->HandleGuiCommand(recording(6630, 1)));
    EXPECT_TRUE(host->IsRecorded(6630));

    // The screen has not changed since the first frame; the GUI's copy still begins with all of it.
    const auto toGui = [&] {
        std::vector<BCommand> copies;
        for (const auto& sent : link->SentCommands())
            if (sent.destinationMask == rdshared::DesktopGuiCommands::kDestinationGui &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession &&
                sent.command.GetParamU32(252).value == 6630)
                copies.push_back(sent.command);
        return copies;
    };
    ASSERT_TRUE(rdtest::Eventually([&] {
        const auto copies = toGui();
        return copies.size() > 1 && copies.back().GetType() == rdshared::CScreenUpdateDecompressor::kTypeScreenUpdate &&
               copies.back().HasParam(rdshared::CScreenUpdateDecompressor::kParamAcknowledge);
    }));
    const std::vector<BCommand> copies = toGui();
    ASSERT_EQ(copies.front().GetType(), rdgui::CRemoteDesktop::kTypeDisplayParams);
    EXPECT_EQ(copies.front().GetParamU32(0).value, kWidth);
    EXPECT_EQ(copies.front().GetParamU32(1).value, kHeight);
    const int32_t tileSize = copies.front().GetParamInt32(12).value;
    ASSERT_GT(tileSize, 0);
    rdshared::CScreenUpdateDecompressor decoder;
    decoder.SetTileArrayDecoder(rdshared::CTileArrayDecoder::Create(tileSize, int32_t(kWidth), int32_t(kHeight), 32,
                                                                    decoder.GetCacheSet().GetTileCache(),
                                                                    decoder.GetCacheSet().GetJpegHeaderCache()));
    auto decoded = std::make_shared<CBitmapBuffer>(kWidth, kHeight, 32);
    std::memset(decoded->GetData(), 0, decoded->GetByteSize());
    for (size_t i = 1; i < copies.size(); ++i)
        decoder.DecompressScreenUpdate(copies[i], decoded, {}, true);
    CBitmapBuffer captured(kWidth, kHeight, 32);
    rdshared::ScreenRefresh refreshed;
    PictureScreen().Capture(captured, refreshed);
    ExpectDecodedAsCaptured(*decoded, captured);

    EXPECT_TRUE(host->HandleGuiCommand(recording(6630, 0)));
    EXPECT_FALSE(host->IsRecorded(6630));
}

// What a login needs made first (the desktop process reads the settings and makes a verifier)
// is made for each login that starts, never for an announcement that starts none.
TEST_F(DesktopSessionHostTest, OnlyALoginThatStartsCostsTheStepBeforeIt)
{
    std::atomic<int> before{0};
    host = DesktopSessionHost::Create([] { return std::make_unique<PictureScreen>(); }, [&before] { ++before; });
    const auto announce = [&](uint32_t id, bool meeting) {
        BCommand command(login::IpcIncomingConnection, login::IpcClassSession);
        command.SetParamU32(252, id);
        command.SetParamU32(1, 880005);
        if (meeting)
            command.SetParamBool(14, true);
        EXPECT_TRUE(host->HandleCommand(command));
    };
    announce(6620, true);
    announce(0, false);
    EXPECT_EQ(before.load(), 0);

    Incoming(6640, 880005);
    EXPECT_EQ(before.load(), 1);
    // Repeats while the login runs and once the session is served.
    for (int i = 0; i < 20; ++i)
        announce(6640, false);
    EXPECT_EQ(before.load(), 1);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    const std::shared_ptr<BCommand> params = ReadScreenStart();
    ASSERT_TRUE(params);
    ASSERT_EQ(params->GetType(), rdgui::CRemoteDesktop::kTypeDisplayParams);
    ASSERT_TRUE(rdtest::Eventually([] { return !rdshared::LoginRegistry::GetInstance()->Find(6640); }));
    announce(6640, false);
    EXPECT_EQ(before.load(), 1);
}

// Partners decide how often a login starts: the step before one runs at most once a second.
TEST_F(DesktopSessionHostTest, LoginsCloseTogetherShareTheStepBeforeThem)
{
    rdplatform::ScopedManualClock clock;
    std::atomic<int> before{0};
    host = DesktopSessionHost::Create([] { return std::make_unique<PictureScreen>(); }, [&before] { ++before; });
    // Partners of their own: one partner runs only a few logins at once.
    for (uint32_t id = 6660; id < 6760; id += 20)
        Incoming(id, 880006 + id);
    EXPECT_EQ(before.load(), 1);
    clock.Advance(DesktopSessionHost::kBeforeLoginIntervalMilliseconds - 1);
    Incoming(6760, 886760);
    EXPECT_EQ(before.load(), 1);
    clock.Advance(1);
    Incoming(6780, 886780);
    EXPECT_EQ(before.load(), 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "shares the settings read"), 5);
}

// The announcement of session `id` without the fixture's checks: it may be refused.
void Announce(DesktopSessionHost& host, uint32_t id, uint32_t partner = 880008,
              std::optional<uint32_t> lanAddress = std::nullopt)
{
    BCommand command(login::IpcIncomingConnection, login::IpcClassSession);
    command.SetParamU32(252, id);
    command.SetParamU32(1, partner);
    if (lanAddress)
        command.SetParamU32(23, *lanAddress);
    EXPECT_TRUE(host.HandleCommand(command));
}

size_t ThreadCount()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoul(line.substr(8));
    return 0;
}

bool TerminateSentFor(const rdtest::PseudoSocketPairLink& link, uint32_t id)
{
    for (const auto& sent : link.SentCommands())
        if (sent.command.GetType() == login::IpcTerminate &&
            sent.command.GetParamU8(BCommand::ParamCommandClass).value == login::IpcClassSession &&
            sent.command.GetParamU32(252).value == id)
            return true;
    return false;
}

// Partners that never answer the greeting hold a login and its thread each: only the GUI's bound
// of them run at once, the sessions of the others are ended on both sides, and a login that ends
// makes room again.
TEST_F(DesktopSessionHostTest, SilentPartnersBeyondTheLoginBoundAreRefusedAndTheirSessionsEnded)
{
    constexpr size_t kBound = DesktopSessionHost::kMaxRunningLogins;
    static_assert(kBound == rdgui::IpcClientCommandHandlerImpl::kMaxRunningLogins);
    constexpr uint32_t kExtra = 16;
    constexpr uint32_t kFirst = 7000;
    const auto registry = rdshared::LoginRegistry::GetInstance();
    const size_t threadsBefore = ThreadCount();
    // The network side has made each session's socket before it announces the session.
    std::vector<std::shared_ptr<CPseudoSocket>> sockets;
    for (uint32_t id = kFirst; id < kFirst + kBound + kExtra; ++id) {
        used.push_back(id);
        sockets.push_back(CPseudoSocket::GetOrCreate(id));
        Announce(*host, id, 880100 + id);
    }
    EXPECT_EQ(registry->Count(), kBound);
    // A worker that starts on first use (the sanitizer's own, the I/O worker) may come beside the
    // logins; the sixteen beyond the bound may not.
    constexpr size_t kOtherThreads = 2;
    EXPECT_LE(ThreadCount(), threadsBefore + kBound + kOtherThreads);
    for (uint32_t i = 0; i < kBound + kExtra; ++i) {
        const uint32_t id = kFirst + i;
        const bool refused = i >= kBound;
        EXPECT_EQ(bool(registry->Find(id)), !refused) << id;
        EXPECT_EQ(TerminateSentFor(*link, id), refused) << id;
        EXPECT_EQ(sockets[i]->IsClosed(), refused) << id;
    }
    // One line per refusal at first, then only their count.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "logins running, session"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));

    // The network side ends one of the running sessions; the next announcement is taken.
    CPseudoSocket::Table()->MarkClosed(kFirst, false);
    ASSERT_TRUE(rdtest::Eventually([&] { return !registry->Find(kFirst); }));
    used.push_back(kFirst + 200);
    Announce(*host, kFirst + 200);
    EXPECT_TRUE(registry->Find(kFirst + 200));
    host->Stop();
    EXPECT_TRUE(registry->IsEmpty());
}

// Each of the partner's answers may take almost the read limit (a password typed on a slow link);
// a partner that then stays silent ends its login once the limit has passed, and its session.
TEST_F(DesktopSessionHostTest, ALoginEndsWhenThePartnerLeavesOneStepUnansweredForTheReadLimit)
{
    rdplatform::ScopedManualClock clock;
    constexpr uint64_t kLimit = std::chrono::milliseconds(DesktopSessionHost::kLoginReadLimit).count();
    Incoming(6800, 880007);
    const auto socket = CPseudoSocket::Find(6800);
    ASSERT_TRUE(socket);
    // The host's commands to the partner so far.
    const auto sentByHost = [&] {
        size_t count = 0;
        for (const auto& sent : link->PartnerTraffic())
            count += sent.command.GetParamU32(CPseudoSocket::ParamSessionID).value == 6800;
        return count;
    };
    size_t seen = 0;
    const auto answerLate = [&] {
        // The host has asked (and is waiting) before the time passes.
        ASSERT_TRUE(rdtest::Eventually([&] { return sentByHost() > seen; }));
        seen = sentByHost();
        clock.Advance(kLimit - 1000);
    };
    // The service answers each request about the partner's block record, the query and the
    // count of each attempt (on the manual clock the login would never give up on one).
    std::atomic<bool> loginOver{false};
    std::thread service([&] {
        while (!loginOver)
            if (link->WaitForRequest(rdclientbase::BlockInformationCommand::Type, std::chrono::seconds(1)))
                link->Answer(rdclientbase::BlockInformationCommand::Type, BCommand());
    });
    const int loggedIn = LogIn(kSessionPassword, CConnectParam::ModeRemoteControl, answerLate);
    loginOver = true;
    service.join();
    ASSERT_EQ(loggedIn, 1);

    // The partner never sends the connection mode.
    const uint64_t silentSince = clock.Now();
    ASSERT_TRUE(rdtest::Eventually([&] {
        clock.Advance(1000);
        return !rdshared::LoginRegistry::GetInstance()->Find(6800);
    }));
    EXPECT_GE(clock.Now() - silentSince, kLimit);
    EXPECT_TRUE(TerminateSentFor(*link, 6800));
    EXPECT_TRUE(socket->IsClosed());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "no answer from the partner of session 6800 within 300 s"), 1)
        << log.Text();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "logged in for remote control"), 0);
}

// One partner opens as many sessions as the host runs logins and answers each step just within
// the read limit: every other partner is refused for as long as it goes on, although none of its
// logins ever got near a password.
// One partner (or one LAN caller's address, whatever partner IDs it claims) that opens as many
// sessions as the host runs logins, and answers each step just within the read limit, holds only
// a few of the login places: other partners still get theirs.
TEST_F(DesktopSessionHostTest, OneCallerHoldsOnlyAFewOfTheLoginPlaces)
{
    constexpr std::size_t kOfOne = DesktopSessionHost::kMaxLoginsPerCaller;
    const auto registry = rdshared::LoginRegistry::GetInstance();
    const auto announceAll = [&](uint32_t first, const std::function<void(uint32_t)>& announce) {
        for (uint32_t id = first; id < first + DesktopSessionHost::kMaxRunningLogins; ++id) {
            used.push_back(id);
            CPseudoSocket::GetOrCreate(id);
            announce(id);
        }
    };
    announceAll(7400, [&](uint32_t id) { Announce(*host, id, 880050); });
    EXPECT_EQ(registry->Count(), kOfOne) << "one partner ID";
    announceAll(7600, [&](uint32_t id) { Announce(*host, id, 880200 + id, 0x0A000063); });
    EXPECT_EQ(registry->Count(), 2 * kOfOne) << "one LAN address, a new claimed ID for each session";
    EXPECT_TRUE(TerminateSentFor(*link, 7400 + kOfOne)) << "the session beyond is ended";

    const uint32_t honest = 7900;
    used.push_back(honest);
    CPseudoSocket::GetOrCreate(honest);
    Announce(*host, honest, 880099);
    EXPECT_TRUE(registry->Find(honest)) << "another partner is taken";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "logins of this caller running"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    host->Stop();
}

// A partner that knows the password and leaves each session open gets only the bound of them
// served at once: each holds a thread and a screen. A session beyond it is ended on both sides.
TEST_F(DesktopSessionHostTest, SessionsServedAtOnceAreBounded)
{
    constexpr std::size_t kServed = 2;
    host = DesktopSessionHost::Create([] { return std::make_unique<PictureScreen>(); }, {}, kServed);
    std::vector<std::unique_ptr<rdtest::TestControllingPeer>> open;
    for (uint32_t i = 0; i <= kServed; ++i) {
        const uint32_t id = 7700 + 2 * i;
        Incoming(id, 880020 + i);
        ASSERT_EQ(LogIn(kSessionPassword), 1);
        ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
        if (i < kServed) {
            const std::shared_ptr<BCommand> params = ReadScreenStart();
            ASSERT_TRUE(params);
            EXPECT_EQ(params->GetType(), rdgui::CRemoteDesktop::kTypeDisplayParams);
        } else {
            ExpectClosedWithoutScreen(id);
            EXPECT_TRUE(TerminateSentFor(*link, id));
        }
        open.push_back(std::move(peer));
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "sessions served, session 7704 refused"), 1);
    host->Stop();
}

TEST_F(DesktopSessionHostTest, MeetingsAndOtherCommandsAreLeftToOthers)
{
    BCommand meeting(login::IpcIncomingConnection, login::IpcClassSession);
    meeting.SetParamU32(252, 6560);
    meeting.SetParamBool(14, true);
    EXPECT_TRUE(host->HandleCommand(meeting));
    EXPECT_FALSE(rdshared::LoginRegistry::GetInstance()->Find(6560));
    BCommand other(5, login::IpcClassSession);
    EXPECT_FALSE(host->HandleCommand(other));
}

// The network side's direction change of a session: `mask` the processes that held it until now.
BCommand DirectionChange(uint32_t sessionId, uint32_t mask, bool meeting)
{
    BCommand command(DesktopSessionHost::kTypeDirectionChange, login::IpcClassSession);
    command.SetParamU32(252, sessionId);
    command.SetParamU32(2, 2);
    command.SetParamU32(DesktopSessionHost::kParamDirectionMask, mask);
    command.SetParamU8(DesktopSessionHost::kParamDirectionMeeting, meeting ? 1 : 0);
    return command;
}

// The next command that reached the socket, waiting on the real clock whatever clock is installed.
std::shared_ptr<BCommand> NextAt(const std::shared_ptr<CPseudoSocket>& socket)
{
    std::shared_ptr<BCommand> command;
    if (!rdtest::Eventually([&] { return socket->Receive(command, false) == CPseudoSocket::Received && command; }))
        return nullptr;
    return command;
}

// The commands of one frame, its acknowledgement request last; empty when it does not come whole.
std::vector<std::shared_ptr<BCommand>> FrameAt(const std::shared_ptr<CPseudoSocket>& socket)
{
    std::vector<std::shared_ptr<BCommand>> frame;
    for (;;) {
        auto command = NextAt(socket);
        if (!command)
            return {};
        frame.push_back(command);
        if (command->HasParam(rdshared::CScreenUpdateDecompressor::kParamAcknowledge))
            return frame;
    }
}

uint32_t AckOf(const std::vector<std::shared_ptr<BCommand>>& frame)
{
    return frame.empty() ? 0 : frame.back()->GetParamU32(rdshared::CScreenUpdateDecompressor::kParamAcknowledge).value;
}

// The fixed picture with, once set, one square of a colour in the second row's second tile.
class StagedScreen : public PictureScreen {
public:
    explicit StagedScreen(std::shared_ptr<std::atomic<uint32_t>> square) : m_square(std::move(square)) {}
    bool Capture(CBitmapBuffer& screen, rdshared::ScreenRefresh& refreshed) override
    {
        PictureScreen::Capture(screen, refreshed);
        const uint32_t colour = m_square->load();
        if (colour == 0)
            return true;
        const uint32_t pixel = colour | 0xFF000000u;
        for (uint32_t y = 70; y < 90; ++y)
            for (uint32_t x = 70; x < 90; ++x)
                std::memcpy(screen.GetData() + size_t(y) * screen.GetStride() + size_t(x) * 4, &pixel, 4);
        return true;
    }

private:
    std::shared_ptr<std::atomic<uint32_t>> m_square;
};

std::unique_ptr<CBitmapBuffer> CapturedPicture()
{
    auto captured = std::make_unique<CBitmapBuffer>(kWidth, kHeight, 32);
    rdshared::ScreenRefresh refreshed;
    PictureScreen().Capture(*captured, refreshed);
    return captured;
}

// A viewer that has seen nothing of the presentation reads the next commands at `socket`: the
// display parameters, then a whole frame of `commands` commands numbered `ack`, which decodes to
// the captured picture.
testing::AssertionResult StartsAnewAt(const std::shared_ptr<CPseudoSocket>& socket, uint32_t ack, std::size_t commands)
{
    const rdtest::ClientRemoteDesktop late(nullptr, kPartner);
    const std::shared_ptr<BCommand> params = NextAt(socket);
    if (!params || params->GetType() != rdgui::CRemoteDesktop::kTypeDisplayParams ||
        !late.desktop->Received_DisplayParams(*params))
        return testing::AssertionFailure() << "no display parameters first";
    const std::vector<std::shared_ptr<BCommand>> frame = FrameAt(socket);
    if (AckOf(frame) != ack || frame.size() != commands)
        return testing::AssertionFailure() << "frame " << AckOf(frame) << " of " << frame.size() << " commands";
    for (const auto& part : frame)
        late.desktop->ProcessCommand(part);
    ExpectDecodedAsCaptured(*late.Bitmap(), *CapturedPicture());
    return testing::AssertionSuccess();
}

// A meeting session that the network side moves here is presented without a login: the screen
// goes on the meeting's screen stream at once, each further frame after a viewer's reply; moved
// back to the GUI, the presentation stops and the session stays the network side's.
TEST_F(DesktopSessionHostTest, AMeetingMovedHereIsPresentedOnItsScreenStreamUntilItMovesBack)
{
    constexpr uint32_t kMeeting = 6700;
    const auto square = std::make_shared<std::atomic<uint32_t>>(0);
    host = DesktopSessionHost::Create([square] { return std::make_unique<StagedScreen>(square); });
    used = {kMeeting, kMeeting + 1};
    link->Pair(kMeeting, kMeeting + 1);
    const auto viewerSocket = CPseudoSocket::GetOrCreate(kMeeting + 1);

    ASSERT_TRUE(host->HandleCommand(DirectionChange(kMeeting, DesktopSessionHost::kMaskGui, true)));
    EXPECT_TRUE(host->IsPresenting(kMeeting));
    ASSERT_TRUE(host->HandleCommand(DirectionChange(kMeeting, DesktopSessionHost::kMaskGui, true)));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "session 6700 is served already; direction change ignored"), 1);

    const rdtest::ClientRemoteDesktop viewer(viewerSocket, kPartner);
    std::shared_ptr<BCommand> command = NextAt(viewerSocket);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->GetType(), rdgui::CClient::kTypeInfo);
    // No Info of a partner is waited for.
    command = NextAt(viewerSocket);
    ASSERT_TRUE(command);
    ASSERT_EQ(command->GetType(), rdgui::CRemoteDesktop::kTypeDisplayParams);
    ASSERT_TRUE(viewer.desktop->Received_DisplayParams(*command));
    std::vector<std::shared_ptr<BCommand>> frame = FrameAt(viewerSocket);
    ASSERT_EQ(AckOf(frame), 1u);
    // The last command's acknowledgement request makes the viewer reply.
    for (const auto& part : frame)
        viewer.desktop->ProcessCommand(part);
    ExpectDecodedAsCaptured(*viewer.Bitmap(), *CapturedPicture());
    EXPECT_TRUE(rdtest::Eventually([&] { return rdtest::CountContaining(log.Lines(), FrameLine(1, *viewer.Bitmap())) == 2; }))
        << log.Text();

    // The reply let the next frame go: only the changed tile.
    square->store(0x00FF00);
    frame = FrameAt(viewerSocket);
    ASSERT_EQ(AckOf(frame), 2u);
    EXPECT_EQ(frame.size(), 2u);
    for (const auto& part : frame)
        viewer.desktop->ProcessCommand(part);
    EXPECT_EQ(At(*viewer.Bitmap(), 75, 75), 0xFF00FF00u);
    EXPECT_TRUE(rdtest::Eventually([&] { return rdtest::CountContaining(log.Lines(), FrameLine(2, *viewer.Bitmap())) == 2; }))
        << log.Text();

    // Every command of the presentation went on the screen stream; no login, no hand-over.
    int presented = 0;
    for (const auto& sent : link->PartnerTraffic())
        if (sent.command.GetParamU32(252).value == kMeeting) {
            ++presented;
            EXPECT_EQ(sent.command.GetParamU32(BCommand::ParamStreamSelector).value,
                      DesktopSessionHost::kScreenStreamSelector)
                << int(sent.command.GetType());
        }
    EXPECT_GE(presented, 2 + 11 + 2);
    EXPECT_FALSE(rdshared::LoginRegistry::GetInstance()->Find(kMeeting));
    EXPECT_EQ(link->CountSent(login::IpcClassSession, DesktopSessionHost::kTypeHandOver), 0);

    // Moved back: the presentation ends, and the session with it only on this side.
    ASSERT_TRUE(host->HandleCommand(DirectionChange(kMeeting, DesktopSessionHost::kMaskDesktop, true)));
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return rdtest::CountContaining(log.Lines(), "DesktopSessionHost: session 6700 ended") == 1; }));
    // The serving thread logs its end before its session is marked ended.
    EXPECT_TRUE(rdtest::Eventually([&] { return !host->IsPresenting(kMeeting) && !CPseudoSocket::Find(kMeeting); }));
    EXPECT_FALSE(TerminateSentFor(*link, kMeeting));
    // Presented again once it comes back.
    ASSERT_TRUE(host->HandleCommand(DirectionChange(kMeeting, DesktopSessionHost::kMaskGui, true)));
    EXPECT_TRUE(host->IsPresenting(kMeeting));
    host->Stop();
    EXPECT_FALSE(TerminateSentFor(*link, kMeeting));
}

// The network side hands over a meeting whose screen is shown here from the start (the one this
// side hosts): it is presented, and its stream is copied to the GUI for the presenter's preview,
// recorded or not. Other hand-overs present nothing.
TEST_F(DesktopSessionHostTest, AMeetingHandedOverHereIsPresentedAndPreviewedInTheGui)
{
    constexpr uint32_t kMeeting = 6750;
    host = DesktopSessionHost::Create([] { return std::make_unique<PictureScreen>(); });
    used = {kMeeting, kMeeting + 1, kMeeting + 2, kMeeting + 3};
    const auto handOver = [](uint32_t sessionId, std::optional<uint32_t> mode, bool meeting) {
        BCommand command(DesktopSessionHost::kTypeHandOver, login::IpcClassSession);
        command.SetParamU32(252, sessionId);
        if (mode)
            command.SetParamU32(DesktopSessionHost::kParamHandOverMode, *mode);
        command.SetParamBool(DesktopSessionHost::kParamHandOverIsMeeting, meeting);
        return command;
    };
    const struct {
        BCommand command;
        uint32_t sessionId;
    } notPresented[] = {
        {handOver(kMeeting + 1, CConnectParam::ModeMeeting, false), kMeeting + 1},
        {handOver(kMeeting + 2, CConnectParam::ModeRemoteControl, true), kMeeting + 2},
        {handOver(kMeeting + 3, std::nullopt, true), kMeeting + 3},
        {handOver(0, CConnectParam::ModeMeeting, true), 0},
    };
    for (const auto& entry : notPresented) {
        EXPECT_TRUE(host->HandleCommand(entry.command));
        EXPECT_FALSE(host->IsPresenting(entry.sessionId)) << entry.sessionId;
    }

    link->Pair(kMeeting, kMeeting + 1);
    const auto viewerSocket = CPseudoSocket::GetOrCreate(kMeeting + 1);
    ASSERT_TRUE(host->HandleCommand(handOver(kMeeting, CConnectParam::ModeMeeting, true)));
    EXPECT_TRUE(host->IsPresenting(kMeeting));
    const rdtest::ClientRemoteDesktop viewer(viewerSocket, kPartner);
    // The display parameters, then the first frame's updates.
    int params = 0, others = 0;
    EXPECT_TRUE(rdtest::Eventually([&] {
        params = others = 0;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetParamU32(252).value == kMeeting &&
                sent.destinationMask == rdshared::DesktopGuiCommands::kDestinationGui &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession)
                ++(sent.command.GetType() == rdgui::CRemoteDesktop::kTypeDisplayParams ? params : others);
        return params == 1 && others >= 1;
    })) << params << " display parameters and " << others << " further commands copied to the GUI";
    EXPECT_EQ(link->CountSent(login::IpcClassSession, DesktopSessionHost::kTypeHandOver), 0);
    host->Stop();
    EXPECT_FALSE(TerminateSentFor(*link, kMeeting));
}

// The presenter pauses the presentation in the back monitor: the viewers get no frame while the
// screen changes, and the change goes once the presenter sends again. The quality chosen there
// reaches the presentation's sender; commands without their parameters change nothing.
TEST_F(DesktopSessionHostTest, ThePresenterPausesAndResumesThePresentedScreen)
{
    using rdshared::BackMonitorCommands;
    constexpr uint32_t kMeeting = 6705;
    const auto square = std::make_shared<std::atomic<uint32_t>>(0);
    host = DesktopSessionHost::Create([square] { return std::make_unique<StagedScreen>(square); });
    used = {kMeeting, kMeeting + 1};
    link->Pair(kMeeting, kMeeting + 1);
    const auto viewerSocket = CPseudoSocket::GetOrCreate(kMeeting + 1);
    const auto screenControl = [](uint8_t param, uint32_t value) {
        BCommand command(BackMonitorCommands::kTypeScreenControl, BCommand::ClassIpcControl);
        command.SetParamU32(param, value);
        return command;
    };
    const auto reply = [&](uint32_t ack) {
        BCommand answer(rdshared::CScreenUpdateDecompressor::kTypeUpdateReply, BCommand::ClassSession);
        answer.SetParamU32(rdshared::CScreenUpdateDecompressor::kReplyAcknowledge, ack);
        return viewerSocket->Send(answer, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0);
    };
    const auto interfaceState = [&] { return settings->GetInt(rdshared::UserSettingsKeys::Current_Session_State); };
    ASSERT_EQ(interfaceState(), 3) << "nothing presented yet";
    ASSERT_TRUE(host->HandleCommand(DirectionChange(kMeeting, DesktopSessionHost::kMaskGui, true)));
    // The presentation is sent from its start, and the interface hears so: its buttons, and what
    // the presenting side takes from its viewers, follow the setting.
    EXPECT_EQ(interfaceState(), 1);
    ASSERT_TRUE(NextAt(viewerSocket));
    ASSERT_TRUE(NextAt(viewerSocket));
    ASSERT_EQ(AckOf(FrameAt(viewerSocket)), 1u);

    // Bad commands first: nothing of them is taken.
    EXPECT_TRUE(host->HandleGuiCommand(BCommand(BackMonitorCommands::kTypeScreenControl, BCommand::ClassIpcControl)));
    EXPECT_TRUE(host->HandleGuiCommand(screenControl(BackMonitorCommands::kParamSendingState, 7)));
    EXPECT_EQ(host->GetScreenSendingState(), BackMonitorCommands::kSending);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "a screen control command was refused"), 2);
    // The miniature's size is kept for a session served here only, until the recorder asks for
    // full-size images.
    const auto imageSize = [](uint32_t session, uint8_t scaled) {
        BCommand command(BackMonitorCommands::kTypeImageSize, BCommand::ClassSessionControl);
        command.SetParamU8(BackMonitorCommands::kParamImageScaled, scaled);
        if (scaled) {
            command.SetParamU32(BackMonitorCommands::kParamPreviewWidth, 230);
            command.SetParamU32(BackMonitorCommands::kParamPreviewHeight, 143);
        }
        command.SetParamU32(BackMonitorCommands::kParamPreviewSession, session);
        return command;
    };
    EXPECT_TRUE(host->HandleGuiCommand(imageSize(kMeeting, 1)));
    EXPECT_TRUE(host->HandleGuiCommand(imageSize(kMeeting + 100, 1)));
    EXPECT_EQ(host->GetPreviewSize(kMeeting), (BackMonitorCommands::ImageSize{230, 143, kMeeting}));
    EXPECT_FALSE(host->GetPreviewSize(kMeeting + 100));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "an image size was refused: the session is not served here"), 1);
    EXPECT_TRUE(host->HandleGuiCommand(imageSize(kMeeting, 0)));
    EXPECT_FALSE(host->GetPreviewSize(kMeeting));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "session 6705 takes full-size images"), 1);

    ASSERT_TRUE(host->HandleGuiCommand(screenControl(BackMonitorCommands::kParamSendingState, BackMonitorCommands::kPaused)));
    EXPECT_EQ(host->GetScreenSendingState(), BackMonitorCommands::kPaused);
    EXPECT_EQ(settings->GetInt(rdshared::UserSettingsKeys::Current_Session_State), 2) << "for the interface's buttons";
    ASSERT_TRUE(reply(1));
    square->store(0x00FF00);
    std::shared_ptr<BCommand> none;
    EXPECT_EQ(viewerSocket->ReceiveWithin(none, std::chrono::milliseconds(400)), CPseudoSocket::NothingYet)
        << "a frame while paused";

    // The presenter's quality, taken while paused.
    BCommand quality(BackMonitorCommands::kTypeScreenControl, BCommand::ClassIpcControl);
    quality.SetParamU8(BackMonitorCommands::kParamRemoveWallpaper, 1);
    quality.SetParamU32(BackMonitorCommands::kParamQualityMode, 2);
    quality.SetParamU32(BackMonitorCommands::kParamBitsPerPixel, 16);
    quality.SetParamU32(BackMonitorCommands::kParamTrueColorQuality, 55);
    quality.SetParamU8(BackMonitorCommands::kParamUseAeroGlass, 0);
    quality.SetParamU8(BackMonitorCommands::kParamDisableAnimations, 0);
    quality.SetParamU8(BackMonitorCommands::kParamUseHooks, 1);
    ASSERT_TRUE(host->HandleGuiCommand(quality));
    EXPECT_TRUE(rdtest::Eventually([&] {
        return rdtest::CountContaining(log.Lines(), "DesktopScreenSender: quality mode 2, quality 55") == 1;
    })) << log.Text();

    ASSERT_TRUE(host->HandleGuiCommand(screenControl(BackMonitorCommands::kParamSendingState, BackMonitorCommands::kSending)));
    const std::vector<std::shared_ptr<BCommand>> resumed = FrameAt(viewerSocket);
    EXPECT_EQ(AckOf(resumed), 2u);
    EXPECT_EQ(resumed.size(), 2u) << "the changed tile and the acknowledgement request";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "the presented screen is paused"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "the presented screen is sent"), 1);

    // Paused as it ends, the next presentation is sent all the same.
    ASSERT_TRUE(host->HandleGuiCommand(screenControl(BackMonitorCommands::kParamSendingState, BackMonitorCommands::kPaused)));
    ASSERT_TRUE(host->HandleCommand(DirectionChange(kMeeting, DesktopSessionHost::kMaskDesktop, true)));
    ASSERT_TRUE(rdtest::Eventually([&] { return !host->IsPresenting(kMeeting) && !CPseudoSocket::Find(kMeeting); }));
    EXPECT_TRUE(rdtest::Eventually([&] { return interfaceState() == 3; })) << "stopped with the last presentation";
    ASSERT_TRUE(host->HandleCommand(DirectionChange(kMeeting, DesktopSessionHost::kMaskGui, true)));
    EXPECT_EQ(host->GetScreenSendingState(), BackMonitorCommands::kSending);
    EXPECT_EQ(interfaceState(), 1);
    // The network side ends this process once nothing is served here, the presentation's stop
    // often before its thread ended: the interface lives on and hears that nothing is sent.
    host->Stop();
    EXPECT_EQ(interfaceState(), 3);
}

// The back monitor's commands as the desktop process reads them, whole or not at all.
TEST(BackMonitorCommands, OnlyWholeCommandsWithinTheirRangesAreTaken)
{
    using rdshared::BackMonitorCommands;
    using Params = std::vector<std::pair<uint8_t, std::vector<uint8_t>>>;
    const auto make = [](uint8_t type, uint8_t commandClass, const Params& params) {
        BCommand command(type, commandClass);
        for (const auto& [id, bytes] : params)
            command.SetParam(id, bytes.data(), int32_t(bytes.size()));
        return command;
    };
    const auto u32 = [](uint32_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    const std::vector<uint8_t> one{1}, zero{0};
    const Params quality{{1, u32(2)}, {2, u32(16)}, {3, u32(70)}, {4, zero}, {5, zero}, {7, one}, {8, one}};
    const auto control = [&](const Params& params) -> std::string {
        const char* reason = "";
        const auto read = BackMonitorCommands::ReadScreenControl(make(16, BCommand::ClassIpcControl, params), &reason);
        if (!read)
            return reason;
        std::string text;
        if (read->sendingState)
            text += "state " + std::to_string(*read->sendingState);
        if (read->quality)
            text += "mode " + std::to_string(read->quality->QualityMode) + " bpp " +
                    std::to_string(read->quality->BppSelected) + " q " + std::to_string(read->quality->TrueColorQuality) +
                    (read->quality->RemoveWallpaper ? " wallpaper" : "") + (read->quality->UseHooks ? " hooks" : "") +
                    (read->quality->disableGuiAnimations ? " still" : "");
        return text;
    };
    EXPECT_EQ(control({{6, u32(2)}}), "state 2");
    EXPECT_EQ(control(quality), "mode 2 bpp 16 q 70 wallpaper still");
    EXPECT_EQ(control({}), "it holds neither a sending state nor a quality record");
    EXPECT_EQ(control({{6, u32(0)}}), "the sending state is not 1, 2 or 3 in 4 bytes");
    EXPECT_EQ(control({{6, one}}), "the sending state is not 1, 2 or 3 in 4 bytes");
    Params partial = quality;
    partial.pop_back();
    EXPECT_EQ(control(partial), "the quality record is not whole");
    Params wide = quality;
    wide[3].second = u32(1);
    EXPECT_EQ(control(wide), "the quality record is not whole");
    Params tooGood = quality;
    tooGood[2].second = u32(101);
    EXPECT_EQ(control(tooGood), "the quality mode or the true-colour quality is out of range");
    EXPECT_FALSE(BackMonitorCommands::ReadScreenControl(make(16, BCommand::ClassSessionControl, {{6, u32(1)}})));

    const auto image = [&](const Params& params) -> std::string {
        const char* reason = "";
        const auto read = BackMonitorCommands::ReadImageSize(make(24, BCommand::ClassSessionControl, params), &reason);
        return read ? std::to_string(read->width) + "x" + std::to_string(read->height) + "@" +
                          std::to_string(read->sessionId)
                    : std::string(reason);
    };
    const Params size{{3, one}, {1, u32(230)}, {2, u32(143)}, {252, u32(31)}};
    EXPECT_EQ(image(size), "230x143@31");
    EXPECT_EQ(image({{3, zero}, {252, u32(31)}}), "0x0@31") << "full size, as the recorder asks";
    EXPECT_EQ(image({{1, u32(230)}, {2, u32(143)}, {252, u32(31)}}), "the session or the scaling flag is missing or misshapen");
    EXPECT_EQ(image({{3, one}, {1, u32(230)}, {252, u32(31)}}), "the width or the height is missing or misshapen");
    EXPECT_EQ(image({{3, one}, {1, u32(230)}, {2, u32(0)}, {252, u32(31)}}), "the size is empty or larger than any side panel");
    EXPECT_EQ(image({{3, one}, {1, u32(BackMonitorCommands::kMaxPreviewEdge + 1)}, {2, u32(1)}, {252, u32(31)}}),
              "the size is empty or larger than any side panel");
    EXPECT_FALSE(BackMonitorCommands::ReadImageSize(make(24, BCommand::ClassIpcControl, size)))
        << "the blocked-windows list has the type in the other class";
}

// The presenter's choice of monitor in the back monitor ("Current_Monitor") turns the presented
// picture to that monitor: the viewers learn its size and place and get it whole.
TEST_F(DesktopSessionHostTest, ThePresenterChoosesTheMonitorThatThePresentationShows)
{
    constexpr uint32_t kMeeting = 6706;
    constexpr int32_t kSplit = 3 * int32_t(kTile);
    host = DesktopSessionHost::Create([] { return std::make_unique<AreaScreen>(); });
    host->SetMonitorList(
        [] { return std::vector<CRect>{{0, 0, kSplit, int32_t(kHeight)}, {kSplit, 0, int32_t(kWidth), int32_t(kHeight)}}; });
    used = {kMeeting, kMeeting + 1};
    link->Pair(kMeeting, kMeeting + 1);
    const auto viewerSocket = CPseudoSocket::GetOrCreate(kMeeting + 1);
    ASSERT_TRUE(host->HandleCommand(DirectionChange(kMeeting, DesktopSessionHost::kMaskGui, true)));
    ASSERT_TRUE(NextAt(viewerSocket));
    std::shared_ptr<BCommand> params = NextAt(viewerSocket);
    ASSERT_TRUE(params);
    ASSERT_EQ(params->GetType(), rdgui::CRemoteDesktop::kTypeDisplayParams);
    EXPECT_EQ(Announced(*params).Size(), (std::pair<uint32_t, uint32_t>{kSplit, kHeight}));
    EXPECT_EQ(Announced(*params).shown, 0);
    ASSERT_EQ(AckOf(FrameAt(viewerSocket)), 1u);

    Set(rdshared::UserSettingsKeys::Current_Monitor, int32_t(1));
    BCommand reply(rdshared::CScreenUpdateDecompressor::kTypeUpdateReply, BCommand::ClassSession);
    reply.SetParamU32(rdshared::CScreenUpdateDecompressor::kReplyAcknowledge, 1);
    ASSERT_TRUE(viewerSocket->Send(reply, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0));
    params = NextAt(viewerSocket);
    ASSERT_TRUE(params);
    ASSERT_EQ(params->GetType(), rdgui::CRemoteDesktop::kTypeDisplayParams);
    const AnnouncedScreen shown = Announced(*params);
    EXPECT_EQ(shown.Size(), (std::pair<uint32_t, uint32_t>{kWidth - kSplit, kHeight}));
    EXPECT_EQ(shown.shown, 1);
    EXPECT_EQ(shown.x, kSplit);
    EXPECT_EQ(AckOf(FrameAt(viewerSocket)), 2u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "session 6706: showing monitor 1 of 2"), 1) << log.Text();

    // A viewer's pick of the other monitor is refused: the whole screen it asks for next comes of
    // the presenter's monitor, with no new display parameters before it.
    const int firstShown = rdtest::CountContaining(log.Lines(), "session 6706: showing monitor 0 of 2");
    BCommand pick(DesktopSessionHost::kTypeSelectMonitor, BCommand::ClassSession);
    pick.SetParamU32(DesktopSessionHost::kParamMonitorIndex, 0);
    ASSERT_TRUE(viewerSocket->Send(pick, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0));
    reply.SetParamU32(rdshared::CScreenUpdateDecompressor::kReplyAcknowledge, 2);
    ASSERT_TRUE(viewerSocket->Send(reply, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0));
    BCommand refresh(DesktopSessionHost::kTypeRefreshScreen, BCommand::ClassSession);
    ASSERT_TRUE(viewerSocket->Send(refresh, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0));
    const std::vector<std::shared_ptr<BCommand>> frame = FrameAt(viewerSocket);
    ASSERT_FALSE(frame.empty());
    for (const auto& command : frame)
        EXPECT_NE(command->GetType(), rdgui::CRemoteDesktop::kTypeDisplayParams) << "the viewer's monitor shown";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "session 6706: showing monitor 0 of 2"), firstShown) << log.Text();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "session 6706: a viewer's pick of a monitor is refused"), 1)
        << log.Text();
    host->Stop();
}

// In a presentation every viewer's commands reach this process, each stamped with its sender. The
// control the GUI's session gives goes to the viewer whose Info came first, whose question it
// answers: not to another viewer whose acknowledgement happened to come before.
TEST_F(DesktopSessionHostTest, APresentationTakesInputOnlyFromTheViewerWhoseInfoCameFirst)
{
    constexpr uint32_t kMeeting = 6760;
    const auto granted = rdhelper::ParticipantIdentifier::FromClientAndSession(11, 7001);
    const auto other = rdhelper::ParticipantIdentifier::FromClientAndSession(12, 7002);
    const auto pointer = std::make_shared<SharedPointerLog>();
    host = DesktopSessionHost::Create([] { return std::make_unique<AreaScreen>(); });
    host->SetPointerFactory([pointer] { return std::make_unique<LoggingPointer>(pointer); });
    used = {kMeeting, kMeeting + 1};
    link->Pair(kMeeting, kMeeting + 1);
    const auto viewerSocket = CPseudoSocket::GetOrCreate(kMeeting + 1);
    ASSERT_TRUE(host->HandleCommand(DirectionChange(kMeeting, DesktopSessionHost::kMaskGui, true)));
    ASSERT_TRUE(host->IsPresenting(kMeeting));
    const auto deliver = [&](const BCommand& command, const rdhelper::ParticipantIdentifier& from) {
        auto copy = std::make_shared<BCommand>(command);
        copy->SetParticipantId(from);
        CPseudoSocket::Find(kMeeting)->Deliver(copy);
    };
    // The other viewer acknowledges the first frame before anybody asks for control.
    BCommand reply(rdshared::CScreenUpdateDecompressor::kTypeUpdateReply, BCommand::ClassSession);
    reply.SetParamU32(rdshared::CScreenUpdateDecompressor::kReplyAcknowledge, 1);
    deliver(reply, other);
    deliver(QualityInfo(50), granted);
    deliver(QualityInfo(60), other);
    // The granted viewer asks for remote control; the local user says yes in the GUI.
    BCommand question(rdshared::DesktopGuiCommands::kTypeAccessQuestion, BCommand::ClassSession);
    question.SetParamU32(1, 1);
    question.SetParamU32(5, 30);
    deliver(question, granted);
    ASSERT_TRUE(rdtest::Eventually([&] {
        return link->CountSent(BCommand::ClassSession, rdshared::DesktopGuiCommands::kTypeAccessQuestion) == 1;
    }));
    EXPECT_TRUE(host->HandleGuiCommand(RemoteControlState(kMeeting, DesktopSessionHost::kRemoteControlAllowed)));

    const int refused = rdtest::CountContaining(log.Lines(), "is not of the session's partner");
    deliver(LeftButton(true), other);
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return rdtest::CountContaining(log.Lines(), "is not of the session's partner") == refused + 1; }))
        << "the other viewer's press was not refused; pointer: " << pointer->Events().size() << " events";
    deliver(LeftButton(true), granted);
    EXPECT_TRUE(rdtest::Eventually([&] { return pointer->Events() == std::vector<std::string>{"down 1"}; }));
    host->Stop();
}

// A controlling session that turns around is served here without a login, to its one partner:
// the partner's Info sets the start, only its request to switch back goes on to the GUI, and the
// turn back ends it here alone. Ended any other way, the session is reported ended.
TEST_F(DesktopSessionHostTest, ASessionTurnedAroundIsServedToItsPartnerWithoutALoginUntilItTurnsBack)
{
    constexpr uint32_t kTurned = 6720;
    const auto handedOn = [&] {
        int requests = 0;
        for (const auto& sent : link->SentCommands())
            requests += sent.destinationMask == rdshared::DesktopGuiCommands::kDestinationGui &&
                        sent.command.GetType() == rdshared::DesktopGuiCommands::kTypeSwitchSidesRequest &&
                        sent.command.GetParamU32(252).value == kTurned;
        return requests;
    };
    const auto turn = [&](uint32_t mask) {
        return host->HandleCommand(DirectionChange(kTurned, mask, false));
    };
    for (const bool turnsBack : {true, false}) {
        host = DesktopSessionHost::Create([] { return std::make_unique<PictureScreen>(); });
        used = {kTurned, kTurned + 1};
        link->Pair(kTurned, kTurned + 1);
        peer = std::make_unique<rdtest::TestControllingPeer>(kTurned + 1);
        ASSERT_TRUE(turn(DesktopSessionHost::kMaskGui));
        EXPECT_FALSE(host->IsPresenting(kTurned)) << "no meeting's presentation";
        const std::shared_ptr<BCommand> params = ReadScreenStart();
        ASSERT_TRUE(params);
        EXPECT_EQ(params->GetType(), rdgui::CRemoteDesktop::kTypeDisplayParams);
        EXPECT_FALSE(rdshared::LoginRegistry::GetInstance()->Find(kTurned));
        ASSERT_TRUE(turn(DesktopSessionHost::kMaskGui));
        EXPECT_TRUE(rdtest::Eventually([&] {
            return rdtest::CountContaining(log.Lines(), "session 6720 is served already; direction change ignored") >= 1;
        }));

        BCommand request(rdshared::DesktopGuiCommands::kTypeSwitchSidesRequest, BCommand::ClassSession);
        request.SetParamU32(0, 1);
        request.SetParamU8(1, 1);
        auto stranger = std::make_shared<BCommand>(request);
        stranger->SetParticipantId(rdhelper::ParticipantIdentifier::FromClientAndSession(99, 4242));
        CPseudoSocket::Find(kTurned)->Deliver(stranger);
        ASSERT_TRUE(peer->SendAuthenticate(request));
        ASSERT_TRUE(rdtest::Eventually([&] { return handedOn() >= 1; }));
        EXPECT_EQ(handedOn(), 1);
        if (turnsBack)
            EXPECT_EQ(rdtest::CountContaining(log.Lines(), "a request to switch sides from"), 1);

        if (turnsBack)
            ASSERT_TRUE(turn(DesktopSessionHost::kMaskDesktop));
        else
            CPseudoSocket::Table()->MarkClosed(kTurned, false);
        EXPECT_TRUE(rdtest::Eventually([&] { return !CPseudoSocket::Find(kTurned); })) << turnsBack;
        // Once its thread is through.
        host->Stop();
        EXPECT_EQ(TerminateSentFor(*link, kTurned), !turnsBack) << turnsBack;
        EXPECT_EQ(link->CountSent(login::IpcClassSession, DesktopSessionHost::kTypeHandOver), 0);
        if (const auto socket = CPseudoSocket::Find(kTurned + 1))
            socket->Close(false);
        peer.reset();
    }
}

// A session served after its login that turns around ends here alone: the partner's commands go
// to the GUI's session now, and the session goes on.
TEST_F(DesktopSessionHostTest, ALoggedInSessionThatTurnsAroundEndsHereWithoutEndingTheSession)
{
    Incoming(6730, 880023);
    ASSERT_EQ(LogIn(kSessionPassword), 1);
    ASSERT_TRUE(peer->ConnectionMode(CConnectParam::ModeRemoteControl));
    ASSERT_TRUE(ReadScreenStart());
    // A meeting's move of the same session is not this one's.
    ASSERT_TRUE(host->HandleCommand(DirectionChange(6730, DesktopSessionHost::kMaskDesktop, true)));
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return rdtest::CountContaining(log.Lines(), "session 6730 is not served here; nothing to stop") == 1; }));
    EXPECT_TRUE(CPseudoSocket::Find(6730));
    ASSERT_TRUE(host->HandleCommand(DirectionChange(6730, DesktopSessionHost::kMaskDesktop, false)));
    EXPECT_TRUE(rdtest::Eventually([&] { return !CPseudoSocket::Find(6730); }));
    host->Stop();
    EXPECT_FALSE(TerminateSentFor(*link, 6730));
}

// Nobody may read a presentation yet, or its viewer subscribed after the start: a frame without a
// reply is followed by the display parameters and a whole frame, from which a viewer that missed
// everything before decodes the screen; the wait doubles while nobody answers, and a reply sets
// it back.
TEST_F(DesktopSessionHostTest, AnUnansweredPresentedFrameStartsThePictureAnewForLateViewers)
{
    rdplatform::ScopedManualClock clock;
    constexpr uint32_t kMeeting = 6710;
    const auto square = std::make_shared<std::atomic<uint32_t>>(0);
    host = DesktopSessionHost::Create([square] { return std::make_unique<StagedScreen>(square); });
    used = {kMeeting, kMeeting + 1};
    link->Pair(kMeeting, kMeeting + 1);
    const auto viewerSocket = CPseudoSocket::GetOrCreate(kMeeting + 1);
    ASSERT_TRUE(host->HandleCommand(DirectionChange(kMeeting, DesktopSessionHost::kMaskGui, true)));
    ASSERT_TRUE(NextAt(viewerSocket));
    ASSERT_TRUE(NextAt(viewerSocket));
    const std::vector<std::shared_ptr<BCommand>> first = FrameAt(viewerSocket);
    ASSERT_EQ(AckOf(first), 1u);

    const uint64_t wait = uint64_t(DesktopSessionHost::kPresentationReplyWait.count());
    const auto startsAnew = [&](uint32_t ack) {
        // The late viewer's replies are dropped: it stays silent.
        return StartsAnewAt(viewerSocket, ack, first.size());
    };
    rdplatform::MonotonicClock::AdvanceManual(wait - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::shared_ptr<BCommand> none;
    EXPECT_NE(viewerSocket->Receive(none, false), CPseudoSocket::Received) << "anew before the wait";
    rdplatform::MonotonicClock::AdvanceManual(1);
    EXPECT_TRUE(startsAnew(2));
    // Twice as long now.
    rdplatform::MonotonicClock::AdvanceManual(wait);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(viewerSocket->Receive(none, false), CPseudoSocket::Received) << "the wait did not double";
    rdplatform::MonotonicClock::AdvanceManual(wait);
    EXPECT_TRUE(startsAnew(3));

    // A viewer answers: the next change goes as it is, and the wait is the first one again.
    BCommand reply(rdshared::CScreenUpdateDecompressor::kTypeUpdateReply, BCommand::ClassSession);
    reply.SetParamU32(rdshared::CScreenUpdateDecompressor::kReplyAcknowledge, 3);
    ASSERT_TRUE(viewerSocket->Send(reply, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0));
    square->store(0x0000FF);
    const std::vector<std::shared_ptr<BCommand>> changed = FrameAt(viewerSocket);
    EXPECT_EQ(AckOf(changed), 4u);
    EXPECT_EQ(changed.size(), 2u);
    rdplatform::MonotonicClock::AdvanceManual(wait);
    const std::shared_ptr<BCommand> params = NextAt(viewerSocket);
    ASSERT_TRUE(params);
    EXPECT_EQ(params->GetType(), rdgui::CRemoteDesktop::kTypeDisplayParams);
    EXPECT_EQ(AckOf(FrameAt(viewerSocket)), 5u);
    host->Stop();
}

// A viewer that joins the meeting after the screen started has nothing to draw the next updates
// on, and another viewer that answers every frame keeps the unanswered frame's restart away: the
// network side's word that a viewer joined brings the display parameters, marked as the stream's
// restart, and a whole frame. Joins are others' doing: however many come, the screen starts anew
// at most once a second, and a join of a session not served here changes nothing.
TEST_F(DesktopSessionHostTest, AViewerWhoJoinsLateGetsTheDisplayParametersAndAWholeFrameAtMostOnceASecond)
{
    rdplatform::ScopedManualClock clock;
    constexpr uint32_t kMeeting = 6720;
    const auto square = std::make_shared<std::atomic<uint32_t>>(0);
    host = DesktopSessionHost::Create([square] { return std::make_unique<StagedScreen>(square); });
    used = {kMeeting, kMeeting + 1};
    link->Pair(kMeeting, kMeeting + 1);
    const auto viewerSocket = CPseudoSocket::GetOrCreate(kMeeting + 1);
    const auto reply = [&](uint32_t ack) {
        BCommand answer(rdshared::CScreenUpdateDecompressor::kTypeUpdateReply, BCommand::ClassSession);
        answer.SetParamU32(rdshared::CScreenUpdateDecompressor::kReplyAcknowledge, ack);
        return viewerSocket->Send(answer, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0);
    };
    const auto joined = [&](uint32_t session) {
        BCommand command(DesktopSessionHost::kTypeScreenViewerJoined, login::IpcClassSession);
        command.SetParamU32(252, session);
        return host->HandleCommand(command);
    };
    // On the real clock: the socket's own wait would take the test's clock, which stands still.
    const auto nothingComes = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::shared_ptr<BCommand> none;
        return viewerSocket->Receive(none, false) != CPseudoSocket::Received;
    };
    ASSERT_TRUE(host->HandleCommand(DirectionChange(kMeeting, DesktopSessionHost::kMaskGui, true)));
    ASSERT_TRUE(NextAt(viewerSocket));
    ASSERT_TRUE(NextAt(viewerSocket));
    const std::vector<std::shared_ptr<BCommand>> first = FrameAt(viewerSocket);
    ASSERT_EQ(AckOf(first), 1u);
    ASSERT_TRUE(reply(1));
    EXPECT_TRUE(nothingComes()) << "an unchanged screen sends nothing";

    const auto startsAnew = [&](uint32_t ack) {
        return StartsAnewAt(viewerSocket, ack, first.size());
    };
    ASSERT_TRUE(joined(kMeeting));
    EXPECT_TRUE(startsAnew(2));
    ASSERT_TRUE(reply(2));

    // Two more within the second: one start, once the second is over.
    ASSERT_TRUE(joined(kMeeting));
    ASSERT_TRUE(joined(kMeeting));
    EXPECT_TRUE(nothingComes()) << "anew within the second";
    rdplatform::MonotonicClock::AdvanceManual(uint64_t(DesktopSessionHost::kViewerStartInterval.count()));
    EXPECT_TRUE(startsAnew(3));
    ASSERT_TRUE(reply(3));
    rdplatform::MonotonicClock::AdvanceManual(uint64_t(DesktopSessionHost::kViewerStartInterval.count()));
    EXPECT_TRUE(nothingComes()) << "a start for joins served already";

    EXPECT_TRUE(joined(kMeeting + 100));
    EXPECT_EQ(host->ViewersJoined(kMeeting + 100), 0u);
    EXPECT_EQ(host->ViewersJoined(kMeeting), 3u);
    // The starts for joiners restart the stream as they leave (the link takes the mark off on its
    // way to the viewer, as the network side does); the first display parameters need none.
    std::vector<uint16_t> marks;
    for (const auto& sent : link->PartnerTraffic())
        if (sent.command.GetType() == rdgui::CRemoteDesktop::kTypeDisplayParams)
            marks.push_back(sent.command.GetParamU16(BCommand::ParamStreamMarker).value);
    EXPECT_EQ(marks, (std::vector<uint16_t>{0, 1, 1}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "session 6720: a viewer joined, the display parameters and a "
                                                   "whole frame follow"),
              2);
    host->Stop();
}

} // namespace
} // namespace desktopsessiontest
