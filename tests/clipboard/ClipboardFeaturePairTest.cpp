// Two sides of a remote-control session in one process, each with its clipboard feature and its
// own clipboard controller, joined by the pseudo-socket pair: what is copied on one side is
// announced to the other, whose receiver pulls the data through the first side's sender. Both
// sides share the process's clipboard, a fake one.
#include "clipboard/ClipboardChangeListener.h"
#include "clipboard/ClipboardChangeListenerImpl.h"
#include "clipboard/ClipboardController.h"
#include "clipboard/ClipboardRecords.h"
#include "clipboard/ClipboardSnapshotImpl.h"
#include "clipboard/ClipboardSnapshotImplLinux.h"
#include "clipboard/DataTransceiverInstanceClipboard.h"
#include "clipboard/DataTransceiverInstanceLegacyClipboard.h"
#include "ClipboardStreamEnd.h"
#include "data/DataReceiver.h"
#include "data/DataTransceiverClipboard.h"
#include "data/DataTransmissionSink.h"
#include "data/TransmissionControl.h"
#include "data/Transmitter.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/RCAccessControl.h"
#include "settings/UserSettingsKeys.h"
#include "ScopedGeneralPasteboard.h"

#include "support/Eventually.h"
#include "support/MeetingCommands.h"
#include "support/PrivateStreamEndpoint.h"
#include "support/PseudoSocketPair.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace clipboardtest {
namespace {

namespace dt = rddatatransceiver;
using rdclientbase::RCAccessControl;
using rdtest::Eventually;
using rdtest::PseudoSocketPair;

// Changes come from the test, not from watching the clipboard.
class QuietWatch : public dt::ClipboardChangeListenerImpl {
public:
    void StartWatching() override {}
    void StopWatching() override {}
};

struct Side {
    Side(PseudoSocketPair& pair, PseudoSocketPair::Side side) : end(pair, side)
    {
        auto& participants = *pair[side].manager;
        participants.MarkFullSynchronisationStarted();
        participants.AddParticipant(*rdtest::meeting::Participant(end.own, 1, L"Own"));
        participants.AddParticipant(*rdtest::meeting::Participant(end.partner, 1, L"Partner"));
        participants.SynchronizationComplete();
        pair[side].params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        end.options->SetAnnouncedClipboardValue(1);
        controller->Init();
        end.Deliver(feature);
    }
    ~Side()
    {
        end.Close();
        feature.reset();
        controller->Shutdown();
    }
    void Start() { feature->AddParticipant(end.options, RCAccessControl(RCAccessControl::FullAccess)); }
    std::shared_ptr<dt::IDataTransceiverInstanceClipboard> Instance() const { return feature->GetInstance(end.partner); }

    ClipboardStreamEnd end;
    const std::shared_ptr<dt::ClipboardController> controller = std::make_shared<dt::ClipboardController>(
        [] { return std::make_shared<dt::ClipboardChangeListener>(std::make_shared<QuietWatch>()); });
    std::shared_ptr<dt::DataTransceiverClipboard> feature = std::make_shared<dt::DataTransceiverClipboard>(controller);
};

class ClipboardFeaturePairTest : public ::testing::Test {
protected:
    ClipboardFeaturePairTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        dt::ClipboardSnapshotImpl::SetFactory([] { return std::make_shared<dt::ClipboardSnapshotImplLinux>(); });
    }
    ~ClipboardFeaturePairTest() override
    {
        a.reset();
        b.reset();
        EXPECT_TRUE(Eventually([] { return dt::Transmitter::LiveThreads() == 0; }));
        dt::ClipboardSnapshotImpl::SetFactory({});
        rdshared::UserSettingsInstance.Reset();
    }
    void Start()
    {
        a->Start();
        b->Start();
        ASSERT_TRUE(pair.WaitUntilIdle());
    }

    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    const ScopedGeneralPasteboard clipboard;
    PseudoSocketPair pair;
    std::unique_ptr<Side> a = std::make_unique<Side>(pair, PseudoSocketPair::A);
    std::unique_ptr<Side> b = std::make_unique<Side>(pair, PseudoSocketPair::B);
};

TEST_F(ClipboardFeaturePairTest, TextCopiedOnOneSideIsAnnouncedAndItsDataPulledByTheOther)
{
    Start();
    const auto stream = std::dynamic_pointer_cast<dt::DataTransceiverInstanceClipboard>(b->Instance());
    ASSERT_TRUE(stream) << "two current partners in a remote-control session use the private stream";

    clipboard.fake->CopyText("hello");
    a->controller->NotifyClipboardChanged();
    ASSERT_TRUE(Eventually([&] { return b->end.Announced().size() == 1; }));
    const std::shared_ptr<dt::ClipboardContent> content = b->end.Announced()[0];
    uint32_t textRow = content->GetRowCount();
    for (uint32_t row = 0; row < content->GetRowCount(); ++row)
        if (content->GetRows()[row]->GetName() == L"text/plain;charset=utf-8")
            textRow = row;
    ASSERT_LT(textRow, content->GetRowCount());
    const auto& marker = content->GetRows().back();
    ASSERT_EQ(marker->GetName(), dt::kClipboardInformationRowName);
    EXPECT_EQ(dt::ClipboardInformation::FromBuffer(marker->GetData()).GetParticipant(), a->end.own);
    EXPECT_FALSE(b->controller->IsKnownSnapshotID(content->GetSnapshotId()));

    const dt::ClipboardSnapshotID id = content->GetSnapshotId();
    const auto receiver = std::make_shared<dt::DataReceiver>(id, b->end.options, 1,
                                                             dt::TransmissionControl::kModePrivateStream);
    ASSERT_TRUE(stream->GetSink()->AddReceiver(id, receiver));
    ASSERT_TRUE(receiver->ReceiverRequestData(id, textRow, 0));
    const rdtest::ReadOutcome outcome = rdtest::ReadToEnd(*receiver);
    EXPECT_EQ(std::string(outcome.bytes.begin(), outcome.bytes.end()), "hello");
    EXPECT_EQ(outcome.code, dt::CompletionCode::Complete);
    EXPECT_TRUE(b->end.Received(11).size() == 1 && a->end.Announced().empty()) << "nothing went back";
}

TEST_F(ClipboardFeaturePairTest, WithoutTheExtendedClipboardTheTextTravelsAlone)
{
    settings->SetValue(rdshared::UserSettingsKeys::ClipboardSyncExtended, false, true, rdhelper::ChangedByUser);
    Start();
    ASSERT_TRUE(std::dynamic_pointer_cast<dt::DataTransceiverInstanceLegacyClipboard>(b->Instance()));

    clipboard.fake->CopyText("plain words");
    a->controller->NotifyClipboardChanged();
    ASSERT_TRUE(Eventually([&] { return clipboard.fake->WrittenTexts().size() == 1; }));
    EXPECT_EQ(clipboard.fake->WrittenTexts()[0], "plain words");
    EXPECT_TRUE(b->end.Announced().empty());
}

} // namespace
} // namespace clipboardtest
