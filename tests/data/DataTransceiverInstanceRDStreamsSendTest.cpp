// The sending side of a transceiver instance over session streams: the limits on what is shared,
// the order in which a group's files go, what happens when answers stop coming, and that every
// stream it registered is taken back.
#include "DataTransceiverInstanceRDStreamsFixture.h"

#include "support/LogCapture.h"

#include <sys/stat.h>

namespace rdstreamstest {
namespace {

using namespace rddatatransceiver;

bool IsChunks(const BCommand& command) { return command.GetType() == rdhelper::RDCmdDataTransceiverChunks::kType; }
bool IsData(const BCommand& command) { return IsChunks(command) && command.GetParam(4).length != 0; }
bool IsEndOfFile(const BCommand& command) { return IsChunks(command) && command.GetParamU8(6).value == 1; }

// A maximum of 0 switches the size check off when a file is queued and when it is sent.
TEST(DataTransceiverInstanceRDStreamsSizes, MaximumBoundsAFileAndZeroMeansNone)
{
    struct Case {
        uint64_t maximum;
        size_t size;
        bool accepted;
    };
    const Case cases[] = {{100, 100, true}, {100, 101, false}, {0, 300000, true}};
    for (const Case& c : cases) {
        PseudoSocketPair pair;
        pair.PublishFileStreams();
        rdtest::ScratchFolder source;
        rdtest::ScratchFolder target;
        Endpoint sender(pair, PseudoSocketPair::A, kTransceiverId, c.maximum);
        Endpoint receiver(pair, PseudoSocketPair::B);
        Router routerA(pair, PseudoSocketPair::A);
        Router routerB(pair, PseudoSocketPair::B);
        routerA.Add(sender);
        routerB.Add(receiver);
        WriteFile(source.Path() / "f", Pattern(c.size, 1));
        EXPECT_EQ(sender.instance->AddFile((source.Path() / "f").wstring(), false), c.accepted) << c.size;
        EXPECT_EQ(sender.EventsOf(FileEventTooLarge).size(), c.accepted ? 0u : 1u);
        if (!c.accepted)
            continue;
        ASSERT_TRUE(Eventually([&] { return sender.instance->GetLocalFileInfos().Size() == 1; }));
        ASSERT_TRUE(sender.instance->SendInitSignal(false));
        ASSERT_TRUE(Eventually([&] { return receiver.instance->GetRemoteFileInfos().Size() == 1; }));
        const uint32_t id = receiver.instance->GetRemoteFileInfos().At(0).GetID();
        ASSERT_TRUE(receiver.instance->RequestFile(id, target.Path().wstring(), 0));
        ASSERT_TRUE(receiver.WaitFor(FileEventTransferComplete)) << c.maximum;
        EXPECT_TRUE(HoldsBytes(target.Path() / "f", Pattern(c.size, 1)));
        EXPECT_TRUE(pair.WaitUntilIdle());
        sender.instance.reset();
        receiver.instance.reset();
        EXPECT_TRUE(pair.WaitUntilIdle());
    }
    EXPECT_TRUE(Eventually([] { return Transmitter::LiveThreads() == 0; }));
}

// What is sent of a shared file is the file as it was shared: what was appended since is not
// sent, and another file saved under its name is not sent at all.
TEST_F(StreamsPairFixture, ASharedFileIsSentAsItWasWhenItWasShared)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        bool sent;
    };
    const Case cases[] = {
        {"grown", [](const fs::path& path) { std::ofstream(path, std::ios::app) << std::string(200000, 'S'); },
         true},
        {"replaced",
         [](const fs::path& path) {
             WriteFile(path.string() + ".new", "ten other!");
             fs::rename(path.string() + ".new", path);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("shared-") + c.what;
        WriteFile(source.Path() / name, "ten bytes!");
        const std::vector<uint32_t> ids = Share({name});
        ASSERT_EQ(ids.size(), 1u);
        c.change(source.Path() / name);
        ASSERT_TRUE(receiver.instance->RequestFiles(ids, target.Path().wstring(), 0));
        if (c.sent) {
            ASSERT_TRUE(receiver.WaitFor(FileEventTransferComplete));
            EXPECT_EQ(ReadFile(target.Path() / name), "ten bytes!");
        } else {
            ASSERT_TRUE(sender.WaitFor(FileEventAbortedOrUnchecked));
            ASSERT_TRUE(pair.WaitUntilIdle());
            EXPECT_TRUE(receiver.EventsOf(FileEventTransferComplete).empty());
            // A file the receiver had begun is removed by its writer thread once the abort is in.
            EXPECT_TRUE(Eventually([&] { return !fs::exists(target.Path() / name); }));
        }
        ASSERT_TRUE(pair.WaitUntilIdle());
        EXPECT_TRUE(sender.instance->RemoveAllFiles());
        ASSERT_TRUE(pair.WaitUntilIdle());
        sender.ClearEvents();
        receiver.ClearEvents();
    }
}

// A local file's name comes from the user or another local process: it reaches the log cleaned.
TEST_F(StreamsPairFixture, ASharedFilesNameIsLoggedCleaned)
{
    rdtest::LogCapture log;
    const std::string name = "f\nFORGED LOG LINE";
    WriteFile(source.Path() / name, "x");
    ASSERT_TRUE(sender.instance->AddFile((source.Path() / name).wstring(), false));
    ASSERT_TRUE(Eventually([&] { return sender.instance->GetLocalFileInfos().Size() == 1; }));
    ASSERT_TRUE(sender.instance->StartSharingFile(sender.instance->GetLocalFileInfos().At(0).GetID()));
    ASSERT_TRUE(Eventually([&] { return log.Text().find("FORGED") != std::string::npos; }));
    ASSERT_TRUE(pair.WaitUntilIdle());
    for (const std::string& line : log.Lines())
        EXPECT_NE(line.rfind("FORGED", 0), 0u) << line;
}

TEST_F(StreamsPairFixture, AFolderIsNotSharedAndTheQueueHoldsOnlyFiles)
{
    fs::create_directory(source.Path() / "d");
    EXPECT_FALSE(sender.instance->AddFile((source.Path() / "d").wstring(), false));
    ASSERT_EQ(sender.EventsOf(FileEventIsFolder).size(), 1u);
    EXPECT_EQ(fs::path(sender.EventsOf(FileEventIsFolder)[0].GetPath()), source.Path() / "d");
    EXPECT_EQ(sender.instance->GetFileCount(), 0);
    EXPECT_FALSE(sender.instance->RegisterFileStreams(true));
}

// A group of files goes file after file: the next file's data only once the end of the one
// before has been answered.
TEST_F(StreamsPairFixture, AGroupStartsEachFileOnlyAfterTheEndOfTheFileBeforeIsAnswered)
{
    std::vector<std::string> names = {"g1", "g2", "g3"};
    for (size_t i = 0; i < names.size(); ++i)
        WriteFile(source.Path() / names[i], Pattern(40000 + i, uint32_t(i)));
    const std::vector<uint32_t> ids = Share(names);
    ASSERT_EQ(ids.size(), 3u);

    std::mutex lock;
    std::vector<std::string> sent;
    pair.Drop(PseudoSocketPair::A, [&](const BCommand& command) {
        std::lock_guard guard(lock);
        sent.push_back(IsData(command) ? "data" : IsEndOfFile(command) ? "end" : "other");
        return false; // only watching
    });
    const uint64_t held = pair.DelayAnswer(PseudoSocketPair::A, IsEndOfFile);
    const auto count = [&](const std::string& what) {
        std::lock_guard guard(lock);
        return std::count(sent.begin(), sent.end(), what);
    };
    ASSERT_TRUE(sender.instance->StartSharingFiles(ids));
    ASSERT_TRUE(Eventually([&] { return count("end") == 1; }));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(count("data"), 2); // the first file's two packages, nothing of the second
    EXPECT_TRUE(sender.instance->HasActiveTransmissions());

    ASSERT_TRUE(pair.Release(held));
    ASSERT_TRUE(sender.WaitFor(FileEventTransferComplete));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(count("end"), 3);
    EXPECT_EQ(count("data"), 6);
    std::vector<std::string> order;
    {
        std::lock_guard guard(lock);
        for (const auto& what : sent)
            if (what != "other")
                order.push_back(what);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"data", "data", "end", "data", "data", "end", "data", "data", "end"}));
    EXPECT_EQ(sender.EventsOf(FileEventFileSent).size(), 3u);
    EXPECT_FALSE(sender.instance->HasActiveTransmissions());
    // A second transmission of the same ID while one runs is refused.
    EXPECT_FALSE(sender.instance->StartSharingFiles({ids[0], 0x7FFF}));
}

