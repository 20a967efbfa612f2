// Two sides of a remote-control session in one process, each with its clipboard feature and its
// own clipboard controller, joined by the pseudo-socket pair: what is copied on one side is
// announced to the other, whose receiver pulls the data through the first side's sender. Both
// sides share the process's clipboard, a fake one; the receiving side's offers on it are recorded
// instead of written, so that the copying side's clipboard stays as it was copied.
#include "clipboard/ClipboardChangeListener.h"
#include "clipboard/ClipboardChangeListenerImpl.h"
#include "clipboard/ClipboardController.h"
#include "clipboard/ClipboardDataProvider.h"
#include "clipboard/ClipboardDataProviderImpl.h"
#include "clipboard/ClipboardReceiver.h"
#include "clipboard/ClipboardRecords.h"
#include "clipboard/ClipboardSnapshotImpl.h"
#include "clipboard/ClipboardSnapshotImplLinux.h"
#include "clipboard/DataTransceiverInstanceClipboard.h"
#include "clipboard/DataTransceiverInstanceLegacyClipboard.h"
#include "ClipboardStreamEnd.h"
#include "clipboard/PasteboardDataDownloader.h"
#include "data/DataTransceiverClipboard.h"
#include "platform/MonotonicClock.h"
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

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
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

// What the receiving side would put on the clipboard: the receiver and the content of each offer.
struct Offers {
    std::mutex lock;
    std::vector<std::pair<std::weak_ptr<dt::ClipboardReceiver>, std::shared_ptr<dt::ClipboardContent>>> made;

    size_t Count()
    {
        std::lock_guard guard(lock);
        return made.size();
    }
};

class RecordingProviderImpl : public dt::ClipboardDataProviderImpl {
public:
    RecordingProviderImpl(dt::ClipboardSnapshotID id, std::shared_ptr<Offers> offers)
        : ClipboardDataProviderImpl(id), m_offers(std::move(offers))
    {
    }
    void ProvideClipboardData(const std::weak_ptr<dt::ClipboardReceiver>& receiver,
                              const std::shared_ptr<dt::ClipboardContent>& content) override
    {
        std::lock_guard guard(m_offers->lock);
        m_offers->made.emplace_back(receiver, content);
    }
    void StopProviding(bool) override {}
    void FinishProviding() override { m_finished = true; }
    bool IsProvidingFinished() const override { return m_finished; }

private:
    const std::shared_ptr<Offers> m_offers;
    std::atomic<bool> m_finished{false};
};

