// Two transceiver instances over session streams, a sender and a receiver, exchanging real files
// through the pseudo-socket pair: the handshake, a download of several files, and the session
// events that restart or reset a file's stream.
#include "DataTransceiverInstanceRDStreamsFixture.h"

#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "support/MeetingCommands.h"

namespace rdstreamstest {
namespace {

using namespace rddatatransceiver;

TEST_F(StreamsPairFixture, FilesOfAFolderArriveByteIdenticalWithTheirEvents)
{
    // Sizes around the package size: an exact multiple, one byte, several windows' worth.
    const std::vector<std::pair<std::string, size_t>> files = {
        {"exact.bin", 2 * TransmissionControl::kDefaultPackageSize}, {"one.txt", 1}, {"large.bin", 700000}};
    std::vector<std::string> names;
    for (size_t i = 0; i < files.size(); ++i) {
        WriteFile(source.Path() / files[i].first, Pattern(files[i].second, uint32_t(i)));
        names.push_back(files[i].first);
    }
    const std::vector<uint32_t> ids = Share(names);
    ASSERT_EQ(ids.size(), 3u);

    ASSERT_TRUE(receiver.instance->RequestFiles(ids, target.Path().wstring(), 0));
    ASSERT_TRUE(receiver.WaitFor(FileEventTransferComplete, 3));
    ASSERT_TRUE(pair.WaitUntilIdle());

    EXPECT_EQ(Listing(target.Path()).size(), 3u);
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_TRUE(HoldsBytes(target.Path() / files[i].first, Pattern(files[i].second, uint32_t(i)))) << files[i].first;
    for (size_t i = 0; i < ids.size(); ++i) {
        // Started, progress for every package, complete; the complete event names the folder.
        const std::vector<uint32_t> types = receiver.Types(ids[i]);
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types.front(), uint32_t(FileEventTransferStarted));
        EXPECT_EQ(types.back(), uint32_t(FileEventTransferComplete));
        uint64_t written = 0;
        for (const auto& event : receiver.EventsOf(FileEventProgress))
            if (event.GetTransferID() == ids[i])
                written += event.GetByteCount();
        EXPECT_EQ(written, files[i].second);
        EXPECT_EQ(std::count(types.begin() + 1, types.end() - 1, uint32_t(FileEventProgress)), std::ptrdiff_t(types.size() - 2));
        // Sending: started, progress, the file sent, complete.
        const std::vector<uint32_t> sent = sender.Types(ids[i]);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), uint32_t(FileEventTransferStarted));
        EXPECT_EQ(sent.back(), uint32_t(FileEventTransferComplete));
        EXPECT_EQ(std::count(sent.begin(), sent.end(), uint32_t(FileEventFileSent)), 1);
        EXPECT_EQ(sender.instance->GetTransmissionState(ids[i]), 2u);
    }
    for (const auto& event : receiver.EventsOf(FileEventTransferComplete))
        EXPECT_EQ(fs::path(event.GetPath()), target.Path());

    // Nothing is left behind: the receptions unsubscribed, the transmissions ended.
    for (const uint32_t id : ids)
        EXPECT_TRUE(pair.Subscribers(id).empty()) << id;
    EXPECT_FALSE(sender.instance->HasActiveTransmissions());
    // A subscription after the file was sent starts nothing.
    receiver.ClearEvents();
    ASSERT_TRUE(receiver.instance->RequestFiles({ids[1]}, target.Path().wstring(), 3));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_TRUE(receiver.EventsOf(FileEventTransferStarted).empty());
}