// Answers that stop coming end the file as given up: the receiver is told (FinFileAccess) and
// drops the partial file, the sender reports the transmission aborted and may send it again.
TEST_F(StreamsPairFixture, AnAnswerThatDoesNotComeEndsTheFileAsGivenUp)
{
    rdtest::LogCapture log;
    TransmissionControl::SetWaitTimeout(300);
    WriteFile(source.Path() / "big", Pattern(40 * TransmissionControl::kDefaultPackageSize, 5));
    const std::vector<uint32_t> ids = Share({"big"});
    ASSERT_EQ(ids.size(), 1u);
    // From the third package on nothing is answered: the send-ahead window fills and waits.
    uint32_t seen = 0;
    pair.DelayAnswer(PseudoSocketPair::A, [&seen](const BCommand& command) { return IsData(command) && ++seen > 2; }, 0);
    ASSERT_TRUE(receiver.instance->RequestFiles(ids, target.Path().wstring(), 0));
    const bool gaveUp = sender.WaitFor(FileEventAbortedOrUnchecked);
    TransmissionControl::SetWaitTimeout(TransmissionControl::kDefaultWaitTimeout);
    ASSERT_TRUE(gaveUp);
    EXPECT_EQ(sender.EventsOf(FileEventAbortedOrUnchecked)[0].GetTransferID(), ids[0]);
    ASSERT_TRUE(receiver.WaitFor(FileEventAbortedBySender));
    EXPECT_EQ(receiver.EventsOf(FileEventAbortedBySender)[0].GetTransferID(), ids[0]);
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_FALSE(fs::exists(target.Path() / "big"));
    EXPECT_FALSE(sender.instance->HasActiveTransmissions());
    EXPECT_EQ(sender.instance->GetTransmissionState(ids[0]), 0u);
    EXPECT_NE(log.Text().find("Sending FinFileAccess"), std::string::npos);
    // The receiver ends the reception and may ask again.
    EXPECT_TRUE(receiver.instance->CancelReception(ids[0]));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_TRUE(pair.Subscribers(ids[0]).empty());
}