// The bytes of the offered content's row of that name, as a paste reads them.
std::optional<std::string> Paste(const std::weak_ptr<dt::ClipboardReceiver>& receiver,
                                 const std::shared_ptr<dt::ClipboardContent>& content, const std::wstring& name)
{
    for (const auto& row : content->GetRows()) {
        if (row->GetName() != name)
            continue;
        std::string bytes;
        dt::PasteboardDataDownloader downloader(receiver, content, row);
        if (!downloader.StartDownload([&](const uint8_t* piece, uint32_t length) { bytes.append(piece, piece + length); },
                                      row->GetSize()))
            return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

// The Linux snapshot, counting each read of the clipboard once it is done: a count taken when the
// snapshot is made would let a test copy before that read.
class CountingSnapshotImpl : public dt::ClipboardSnapshotImplLinux {
public:
    explicit CountingSnapshotImpl(std::shared_ptr<std::atomic<int>> reads) : m_reads(std::move(reads)) {}
    void SnapshotCreate(dt::ClipboardSnapshotID id, dt::ClipboardControllerWeakPtr controller, uint32_t limit,
                        bool addCommonFormats, bool includeFiles, const rdhelper::ParticipantIdentifier& origin) override
    {
        dt::ClipboardSnapshotImplLinux::SnapshotCreate(id, std::move(controller), limit, addCommonFormats, includeFiles,
                                                       origin);
        ++*m_reads;
    }

private:
    const std::shared_ptr<std::atomic<int>> m_reads;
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
        end.options->SetClipboardVersion(1);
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
        dt::ClipboardSnapshotImpl::SetFactory([reads = reads] { return std::make_shared<CountingSnapshotImpl>(reads); });
        dt::ClipboardDataProvider::SetImplMaker(
            [offers = offers](dt::ClipboardSnapshotID id) { return std::make_shared<RecordingProviderImpl>(id, offers); });
    }
    ~ClipboardFeaturePairTest() override
    {
        a.reset();
        b.reset();
        EXPECT_TRUE(Eventually([] { return dt::Transmitter::LiveThreads() == 0; }));
        dt::ClipboardSnapshotImpl::SetFactory({});
        dt::ClipboardDataProvider::SetImplMaker({});
        rdshared::UserSettingsInstance.Reset();
    }
    // Each side reads its clipboard once its stream is there; a test copies after both reads.
    void Start(int streamReads = 2)
    {
        a->Start();
        b->Start();
        ASSERT_TRUE(pair.WaitUntilIdle());
        ASSERT_TRUE(Eventually([&] { return *reads >= streamReads; }));
    }

    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    // The clipboard reads of both sides' controllers.
    const std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
    const std::shared_ptr<Offers> offers = std::make_shared<Offers>();
    const ScopedGeneralPasteboard clipboard;
    PseudoSocketPair pair;
    std::unique_ptr<Side> a = std::make_unique<Side>(pair, PseudoSocketPair::A);
    std::unique_ptr<Side> b = std::make_unique<Side>(pair, PseudoSocketPair::B);
};

TEST_F(ClipboardFeaturePairTest, WhatOneSideCopiesIsAnnouncedToTheOtherAndPulledThroughTheSender)
{
    Start();
    ASSERT_TRUE(std::dynamic_pointer_cast<dt::DataTransceiverInstanceClipboard>(b->Instance()))
        << "two current partners in a remote-control session use the private stream";

    // A small format is fetched ahead of the offer, a large one when it is pasted.
    const std::string page(3 * 1024 * 1024 / 2, 'p');
    clipboard.fake->Copy({{"text/html", std::vector<uint8_t>(page.begin(), page.end())},
                          {rdplatform::IPasteboard::kPlainTextType, {'h', 'e', 'l', 'l', 'o'}}});
    a->controller->NotifyClipboardChanged();
    ASSERT_TRUE(Eventually([&] { return offers->Count() == 1; }));
    const auto [receiver, content] = offers->made[0];
    EXPECT_EQ(content->GetParticipant(), a->end.own);
    const auto& marker = content->GetRows().back();
    ASSERT_EQ(marker->GetName(), dt::kClipboardInformationRowName);
    EXPECT_EQ(dt::ClipboardInformation::FromBuffer(marker->GetData()).GetParticipant(), a->end.own);

    EXPECT_EQ(Paste(receiver, content, L"text/plain;charset=utf-8"), "hello");
    EXPECT_EQ(Paste(receiver, content, L"text/html"), page);
    EXPECT_EQ(a->end.ClipboardCommands().size(), 0u) << "nothing went back";
    EXPECT_EQ(clipboard.fake->WriteCount(), 0);
}

// Synchronisation offers the current clipboard when it starts, before either stream exists: each
// side announces it once its stream is there, with nobody copying again.
TEST_F(ClipboardFeaturePairTest, AClipboardCopiedBeforeTheStreamsExistIsAnnouncedOnceTheyDo)
{
    clipboard.fake->CopyText("copied early");
    // A session starts each side's transport on the partner's information, which comes before
    // the partner's clipboard; a content from a partner without a transport is dropped. Here B's
    // transport is made after A's, so A's announcement is held until B has one.
    const uint64_t held = pair.Delay(PseudoSocketPair::A, [](const rdhelper::BCommand& command) {
        return command.GetType() == dt::DataTransceiverInstanceClipboard::kClipboardCommandType;
    });
    a->Start();
    b->Start();
    ASSERT_TRUE(Eventually([&] { return pair.Release(held); }));
    ASSERT_TRUE(Eventually([&] { return a->end.Announced().size() == 1 && b->end.Announced().size() == 1; }));
    ASSERT_TRUE(Eventually([&] { return offers->Count() == 2; }));
    for (const auto& [receiver, content] : offers->made)
        EXPECT_EQ(Paste(receiver, content, L"text/plain;charset=utf-8"), "copied early");
}

TEST_F(ClipboardFeaturePairTest, AClipboardThatCameFromThePartnerIsNotAnnouncedBack)
{
    rdplatform::ScopedManualClock clock;
    Start();
    clipboard.fake->CopyText("hello");
    a->controller->NotifyClipboardChanged();
    // A's controller read the empty clipboard when its stream came and pauses after it.
    ASSERT_TRUE(Eventually([&] {
        clock.Advance(dt::ClipboardController::kPauseMilliseconds);
        return offers->Count() == 1;
    }));
    const dt::ClipboardSnapshotID id = offers->made[0].second->GetSnapshotId();

    // B's clipboard holds A's content as B's offer puts it there: with A's marker.
    const rdhelper::ByteArrayTuple information = dt::ClipboardInformation(a->end.own, id).ToBuffer();
    const std::wstring& markerType = dt::kClipboardInformationMarkerType;
    clipboard.fake->Copy({{std::string(markerType.begin(), markerType.end()),
                           std::vector<uint8_t>(information.begin(), information.end())},
                          {rdplatform::IPasteboard::kPlainTextType, {'h', 'e', 'l', 'l', 'o'}}});
    b->controller->NotifyClipboardChanged();
    ASSERT_TRUE(Eventually([&] { return b->controller->IsKnownSnapshotID(id); })) << "B read it under A's ID";
    // What B copies next goes to A, once B's controller has paused after the read. The clock
    // stops once A has heard of it: A's fetch of the small text ahead of the offer waits on the
    // same clock and would time out.
    clipboard.fake->CopyText("fresh on B");
    b->controller->NotifyClipboardChanged();
    ASSERT_TRUE(Eventually([&] {
        if (a->end.Announced().empty())
            clock.Advance(dt::ClipboardController::kPauseMilliseconds);
        return offers->Count() == 2;
    }));
    ASSERT_EQ(a->end.Announced().size(), 1u);
    EXPECT_NE(a->end.Announced()[0]->GetSnapshotId(), id);
    EXPECT_EQ(Paste(offers->made[1].first, offers->made[1].second, L"text/plain;charset=utf-8"), "fresh on B");
}

TEST_F(ClipboardFeaturePairTest, WithoutTheExtendedClipboardTheTextTravelsAlone)
{
    settings->SetValue(rdshared::UserSettingsKeys::ClipboardSyncExtended, false, true, rdhelper::ChangedByUser);
    Start(0);
    ASSERT_TRUE(std::dynamic_pointer_cast<dt::DataTransceiverInstanceLegacyClipboard>(b->Instance()));

    clipboard.fake->CopyText("plain words");
    a->controller->NotifyClipboardChanged();
    ASSERT_TRUE(Eventually([&] { return clipboard.fake->WrittenTexts().size() == 1; }));
    EXPECT_EQ(clipboard.fake->WrittenTexts()[0], "plain words");
    EXPECT_TRUE(b->end.Announced().empty());
}

} // namespace
} // namespace clipboardtest
