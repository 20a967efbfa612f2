// The receiving send-file module over a recorded transceiver instance: offers asked about or not
// by the access control and the remembered answer, conflicts settled one file at a time, downloads
// one at a time, the status throttled to about one a second, the statistics and the
// all-files-received notice of an automated session, the abort, the inactivity watchdog on the
// test clock, the error texts, the partner's init commands and the bounds of what an offer may hold.
#include "remotesupport/CSendFileModule_Server.h"

#include "core/BCommand.h"
#include "core/RecurringTimer.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "support/DueTimers.h"
#include "support/FakeSendFileInstance.h"
#include "support/FileInfoBlock.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingRSModuleSession.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <mutex>

namespace sendfilemoduleservertest {
namespace {

using rddatatransceiver::LegacyFileEventObject;
using rdhelper::BCommand;
using rdremotesupport::CSendFileModule_Server;
using rdremotesupport::ISendFileModuleUIReceiver;
using rdremotesupport::SendFileShutdownReason;
using rdremotesupport::SendFileStatus;
using rdtest::FakeSendFileInstance;
using Ids = std::vector<uint32_t>;
using Receiver = ISendFileModuleUIReceiver;
namespace RunState = rdremotesupport::ModuleRunState;

constexpr uint32_t kSession = 8123;
constexpr uint32_t kTransceiver = 0x1234;
const std::wstring kFolder = L"/downloads";

// Answers the questions from queues the test fills (an empty queue answers none) and records all.
class RecordingReceiver : public ISendFileModuleUIReceiver {
public:
    void UpdateStatus(const SendFileStatus& status) override
    {
        const std::lock_guard lock(m_lock);
        statuses.push_back(status);
    }
    void ShowError(const std::wstring& text) override
    {
        const std::lock_guard lock(m_lock);
        errors.push_back(text);
    }
    Answer AskFileAlreadyExists(const std::wstring& fileName, uint32_t count) override
    {
        const std::lock_guard lock(m_lock);
        conflictQuestions.push_back({fileName, count});
        return Next(conflictAnswers);
    }
    Answer AskReceiveFiles(const std::wstring& first, uint32_t count, const std::wstring& partner) override
    {
        const std::lock_guard lock(m_lock);
        offerQuestions.push_back({first + L" from " + partner, count});
        return Next(offerAnswers);
    }
    void OnModuleShutdown() override { ++shutdowns; }

    std::vector<SendFileStatus> statuses;
    std::vector<std::wstring> errors;
    std::vector<std::pair<std::wstring, uint32_t>> conflictQuestions, offerQuestions;
    std::deque<Answer> conflictAnswers, offerAnswers;
    int shutdowns = 0;

private:
    static Answer Next(std::deque<Answer>& answers)
    {
        if (answers.empty())
            return {0, false};
        const Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::mutex m_lock;
};

// The module over a fake instance in place of the session's data transceiver; the partner's init
// makes a new fake with its ID.
class TestModule : public CSendFileModule_Server {
public:
    using CSendFileModule_Server::CSendFileModule_Server;