// A shared file that became a folder before its stream came holds nothing to send: its
// transmission completes at once and leaves no record behind. The receiver, which asked for a
// file, takes no folder in its place.
TEST_F(StreamsPairFixture, AGroupWithoutFilesCompletesAndLeavesNoTransmission)
{
    WriteFile(source.Path() / "soon-a-folder", "x");
    ASSERT_TRUE(sender.instance->AddFile((source.Path() / "soon-a-folder").wstring(), true));
    fs::remove(source.Path() / "soon-a-folder");
    fs::create_directories(source.Path() / "soon-a-folder" / "empty");
    ASSERT_TRUE(sender.instance->RegisterFileStreams(false));
    ASSERT_TRUE(Eventually([&] { return sender.instance->GetLocalFileInfos().Size() == 1; }));
    ASSERT_TRUE(sender.instance->SendInitSignal(false));
    ASSERT_TRUE(Eventually([&] { return receiver.instance->GetRemoteFileInfos().Size() == 1; }));
    const uint32_t id = receiver.instance->GetRemoteFileInfos().At(0).GetID();
    ASSERT_TRUE(receiver.instance->RequestFiles({id}, target.Path().wstring(), 0));
    ASSERT_TRUE(sender.WaitFor(FileEventTransferComplete));
    ASSERT_TRUE(receiver.WaitFor(FileEventTargetNotUsable));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(sender.instance->GetTransmissionState(id), 2u);
    EXPECT_FALSE(sender.instance->HasActiveTransmissions());
    EXPECT_TRUE(receiver.EventsOf(FileEventTransferComplete).empty());
    EXPECT_TRUE(Listing(target.Path()).empty());
}

TEST_F(StreamsPairFixture, EveryRegisteredStreamIsTakenBack)
{
    for (const char* name : {"s1", "s2", "s3"})
        WriteFile(source.Path() / name, name);
    const std::vector<uint32_t> ids = Share({"s1", "s2", "s3"});
    ASSERT_EQ(ids.size(), 3u);
    for (const uint32_t id : ids)
        EXPECT_TRUE(pair.OwnsStream(PseudoSocketPair::A, id));

    // Unsharing one file removes its stream and announces the shorter list.
    ASSERT_TRUE(sender.instance->RemoveFile(ids[0]));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_FALSE(pair.OwnsStream(PseudoSocketPair::A, ids[0]));
    EXPECT_EQ(receiver.instance->GetRemoteFileInfos().Size(), 2u);
    EXPECT_FALSE(sender.instance->RemoveFile(ids[0]));

    // A registration answer that finds nothing queued keeps no stream.
    ASSERT_TRUE(pair[PseudoSocketPair::A].manager->RegisterNewStream(
        8,
        [weak = std::weak_ptr<DataTransceiverInstanceRDStreams>(sender.instance)](const BCommand& answer,
                                                                                 rdclientbase::ECallbackResult result) {
            if (const auto self = weak.lock())
                self->OnStreamRegistered(answer, result);
        },
        64, false, 2, true, false, 1, {}));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(MeetingCommandsOfType(pair, PseudoSocketPair::A, 2).size(), 2u);

    // A reception waiting for its file keeps its subscription until the receiver goes.
    const uint64_t group = pair.Delay(PseudoSocketPair::A, [](const BCommand& command) {
        return command.GetType() == rdhelper::RDCmdDataTransceiverInfos::kType && command.HasParam(5);
    });
    ASSERT_TRUE(receiver.instance->RequestFiles({ids[1]}, target.Path().wstring(), 0));
    ASSERT_TRUE(Eventually([&] { return pair.Subscribers(ids[1]).size() == 1; }));
    ASSERT_TRUE(pair.WaitUntilIdle());
    // Another thread (a transmitter's, a delivery's) may hold the instance a moment longer.
    receiver.instance.reset();
    EXPECT_TRUE(Eventually([&] { return pair.Subscribers(ids[1]).empty(); }));
    EXPECT_TRUE(pair.Release(group));

    // The rest go with the sender.
    sender.instance.reset();
    for (const uint32_t id : ids)
        EXPECT_TRUE(Eventually([&] { return !pair.OwnsStream(PseudoSocketPair::A, id); })) << id;
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_TRUE(Listing(target.Path()).empty());
}

} // namespace
} // namespace rdstreamstest
