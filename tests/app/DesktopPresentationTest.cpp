// The built desktop process as a meeting's presenter, linked to the network side's IPC server that
// runs in the test: the direction change that moves a meeting session from the GUI makes it present
// its X display on that session, every command on the meeting's screen stream, without a login. A
// viewer decodes the frames to the sums the process logs for its own decode; its reply lets the
// changed tile go; the change back ends the presentation and leaves the session to the network
// side; SIGTERM ends the process in order. A local process other than the network side turns
// nothing around.
#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "ipc/InterProcessBase.h"
#include "network/CInterProcessNetwork.h"
#include "network/CTerminalServer.h"
#include "network/IPCHandler.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "screen/CTileArrayDecoder.h"
#include "screen/FrameChecksum.h"
#include "settings/Settings.h"
#include "support/Eventually.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/ScreenPicture.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#if defined(RD_DESKTOP_PATH)

namespace desktoppresentationtest {
namespace {

using rdhelper::BCommand;
using rdtest::ScreenPicture;
using Decompressor = rdshared::CScreenUpdateDecompressor;

constexpr uint8_t kTypeDirectionChange = 9;
constexpr uint8_t kTypeHandOver = 3;
constexpr uint8_t kTypeTerminate = 4;
constexpr uint8_t kTypeDisplayParams = 1;
constexpr uint32_t kScreenStream = 3;

bool IsScreenUpdate(const BCommand& command)
{
    return command.GetType() == Decompressor::kTypeScreenUpdate ||
           command.GetType() == Decompressor::kTypeScreenUpdateAlternate;
}

// The network session's link to its local processes, keeping what they send it.
class RecordingIPCHandler : public rdnetwork::IPCHandler {
public:
    using IPCHandler::IPCHandler;
    void ForwardPartnerCommand(BCommand& command) override
    {
        std::lock_guard lock(m_lock);
        m_partner.push_back(command);
    }
    void HandleSessionControlCommand(BCommand& command, uint32_t) override
    {
        std::lock_guard lock(m_lock);
        m_control.push_back(command.GetType());
    }
    std::vector<BCommand> Partner() const
    {
        std::lock_guard lock(m_lock);
        return m_partner;
    }
    std::vector<uint8_t> Control() const
    {
        std::lock_guard lock(m_lock);
        return m_control;
    }

private:
    mutable std::mutex m_lock;
    std::vector<BCommand> m_partner;
    std::vector<uint8_t> m_control;
};

class DesktopPresentationTest : public testing::Test {
protected:
    DesktopPresentationTest()
    {
        settings->SetProperty(rdhelper::Settings::kIPCPortService, int32_t(0), true, rdhelper::ChangedByLogic);
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        rdnetwork::RDSessionInformationManager::CreateInstance();
        rdnetwork::InterProcessNetworkInstance.Set(server);
        server->Start(rdnetwork::kNetworkModeStandAlone);
    }
    ~DesktopPresentationTest() override
    {
        server->Stop();
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::MachineSettingsInstance.Reset();
    }

    // The direction change of session `id` away from the processes of `mask`, to the desktop
    // process (kept for it until it is through its link).
    // `relayedFrom`, when not 0, is the local process whose command the network side relays with
    // its type.
    // The desktop process on `display`, linking to this network side.
    std::unique_ptr<rdtest::ProgramProcess> StartDesktop(const std::filesystem::path& home, const std::string& display)
    {
        rdtest::ProgramProcess::Options options;
        options.outputName = "desktop";
        options.environment = {"DISPLAY=" + display};
        return std::make_unique<rdtest::ProgramProcess>(
            RD_DESKTOP_PATH, home, std::vector<std::string>{"-IPCport", std::to_string(server->GetPort()), "-Module", "Full"},
            options);
    }
    // A session of the OS session `os` on this network side, whose commands to the partner and
    // control commands are recorded.
    struct RecordedSession {
        std::shared_ptr<rdnetwork::RDSessionInformation> session;
        const RecordingIPCHandler* network = nullptr;
        uint32_t id = 0;
        std::string prefix;
    };
    static RecordedSession SessionOf(int os)
    {
        RecordedSession made;
        made.session = rdnetwork::RDSessionInformationManager::GetInstance()->CreateSession(0);
        made.session->OSSessionID = os;
        auto handler = std::make_unique<RecordingIPCHandler>(*made.session);
        made.network = handler.get();
        made.session->IPCHandlerMember = std::move(handler);
        made.id = made.session->RDSessionID;
        made.prefix = "DesktopSessionHost: session " + std::to_string(made.id);
        return made;
    }
    void SendDirectionChange(int osSession, uint32_t id, uint32_t mask, bool meeting = true, uint32_t relayedFrom = 0)
    {
        BCommand change(kTypeDirectionChange, BCommand::ClassSessionControl);
        change.SetParamU32(BCommand::ParamSessionId, id);
        change.SetParamU32(2, 2);
        change.SetParamU32(5, mask);
        change.SetParamU8(15, meeting ? 1 : 0);
        if (relayedFrom != 0)
            change.SetParamU32(rdinterprocessbase::InterProcessBase::ParamSenderType, relayedFrom);
        server->SendBCommand(change, rdnetwork::IPCHandler::kDesktopProcess, osSession, false);
    }

    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal =
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(0); });
    std::shared_ptr<rdnetwork::CInterProcessNetwork> server = std::make_shared<rdnetwork::CInterProcessNetwork>();
};