    std::shared_ptr<FakeSendFileInstance> fake = std::make_shared<FakeSendFileInstance>(kTransceiver);

protected:
    bool CreateDataTransceiverLocal(const Session& session) override
    {
        fake->SendInitSignal(false);
        return DataTransceiverCreatedCallback(session);
    }
    bool CreateDataTransceiverRemote(const Session& session, uint32_t id) override
    {
        if (id != fake->GetDataTransceiverID())
            fake = std::make_shared<FakeSendFileInstance>(id);
        return DataTransceiverCreatedCallback(session);
    }
    std::shared_ptr<Instance> GetDataTransceiverInstance(const Session&) override { return fake; }
};

LegacyFileEventObject Event(uint32_t type, uint32_t id, uint64_t size = 0, uint32_t bytes = 0)
{
    LegacyFileEventObject event(type);
    event.SetFileID(id);
    event.SetTransferID(id);
    event.SetTotalSize(size);
    event.SetByteCount(bytes);
    return event;
}

Ids ReadIds(const BCommand& command, uint8_t param)
{
    return CSendFileModule_Server::ReadIdList(command, param).value_or(Ids{0xdead});
}

TEST(SendFileStatisticsListTest, ListsThatRunPastTheirParameterAreRefused)
{
    using Bytes = std::vector<uint8_t>;
    const struct {
        Bytes bytes;
        std::optional<Ids> ids;
    } cases[] = {
        {{}, Ids{}},
        {{4, 0, 0, 0, 7, 0, 0, 0}, Ids{7}},
        {{4, 0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0, 1, 2, 0, 0}, Ids{7, 0x201}},
        {{4, 0, 0, 0, 7, 0, 0}, std::nullopt},
        {{4, 0, 0, 0, 7, 0, 0, 0, 4, 0}, std::nullopt},
        {{8, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0}, std::nullopt},
        {{0xff, 0xff, 0xff, 0xff, 7, 0, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        BCommand command(CSendFileModule_Server::kCmdStatisticsUpdate, BCommand::ClassRemoteSupport);
        if (!c.bytes.empty())
            command.SetParam(1, c.bytes.data(), int32_t(c.bytes.size()));
        EXPECT_EQ(CSendFileModule_Server::ReadIdList(command, 1), c.ids) << c.bytes.size() << " bytes";
    }
}

class SendFileModuleServerTest : public testing::Test {
protected:
    ~SendFileModuleServerTest() override
    {
        // The instance's callback holds the module until the shutdown clears it.
        for (const auto& started : modules)
            started->Stop(session);
        rdhelper::RecurringTimer::StopAll();
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        rdremotesupport::RSModuleManager_Server::removeInstance(kSession);
    }

    // Initialises and starts the module; `askFirst` makes the access ask before files are received.
    void Start(bool automated = false, bool askFirst = false, std::wstring folder = kFolder)
    {
        session->automatedSendFile = automated;
        session->partnerName = L"Pat";
        if (askFirst) {
            rdclientbase::RCAccessControl access(rdclientbase::RCAccessControl::Custom);
            access.setShareFilesWithMe(rdclientbase::RCAccessControl::AfterConfirmation);
            session->accessControl = access;
        }
        manager->SetSession(session);
        module = std::make_shared<TestModule>(1, 0, manager, folder);
        modules.push_back(module);
        module->SetReceiver(receiver);
        module->SetExecutor([](std::function<void()> work) { work(); });
        module->setRunState(RunState::Initialized, session);
        module->setRunState(RunState::Started, session);
        ASSERT_TRUE(module->IsTransferInProgress());
        fake = module->fake;
    }
    void Offer(const std::vector<rdtest::FileOffer>& files) { fake->Offer(rdtest::FileOfferGroup(files)); }
    void Finish(uint32_t id, uint64_t size = 10)
    {
        fake->Raise(Event(rddatatransceiver::FileEventTransferStarted, id, size));
        fake->Raise(Event(rddatatransceiver::FileEventTransferComplete, id));
    }
    void Elapse(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    }
    // The IDs of each request in the mode.
    std::vector<Ids> Requests(int32_t mode)
    {
        std::vector<Ids> ids;
        for (const auto& request : fake->TakeRequests()) {
            EXPECT_EQ(request.folder, kFolder);
            if (request.mode == mode)
                ids.push_back(request.ids);
        }
        return ids;
    }
    // Every request as (mode, IDs), in order.
    std::vector<std::pair<int32_t, Ids>> AllRequests()
    {
        std::vector<std::pair<int32_t, Ids>> all;
        for (const auto& request : fake->TakeRequests())
            all.emplace_back(request.mode, request.ids);
        return all;
    }
    std::vector<BCommand> SentOfType(uint8_t type)
    {
        std::vector<BCommand> found;
        for (const auto& sent : session->TakeSent()) {
            EXPECT_EQ(sent.streamType, 15u);
            if (sent.command.GetType() == type)
                found.push_back(sent.command);
        }
        return found;
    }
    std::vector<uint32_t> SentTypes()
    {
        std::vector<uint32_t> types;
        for (const auto& sent : session->TakeSent())
            types.push_back(sent.command.GetType());
        return types;
    }

    rdplatform::ScopedManualClock clock;
    std::shared_ptr<rdtest::RecordingRSModuleSession> session = std::make_shared<rdtest::RecordingRSModuleSession>();
    std::shared_ptr<rdremotesupport::RSModuleManager_Server> manager =
        std::make_shared<rdremotesupport::RSModuleManager_Server>(kSession);
    std::shared_ptr<RecordingReceiver> receiver = std::make_shared<RecordingReceiver>();
    std::shared_ptr<TestModule> module;
    std::vector<std::shared_ptr<TestModule>> modules;
    std::shared_ptr<FakeSendFileInstance> fake;
};

TEST_F(SendFileModuleServerTest, StartRegistersTheStreamAnnouncesTheInstanceAndTakesThePartnerName)
{
    Start();
    EXPECT_EQ(session->createdStreams, Ids{15});
    EXPECT_EQ(fake->initSignals, 1);
    EXPECT_TRUE(fake->HasCallback());
    EXPECT_EQ(module->GetPartnerName(), L"Pat");
}

// The first batch is received without a question only when the access allows it outright; the
// second, offered while the first is still coming, is always asked about.
TEST_F(SendFileModuleServerTest, TwoBatchesTheFirstAskedOnlyWhenTheAccessAsks)
{
    for (const bool askFirst : {false, true}) {
        SCOPED_TRACE(askFirst);
        receiver = std::make_shared<RecordingReceiver>();
        receiver->offerAnswers = {{Receiver::ReceiveAccept, false}, {Receiver::ReceiveAccept, false}};
        Start(false, askFirst);
        Offer({{1, 0, 10, L"a"}, {2, 0, 10, L"b"}});
        EXPECT_EQ(receiver->offerQuestions.size(), askFirst ? 1u : 0u);
        // Checked first, then downloaded one at a time.
        EXPECT_EQ(AllRequests(), (std::vector<std::pair<int32_t, Ids>>{{2, {1, 2}}, {3, {1}}}));
        Finish(1);
        EXPECT_EQ(Requests(3), (std::vector<Ids>{{2}}));

        Offer({{3, 0, 10, L"c"}});
        ASSERT_EQ(receiver->offerQuestions.size(), askFirst ? 2u : 1u);
        EXPECT_EQ(receiver->offerQuestions.back(), (std::pair<std::wstring, uint32_t>{L"c from Pat", 1}));
        EXPECT_EQ(AllRequests(), (std::vector<std::pair<int32_t, Ids>>{{2, {3}}}));
        Finish(2);
        EXPECT_EQ(AllRequests(), (std::vector<std::pair<int32_t, Ids>>{{3, {3}}}));
        EXPECT_FALSE(module->IsShutDown());
        // The last file ends the module.
        Finish(3);
        EXPECT_TRUE(module->IsShutDown());
    }
}

TEST_F(SendFileModuleServerTest, RememberedOfferAnswersApplyToLaterBatches)
{
    const struct {
        uint32_t choice;
        bool requested;
    } cases[] = {{Receiver::ReceiveAccept, true}, {Receiver::ReceiveDecline, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        receiver = std::make_shared<RecordingReceiver>();
        receiver->offerAnswers = {{c.choice, true}};
        Start();
        Offer({{1, 0, 10, L"a"}});
        Offer({{2, 0, 10, L"b"}});
        Offer({{3, 0, 10, L"c"}});
        EXPECT_EQ(receiver->offerQuestions.size(), 1u);
        EXPECT_EQ(Requests(2), c.requested ? (std::vector<Ids>{{1}, {2}, {3}}) : (std::vector<Ids>{{1}}));
        EXPECT_EQ(module->GetAutoDownloadManager().GetSkippedFileIDs(), c.requested ? Ids{} : (Ids{2, 3}));
    }
}

// Of three files two exist: one question each, counting down; a remembered skip skips the rest
// without a question; only the free file is downloaded.
TEST_F(SendFileModuleServerTest, ConflictsAreAskedOneFileAtATime)
{
    Start();
    fake->existing = {L"a", L"c"};
    receiver->conflictAnswers = {{Receiver::ConflictOverwrite, false}, {Receiver::ConflictSkip, false}};
    Offer({{1, 0, 10, L"a"}, {2, 0, 10, L"b"}, {3, 0, 10, L"c"}});
    EXPECT_EQ(receiver->conflictQuestions,
              (std::vector<std::pair<std::wstring, uint32_t>>{{L"a", 2}, {L"c", 1}}));
    auto& downloads = module->GetAutoDownloadManager();
    EXPECT_EQ(downloads.GetSkippedFileIDs(), Ids{3});
    EXPECT_EQ(downloads.GetFileInfo(1).file.GetPath(), L"/downloads/a") << "the conflict keeps the local path";
    EXPECT_EQ(Requests(3), (std::vector<Ids>{{1}}));

    receiver->conflictQuestions.clear();
    receiver->conflictAnswers = {{Receiver::ConflictSkip, true}};
    fake->existing = {L"d", L"e"};
    receiver->offerAnswers = {{Receiver::ReceiveAccept, false}};
    Offer({{4, 0, 10, L"d"}, {5, 0, 10, L"e"}});
    EXPECT_EQ(receiver->conflictQuestions.size(), 1u);
    EXPECT_EQ(downloads.GetSkippedFileIDs(), (Ids{3, 4, 5}));
}

TEST_F(SendFileModuleServerTest, AnAbortAnswerAbortsTheWholeTransfer)
{
    for (const bool conflict : {false, true}) {
        SCOPED_TRACE(conflict);
        receiver = std::make_shared<RecordingReceiver>();
        Start();
        Offer({{1, 0, 10, L"a"}});
        fake->existing = {L"b"};
        receiver->offerAnswers = {{conflict ? Receiver::ReceiveAccept : Receiver::ReceiveAbort, false}};
        receiver->conflictAnswers = {{Receiver::ConflictAbort, false}};
        Offer({{2, 0, 10, L"b"}});
        EXPECT_EQ(fake->cancelAll, 1);
        EXPECT_FALSE(fake->HasCallback());
        EXPECT_TRUE(module->GetAutoDownloadManager().AreAllFinished());
        EXPECT_EQ(receiver->shutdowns, 1);
    }
}

// One download at a time, for the lowest scheduled ID, and a file requested but not started is
// not requested again by a further ContinueOrFinish.
TEST_F(SendFileModuleServerTest, FilesDownloadOneAtATime)
{
    Start();
    Offer({{3, 0, 10, L"c"}, {1, 0, 10, L"a"}, {2, 0, 10, L"b"}});
    EXPECT_EQ(Requests(3), (std::vector<Ids>{{1}}));
    // Another file's cancellation before file 1 started.
    fake->Raise(Event(rddatatransceiver::FileEventReceptionCancelled, 3));
    EXPECT_TRUE(Requests(3).empty()) << "file 1 requested twice";
    fake->Raise(Event(rddatatransceiver::FileEventTransferStarted, 1, 10));
    fake->Raise(Event(rddatatransceiver::FileEventProgress, 1, 0, 5));
    EXPECT_TRUE(Requests(3).empty());
    fake->Raise(Event(rddatatransceiver::FileEventTransferComplete, 1));
    EXPECT_EQ(Requests(3), (std::vector<Ids>{{2}}));
}

// A file the sender gave up, and one whose create failed, end their reception; the next one starts.
TEST_F(SendFileModuleServerTest, AFileThatEndsBadlyLetsTheNextOneStart)
{
    Start();
    Offer({{1, 0, 10, L"a"}, {2, 0, 10, L"b"}, {3, 0, 10, L"c"}});
    Requests(3);
    fake->Raise(Event(rddatatransceiver::FileEventTransferStarted, 1, 10));
    LegacyFileEventObject byTheSender = Event(rddatatransceiver::FileEventAbortedBySender, 1);
    byTheSender.SetTransferID(0);
    fake->Raise(byTheSender);
    EXPECT_EQ(fake->cancelled, Ids{1});
    EXPECT_EQ(Requests(3), (std::vector<Ids>{{2}}));

    fake->Raise(Event(rddatatransceiver::FileEventTransferStarted, 2, 10));
    LegacyFileEventObject createFailed = Event(rddatatransceiver::FileEventTargetNotUsable, 2);
    createFailed.SetPath(L"/downloads");
    fake->Raise(createFailed);
    EXPECT_EQ(receiver->errors.back(), L"A received file could not be written to /downloads.");
    EXPECT_EQ(Requests(3), (std::vector<Ids>{{3}}));
    EXPECT_EQ(module->GetAutoDownloadManager().GetAbortedFileIDs(), (Ids{1, 2}));
}

TEST_F(SendFileModuleServerTest, ProgressReachesTheInterfaceAboutOnceASecond)
{
    Start();
    Offer({{1, 0, 1000000, L"big"}});
    fake->Raise(Event(rddatatransceiver::FileEventTransferStarted, 1, 1000000));
    const std::size_t before = receiver->statuses.size();
    for (int tick = 0; tick < 50; ++tick) {
        Elapse(100);
        fake->Raise(Event(rddatatransceiver::FileEventProgress, 1, 0, 1000));
    }
    const std::size_t progress = receiver->statuses.size() - before;
    EXPECT_GE(progress, 4u);
    EXPECT_LE(progress, 6u);
    const SendFileStatus& last = receiver->statuses.back();
    EXPECT_EQ(last.kind, SendFileStatus::kKindInProgress);
    EXPECT_EQ(last.percent, 5u);
    EXPECT_EQ(last.fileName, L"big");
    EXPECT_EQ(last.downloadFolder, kFolder);
    EXPECT_EQ(last.message, L"Receiving 1 file(s): 5% done");
    EXPECT_TRUE(last.transferInProgress);
    // A finished file reports at once, and the module's end follows with the final status.
    fake->Raise(Event(rddatatransceiver::FileEventTransferComplete, 1));
    ASSERT_EQ(receiver->statuses.size() - before, progress + 2);
    EXPECT_EQ(receiver->statuses[receiver->statuses.size() - 2].percent, 100u);
    EXPECT_TRUE(receiver->statuses.back().final);
}

// An automated session ends with the statistics and then the all-files-received notice; the
// final status is the last one the interface sees.
TEST_F(SendFileModuleServerTest, AnAutomatedSessionSendsStatisticsThenAllFilesReceived)
{
    Start(true);
    fake->existing = {L"b"};
    receiver->conflictAnswers = {{Receiver::ConflictSkip, false}};
    Offer({{1, 0, 10, L"a"}, {2, 0, 10, L"b"}, {7, 0, 10, L"c"}});
    Finish(1);
    SentTypes();
    Finish(7);
    const auto sent = session->TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command.GetType(), 59);
    EXPECT_EQ(sent[1].command.GetType(), 60);
    EXPECT_EQ(ReadIds(sent[0].command, 1), (Ids{1, 7}));
    EXPECT_EQ(ReadIds(sent[0].command, 2), Ids{2});
    EXPECT_FALSE(sent[0].command.HasParam(3)) << "an empty list is left out";
    EXPECT_EQ(module->GetShutdownReason(), SendFileShutdownReason::TransferCompleted);
    ASSERT_FALSE(receiver->statuses.empty());
    EXPECT_TRUE(receiver->statuses.back().final);
    EXPECT_EQ(receiver->statuses.back().kind, SendFileStatus::kKindSucceeded);
    EXPECT_EQ(receiver->shutdowns, 1);
    // Late events reach nobody.
    const std::size_t statuses = receiver->statuses.size();
    fake->Raise(Event(rddatatransceiver::FileEventTransferComplete, 7));
    EXPECT_EQ(receiver->statuses.size(), statuses);
}

// The user's cancel: in an automated session the partner gets the statistics and a teardown, never
// the all-files-received notice; elsewhere it hears nothing, and the abort has its own reason.
TEST_F(SendFileModuleServerTest, AUserAbortIsNeverReportedAsAllFilesReceived)
{
    for (const bool automated : {true, false}) {
        SCOPED_TRACE(automated);
        rdtest::LogCapture log;
        receiver = std::make_shared<RecordingReceiver>();
        session = std::make_shared<rdtest::RecordingRSModuleSession>();
        Start(automated);
        Offer({{1, 0, 10, L"a"}, {2, 0, 10, L"b"}});
        Finish(1);
        fake->Raise(Event(rddatatransceiver::FileEventTransferStarted, 2, 10));
        SentTypes();
        module->TriggerAbort();
        module->TriggerAbort();
        const auto sent = session->TakeSent();
        EXPECT_EQ(sent.size(), automated ? 1u : 0u);
        if (automated) {
            EXPECT_EQ(sent[0].command.GetType(), 59);
            EXPECT_EQ(ReadIds(sent[0].command, 3), Ids{2});
        }
        EXPECT_EQ(session->teardowns, automated ? 1 : 0);
        EXPECT_EQ(module->GetShutdownReason(), SendFileShutdownReason::AbortedByUser);
        EXPECT_EQ(receiver->statuses.back().kind, SendFileStatus::kKindAborted);
        EXPECT_EQ(receiver->statuses.back().message, L"1 file(s) were not received.");
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "illegal state transition"), 1);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "without a specific reason"), 0);
    }
}

// The watchdog: a quiet tick with a transmission still active keeps the module; the next quiet
// tick without one shuts it down with NoActivity and asks for the teardown.
TEST_F(SendFileModuleServerTest, ThirtyQuietSecondsEndTheAutomatedSession)
{
    Start(true);
    Offer({{1, 0, 10, L"a"}});
    fake->Raise(Event(rddatatransceiver::FileEventTransferStarted, 1, 10));
    Elapse(30000);
    EXPECT_FALSE(module->IsShutDown()) << "events within the first period";
    fake->active = true;
    Elapse(30000);
    EXPECT_FALSE(module->IsShutDown());
    fake->active = false;
    Elapse(29000);
    EXPECT_FALSE(module->IsShutDown());
    Elapse(1000);
    EXPECT_TRUE(module->IsShutDown());
    EXPECT_EQ(module->GetShutdownReason(), SendFileShutdownReason::NoActivity);
    EXPECT_EQ(session->teardowns, 1);
    EXPECT_TRUE(SentOfType(60).empty());
}

TEST_F(SendFileModuleServerTest, ANonAutomatedSessionHasNoWatchdog)
{
    Start(false);
    Offer({{1, 0, 10, L"a"}});
    Elapse(120000);
    EXPECT_FALSE(module->IsShutDown());
}

TEST_F(SendFileModuleServerTest, FileEventsShowTheirErrors)
{
    Start();
    const struct {
        uint32_t type;
        const wchar_t* path;
        std::wstring error;
    } cases[] = {
        {rddatatransceiver::FileEventTooLarge, L"", L"A file is larger than the limit of 2 GB."},
        {rddatatransceiver::FileEventIsFolder, L"", L"A chosen file is a folder."},
        {19, L"/x", L"Access to /x was denied."},
        {rddatatransceiver::FileEventNoLongerAnnounced, L"", L"A chosen file is no longer offered."},
    };
    for (const auto& c : cases) {
        LegacyFileEventObject event(c.type);
        event.SetPath(c.path);
        fake->Raise(event);
        ASSERT_FALSE(receiver->errors.empty());
        EXPECT_EQ(receiver->errors.back(), c.error);
    }
}

TEST_F(SendFileModuleServerTest, ThePartnersInitCommands)
{
    Start();
    const auto init = [](std::optional<uint8_t> protocol, std::vector<uint8_t> id) {
        BCommand command(CSendFileModule_Server::kCmdDataTransceiverInit, 4);
        if (protocol)
            command.SetParamU8(2, *protocol);
        if (!id.empty())
            command.SetParam(1, id.data(), int32_t(id.size()));
        return command;
    };
    rdtest::LogCapture log;
    EXPECT_FALSE(module->ProcessRDCommand(init(1, {1, 0, 0, 0}), session));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(module->ProcessRDCommand(init(std::nullopt, {1, 0, 0, 0}), session));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Malformed Transceiver Init 2"), 1);
    EXPECT_FALSE(module->ProcessRDCommand(init(2, {1, 0}), session));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "data transceiver ID invalid!"), 1);

    // The ID held already changes nothing; another one is adopted with fresh timers.
    const auto first = module->fake;
    EXPECT_TRUE(module->ProcessRDCommand(init(2, {0x34, 0x12, 0, 0}), session));
    EXPECT_EQ(module->GetInstance(), first);
    const std::size_t timers = rdhelper::RecurringTimer::GetRegisteredCount();
    EXPECT_TRUE(module->ProcessRDCommand(init(2, {9, 0, 0, 0}), session));
    EXPECT_NE(module->GetInstance(), first);
    EXPECT_EQ(module->GetInstance()->GetDataTransceiverID(), 9u);
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    EXPECT_LE(rdhelper::RecurringTimer::GetRegisteredCount(), timers) << "a replaced timer keeps running";
    // Infos and chunks go to the instance adopted last.
    EXPECT_TRUE(module->ProcessRDCommand(BCommand(62, 4), session));
    EXPECT_TRUE(module->ProcessRDCommand(BCommand(63, 4), session));
    EXPECT_EQ(module->fake->infosCommands + module->fake->chunksCommands, 2);
    EXPECT_FALSE(module->ProcessRDCommand(BCommand(64, 4), session));
}