TEST_F(StreamsPairFixture, InitConnectsOnceAndAnnouncesTheFileList)
{
    EXPECT_FALSE(sender.instance->IsInitialized());
    // Files can be queued and registered first; the list follows the Init.
    WriteFile(source.Path() / "a.txt", "alpha");
    ASSERT_TRUE(sender.instance->AddFile((source.Path() / "a.txt").wstring(), false));
    ASSERT_TRUE(Eventually([&] { return sender.instance->GetLocalFileInfos().Size() == 1; }));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_TRUE(receiver.instance->GetRemoteFileInfos().IsEmpty());

    ASSERT_TRUE(sender.instance->SendInitSignal(false));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_TRUE(receiver.instance->IsInitialized());
    // The partner's Init arrived already: a second one changes nothing.
    EXPECT_FALSE(receiver.instance->OnInitSignalReceived());
    const LegacyFileInfoGroup remote = receiver.instance->GetRemoteFileInfos();
    ASSERT_EQ(remote.Size(), 1u);
    EXPECT_EQ(remote.At(0).GetName(), L"a.txt");
    EXPECT_EQ(remote.At(0).GetOwner(), pair[PseudoSocketPair::A].participant);
    EXPECT_EQ(remote.At(0).GetSize(), 5u);
    ASSERT_FALSE(receiver.EventsOf(FileEventRemoteListChanged).empty());
    EXPECT_EQ(receiver.EventsOf(FileEventRemoteListChanged).back().GetParticipant(), pair[PseudoSocketPair::A].participant);

    // A partner that comes up later has the instance announce itself again, marked as such for
    // the network side (which takes the mark off).
    std::mutex lock;
    std::vector<uint16_t> marks;
    pair.Drop(PseudoSocketPair::A, [&](const BCommand& command) {
        if (command.GetType() == rdhelper::RDCmdDataTransceiverInit::kType) {
            std::lock_guard guard(lock);
            marks.push_back(command.GetParamU16(BCommand::ParamStreamMarker).value);
        }
        return false; // only watching
    });
    const size_t before = routerB.Received().size();
    auto up = std::make_shared<rdshared::CEventProperties>();
    up->SetInt(rdshared::EventParam::SessionID, int32_t(pair[PseudoSocketPair::A].sessionId));
    up->SetInt64(rdshared::EventParam::ParticipantID, int64_t(pair[PseudoSocketPair::B].participant.ToUInt64()));
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_NEW_CLIENT_UP_AND_RUNNING, up);
    ASSERT_TRUE(pair.WaitUntilIdle());
    const std::vector<BCommand> received = routerB.Received();
    ASSERT_EQ(received.size(), before + 2); // Init and list
    EXPECT_EQ(received[before].GetType(), rdhelper::RDCmdDataTransceiverInit::kType);
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(marks, std::vector<uint16_t>{1});
    }
    // The same event for another session reaches nobody here.
    up->SetInt(rdshared::EventParam::SessionID, int32_t(pair[PseudoSocketPair::A].sessionId + 9));
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_NEW_CLIENT_UP_AND_RUNNING, up);
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(routerB.Received().size(), before + 2);
}

// The session core raises the restart and reset of a cached stream for its GUI session; the
// instance of that session takes them, whatever the session's participant number is.
TEST_F(StreamsPairFixture, RestartAndResetOfAFileStreamFromTheSessionCoreAreHandled)
{
    // The participant numbers of the pair start with the session IDs; a real session's do not.
    pair[PseudoSocketPair::A].params->SessionID = pair[PseudoSocketPair::A].sessionId + 100;
    WriteFile(source.Path() / "r.bin", Pattern(5000, 3));
    const std::vector<uint32_t> ids = Share({"r.bin"});
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_TRUE(receiver.instance->RequestFiles(ids, target.Path().wstring(), 0));
    ASSERT_TRUE(receiver.WaitFor(FileEventTransferComplete));
    ASSERT_TRUE(pair.WaitUntilIdle());
    ASSERT_EQ(sender.instance->GetTransmissionState(ids[0]), 2u);

    const auto deliver = [&](uint8_t type) {
        auto command = rdtest::meeting::Command(type);
        command->SetParamU32(3, ids[0]);
        pair[PseudoSocketPair::A].manager->Received_MeetingCommand(command);
    };
    deliver(rdtest::meeting::kResetCachedStream);
    ASSERT_EQ(sender.EventsOf(FileEventCachedStreamReset).size(), 1u);
    EXPECT_EQ(sender.EventsOf(FileEventCachedStreamReset)[0].GetTransferID(), ids[0]);
    EXPECT_EQ(sender.instance->GetTransmissionState(ids[0]), 0u);

    // The next subscription sends the file anew, its group marked as restarted.
    std::mutex lock;
    std::vector<uint16_t> groupMarks;
    pair.Drop(PseudoSocketPair::A, [&](const BCommand& command) {
        if (command.GetType() == rdhelper::RDCmdDataTransceiverInfos::kType && command.HasParam(5)) {
            std::lock_guard guard(lock);
            groupMarks.push_back(command.GetParamU16(BCommand::ParamStreamMarker).value);
        }
        return false;
    });
    fs::remove(target.Path() / "r.bin");
    receiver.ClearEvents();
    ASSERT_TRUE(receiver.instance->RequestFiles(ids, target.Path().wstring(), 0));
    ASSERT_TRUE(receiver.WaitFor(FileEventTransferComplete));
    EXPECT_TRUE(HoldsBytes(target.Path() / "r.bin", Pattern(5000, 3)));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(groupMarks, std::vector<uint16_t>{4});
    }
    // The sender's transmission ends with the answer to its last package, after the receiver's
    // completion: a restart while it is still active would send the file again.
    ASSERT_TRUE(pair.WaitUntilIdle());
    ASSERT_EQ(sender.instance->GetTransmissionState(ids[0]), 2u);

    deliver(rdtest::meeting::kRestartCachedStream);
    EXPECT_EQ(sender.EventsOf(FileEventStreamRestarted).size(), 1u);
    EXPECT_EQ(sender.instance->GetTransmissionState(ids[0]), 0u);
}

} // namespace
} // namespace rdstreamstest
