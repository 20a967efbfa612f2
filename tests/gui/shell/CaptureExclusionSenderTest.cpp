#include "gui/shell/CaptureExclusionSender.h"

#include "core/BCommand.h"
#include "ipc/IpcHandshake.h"
#include "desktop/DesktopSessionHost.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeInterProcess.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace captureexclusionsendertest {
namespace {

using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using rdshared::DesktopSessionHost;
namespace keys = rdshared::UserSettingsKeys;

// A link on which another process can announce itself.
class AnnouncingLink : public rdtest::FakeInterProcess {
public:
    AnnouncingLink() : FakeInterProcess(ProcessTypeGUI, ProcessTypeService) {}
    void Announce(uint32_t type)
    {
        initialised |= type;
        BCommand command = rdinterprocessbase::MakeIpcControl(rdinterprocessbase::IpcControl::InitIPC);
        command.SetParamU32(rdinterprocessbase::InitIpcParam::ProcessType, type);
        ReceivedInitIpc(command);
    }
};

class CaptureExclusionSenderTest : public testing::Test {
protected:
    // The window lists sent to the desktop process, in order.
    std::vector<std::vector<uint64_t>> SentLists() const
    {
        std::vector<std::vector<uint64_t>> lists;
        for (const auto& sent : link->sent) {
            if (sent.command.GetType() != DesktopSessionHost::kTypeCaptureExclusion ||
                sent.command.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassIpcControl)
                continue;
            EXPECT_EQ(sent.destinationMask, InterProcessBase::ProcessTypeDesktop);
            const auto bytes = sent.command.GetParam(DesktopSessionHost::kParamCaptureExclusion);
            std::vector<uint64_t> list;
            for (uint32_t i = 0; i + 8 <= bytes.length; i += 8) {
                uint64_t window = 0;
                for (int b = 7; b >= 0; --b)
                    window = window << 8 | bytes.data[i + uint32_t(b)];
                list.push_back(window);
            }
            lists.push_back(list);
        }
        return lists;
    }
    void SetWindows(const std::vector<int32_t>& windows)
    {
        settings->SetProperty(keys::GrabExcludeWindowNrList, windows, true, rdhelper::ChangedByLogic);
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<AnnouncingLink> link = std::make_shared<AnnouncingLink>();
    std::shared_ptr<rdgui::CaptureExclusionSender> sender = rdgui::CaptureExclusionSender::Create(settings, link);
};

TEST_F(CaptureExclusionSenderTest, TheWholeListGoesToTheDesktopProcessWhenItConnectsAndOnEachChange)
{
    // No desktop process yet: nothing to send to.
    SetWindows({7});
    EXPECT_TRUE(SentLists().empty());
    link->Announce(InterProcessBase::ProcessTypeDesktop);
    EXPECT_EQ(SentLists(), (std::vector<std::vector<uint64_t>>{{7}}));
    // Window numbers are widened with their sign.
    SetWindows({7, -2, 0x12345678});
    SetWindows({});
    EXPECT_EQ(SentLists(), (std::vector<std::vector<uint64_t>>{{7}, {7, ~uint64_t(1), 0x12345678}, {}}));
    // Another process's arrival sends nothing.
    link->Announce(InterProcessBase::ProcessTypeGUI << 3);
    EXPECT_EQ(SentLists().size(), 3u);
}

TEST_F(CaptureExclusionSenderTest, TheSenderGoneTheSettingsChangesSendNothing)
{
    link->Announce(InterProcessBase::ProcessTypeDesktop);
    const size_t before = link->sent.size();
    sender.reset();
    SetWindows({3});
    EXPECT_EQ(link->sent.size(), before);
}

TEST_F(CaptureExclusionSenderTest, ThePickedApplicationGoesAlongAndTheDesktopProcessKeepsIt)
{
    const auto sentPids = [&] {
        std::vector<uint32_t> pids;
        for (const auto& sent : link->sent)
            if (sent.command.GetType() == DesktopSessionHost::kTypeApplicationSelection &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassIpcControl)
                pids.push_back(sent.command.GetParamU32(DesktopSessionHost::kParamApplicationPid).value);
        return pids;
    };
    const auto pick = [&](int32_t pid) {
        settings->SetProperty(keys::ApplicationSelectionPID, pid, true, rdhelper::ChangedByLogic);
    };
    pick(11);
    EXPECT_TRUE(sentPids().empty());
    link->Announce(InterProcessBase::ProcessTypeDesktop);
    pick(4242);
    // A negative number is no process.
    pick(-5);
    EXPECT_EQ(sentPids(), (std::vector<uint32_t>{11, 4242, 0}));

    const auto host = DesktopSessionHost::Create([] { return nullptr; });
    EXPECT_TRUE(host->HandleGuiCommand(rdgui::CaptureExclusionSender::MakeSelectionCommand(4242)));
    EXPECT_EQ(host->GetSelectedApplication(), 4242u);
    EXPECT_TRUE(host->HandleGuiCommand(rdgui::CaptureExclusionSender::MakeSelectionCommand(0)));
    EXPECT_EQ(host->GetSelectedApplication(), 0u);
    host->Stop();
}

TEST(CaptureExclusionSender, ACommandHoldsAtMostTheDesktopProcesssBound)
{
    const BCommand command =
        rdgui::CaptureExclusionSender::MakeCommand(std::vector<int32_t>(DesktopSessionHost::kMaxBlockedWindows + 10, 1));
    EXPECT_EQ(command.GetParam(DesktopSessionHost::kParamCaptureExclusion).length,
              DesktopSessionHost::kMaxBlockedWindows * 8);
}

} // namespace
} // namespace captureexclusionsendertest