// What a partner can make this side hold: an offer whose announced total passes 64 GiB is declined
// before anything is requested, and the module takes at most 10 000 offered files.
TEST_F(SendFileModuleServerTest, OffersPastTheBoundsAreDeclinedBeforeAnythingIsRequested)
{
    Start();
    Offer({{1, 0, 40ull << 30, L"a"}, {2, 0, 30ull << 30, L"b"}});
    EXPECT_TRUE(fake->TakeRequests().empty());
    EXPECT_EQ(module->GetAutoDownloadManager().GetSkippedFileIDs(), (Ids{1, 2}));
    EXPECT_EQ(receiver->errors.back(), L"The offered files were declined: together they are larger than 64 GB.");

    receiver->offerAnswers = {{Receiver::ReceiveAccept, true}};
    std::vector<rdtest::FileOffer> many;
    for (uint32_t id = 10; id < 10 + 10005; ++id)
        many.push_back({id, 0, 1, L"f" + std::to_wstring(id)});
    Offer(many);
    auto& downloads = module->GetAutoDownloadManager();
    EXPECT_EQ(downloads.GetFileCount(), 10007u);
    EXPECT_EQ(downloads.GetSkippedFileIDs().size(), 2u + 7u);
    const auto requests = fake->TakeRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].ids.size(), 9998u);
    EXPECT_EQ(receiver->errors.back(), L"Offered files past the first 10000 were declined.");
}