// The viewer's side of the stream: the display parameters set up the decoder, each update is
// decoded, and a frame's last command gives the reply.
class Viewer {
public:
    bool TakeParams(const BCommand& params)
    {
        const int32_t tile = params.GetParamInt32(12).value;
        const uint32_t width = params.GetParamU32(0).value, height = params.GetParamU32(1).value;
        if (tile <= 0 || width == 0 || height == 0)
            return false;
        m_decoder.SetTileArrayDecoder(rdshared::CTileArrayDecoder::Create(
            tile, int32_t(width), int32_t(height), 32, m_decoder.GetCacheSet().GetTileCache(),
            m_decoder.GetCacheSet().GetJpegHeaderCache()));
        m_bitmap = std::make_shared<rdshared::CBitmapBuffer>(width, height, 32);
        std::memset(m_bitmap->GetData(), 0, m_bitmap->GetByteSize());
        return true;
    }
    // The cursor goes on the same stream; it is no part of the picture.
    std::shared_ptr<BCommand> Decode(const BCommand& update)
    {
        return m_bitmap && IsScreenUpdate(update) ? m_decoder.DecompressScreenUpdate(update, m_bitmap, {}, true)
                                                  : nullptr;
    }
    std::string FrameText(uint32_t frame) const
    {
        return rdhelper::WStringToUtf8(rdshared::DecodedFrameText(frame, *m_bitmap));
    }

private:
    Decompressor m_decoder;
    std::shared_ptr<rdshared::CBitmapBuffer> m_bitmap;
};