// Without anybody to ask, an offer is declined and the transfer goes on.
TEST_F(SendFileModuleServerTest, WithoutAReceiverAnOfferIsDeclinedNotAborted)
{
    Start(false, true);
    receiver.reset();
    Offer({{1, 0, 10, L"a"}});
    EXPECT_EQ(module->GetAutoDownloadManager().GetSkippedFileIDs(), Ids{1});
    EXPECT_EQ(fake->cancelAll, 0);
    EXPECT_NE(module->GetShutdownReason(), SendFileShutdownReason::AbortedByUser);
}

TEST_F(SendFileModuleServerTest, WithoutADownloadFolderNothingIsRequested)
{
    rdtest::LogCapture log;
    Start(false, false, L"");
    Offer({{1, 0, 10, L"a"}});
    EXPECT_TRUE(fake->TakeRequests().empty());
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "user download directory could not be determined"), 1);
}

// A fresh account has no download folder: the first accepted offer makes it, so that the files
// can be written at all.
TEST_F(SendFileModuleServerTest, AMissingDownloadFolderIsCreatedBeforeTheFirstRequest)
{
    rdtest::ScratchFolder scratch;
    const std::filesystem::path folder = scratch.Path() / "home" / "Downloads";
    Start(false, false, folder.wstring());
    Offer({{1, 0, 10, L"a"}});
    EXPECT_FALSE(AllRequests().empty());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(SendFileModuleServerTest, FinalStatusByOutcome)
{
    // Shut down by the module manager: nothing received gives no final status.
    Start();
    module->Stop(session);
    EXPECT_TRUE(receiver->statuses.empty() || !receiver->statuses.back().final);
    EXPECT_EQ(module->GetShutdownReason(), SendFileShutdownReason::StoppedByModuleManager);

    receiver = std::make_shared<RecordingReceiver>();
    Start();
    Offer({{1, 0, 10, L"a"}, {2, 0, 10, L"b"}, {3, 0, 10, L"c"}});
    Finish(1);
    fake->Raise(Event(rddatatransceiver::FileEventTransferStarted, 2, 10));
    module->TriggerAbort();
    EXPECT_EQ(receiver->statuses.back().message, L"2 file(s) were not received.");
}

} // namespace
} // namespace sendfilemoduleservertest