TEST_F(DesktopPresentationTest, AMeetingSessionMovedHereGetsTheScreenOnItsScreenStreamUntilItMovesBack)
{
    rdtest::XvfbServer xvfb{ScreenPicture::XvfbScreenSize()};
    if (!xvfb.Available())
        GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();
    rdtest::XvfbScreen drawing(xvfb.Name());
    ASSERT_TRUE(drawing.Connected());
    ScreenPicture::Draw(drawing);

    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    const std::unique_ptr<rdtest::ProgramProcess> started = StartDesktop(home.Path(), xvfb.Name());
    rdtest::ProgramProcess& desktop = *started;
    const int os = int(desktop.Uid());
    ASSERT_TRUE(desktop.WaitForLog("rondelmark-desktop: linked to the network side")) << desktop.Output();

    const RecordedSession recorded = SessionOf(os);
    const RecordingIPCHandler& network = *recorded.network;
    const uint32_t id = recorded.id;
    const std::string& prefix = recorded.prefix;

    SendDirectionChange(os, id, rdnetwork::IPCHandler::kGuiProcess);
    ASSERT_TRUE(desktop.WaitForLog(prefix + ": presenting the screen to the meeting")) << desktop.Output();
    // Waits for the network side to hold `count` commands of the presentation.
    const auto received = [&](std::size_t count) {
        rdtest::Eventually([&] { return network.Partner().size() >= count || !desktop.Running(); });
        return network.Partner();
    };
    const auto frameEnd = [](const std::vector<BCommand>& commands, std::size_t from) {
        for (std::size_t i = from; i < commands.size(); ++i)
            if (IsScreenUpdate(commands[i]) && commands[i].HasParam(Decompressor::kParamAcknowledge))
                return i;
        return commands.size();
    };

    // The host's Info, the display parameters, then the first frame with every tile.
    std::vector<BCommand> commands = received(3);
    ASSERT_GE(commands.size(), 3u);
    ASSERT_EQ(commands[1].GetType(), kTypeDisplayParams);
    Viewer viewer;
    ASSERT_TRUE(viewer.TakeParams(commands[1]));
    // One snapshot for the search and its bound: the list grows meanwhile.
    const auto hasFrameEnd = [&](std::size_t from) {
        const std::vector<BCommand> now = network.Partner();
        return frameEnd(now, from) < now.size();
    };
    ASSERT_TRUE(rdtest::Eventually([&] { return hasFrameEnd(2); }));
    commands = network.Partner();
    const std::size_t first = frameEnd(commands, 2);
    ASSERT_LT(first, commands.size());
    std::shared_ptr<BCommand> reply;
    for (std::size_t i = 2; i <= first; ++i)
        if (auto answer = viewer.Decode(commands[i]))
            reply = answer;
    ASSERT_TRUE(reply);
    EXPECT_EQ(commands[first].GetParamU32(Decompressor::kParamAcknowledge).value, 1u);
    EXPECT_TRUE(desktop.WaitForLog(viewer.FrameText(1))) << viewer.FrameText(1);

    // The reply lets the change go, alone.
    reply->SetParamU32(BCommand::ParamSessionId, id);
    server->SendBCommand(*reply, rdnetwork::IPCHandler::kDesktopProcess, os, false);
    drawing.FillRectangle(ScreenPicture::kChangeX, ScreenPicture::kChangeY, ScreenPicture::kChangeSide,
                          ScreenPicture::kChangeSide, ScreenPicture::kChangeColour);
    ASSERT_TRUE(rdtest::Eventually([&] { return hasFrameEnd(first + 1); }))
        << desktop.Output();
    commands = network.Partner();
    const std::size_t second = frameEnd(commands, first + 1);
    ASSERT_LT(second, commands.size());
    std::size_t updates = 0;
    for (std::size_t i = first + 1; i <= second; ++i) {
        updates += IsScreenUpdate(commands[i]);
        viewer.Decode(commands[i]);
    }
    EXPECT_EQ(commands[second].GetParamU32(Decompressor::kParamAcknowledge).value, 2u);
    EXPECT_EQ(updates, 2u) << "the changed tile and the acknowledgement request";
    EXPECT_TRUE(desktop.WaitForLog(viewer.FrameText(2))) << viewer.FrameText(2);

    SendDirectionChange(os, id, rdnetwork::IPCHandler::kDesktopProcess);
    ASSERT_TRUE(desktop.WaitForLog(prefix + ": the presentation stops")) << desktop.Output();
    ASSERT_TRUE(desktop.WaitForLog(prefix + " ended")) << desktop.Output();

    // All of it on the screen stream; the session was neither logged in, handed over nor ended.
    for (const BCommand& command : network.Partner())
        EXPECT_EQ(command.GetParamU32(BCommand::ParamStreamSelector).value, kScreenStream) << int(command.GetType());
    for (const uint8_t type : network.Control()) {
        EXPECT_NE(type, kTypeHandOver);
        EXPECT_NE(type, kTypeTerminate);
    }
    EXPECT_FALSE(desktop.FindInLog("CLoginServer"));

    EXPECT_EQ(desktop.Stop(), 0) << desktop.Output();
    EXPECT_EQ(desktop.SanitizerReport(), "");
}

// Only the network side turns a session around: the same direction change that another local
// process of the user session sends (the network side relays it with that process's type) shows
// nobody the screen.
TEST_F(DesktopPresentationTest, ADirectionChangeThatAnotherLocalProcessSendsServesNoScreen)
{
    rdtest::XvfbServer xvfb{ScreenPicture::XvfbScreenSize()};
    if (!xvfb.Available())
        GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();
    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    const std::unique_ptr<rdtest::ProgramProcess> started = StartDesktop(home.Path(), xvfb.Name());
    rdtest::ProgramProcess& desktop = *started;
    const int os = int(desktop.Uid());
    ASSERT_TRUE(desktop.WaitForLog("rondelmark-desktop: linked to the network side")) << desktop.Output();

    const RecordedSession recorded = SessionOf(os);
    const RecordingIPCHandler& network = *recorded.network;
    const uint32_t id = recorded.id;
    const std::string& prefix = recorded.prefix;

    for (const uint32_t sender : {rdnetwork::IPCHandler::kGuiProcess, rdnetwork::IPCHandler::kDesktopProcess, 8u}) {
        const std::string refusal = "Command 9 from process type " + std::to_string(sender) +
                                    " refused, only the service may send it";
        SendDirectionChange(os, id, rdnetwork::IPCHandler::kGuiProcess, false, sender);
        EXPECT_TRUE(desktop.WaitForLog(refusal)) << desktop.Output();
    }
    EXPECT_FALSE(desktop.FindInLog(prefix + ": the session turned around"));
    EXPECT_TRUE(network.Partner().empty());

    SendDirectionChange(os, id, rdnetwork::IPCHandler::kGuiProcess, false);
    ASSERT_TRUE(desktop.WaitForLog(prefix + ": the session turned around, serving the screen to the partner"))
        << desktop.Output();
    EXPECT_TRUE(rdtest::Eventually([&] { return !network.Partner().empty() || !desktop.Running(); }));
    EXPECT_EQ(desktop.Stop(), 0) << desktop.Output();
    EXPECT_EQ(desktop.SanitizerReport(), "");
}

} // namespace
} // namespace desktoppresentationtest

#endif
