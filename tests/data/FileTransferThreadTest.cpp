#include "data/FileTransferThread.h"

#include "core/BCommand.h"
#include "core/CEvent.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferCommands.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace filetransferthreadtest {
namespace {

using namespace rddatatransceiver;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdtest::PseudoSocketPair;

// A side whose body handles the commands its state set accepts by recording them, and sends the
// end of its session when it stops, as both real sides do.
class RecordingThread : public CFileTransferThread {
public:
    RecordingThread(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, FileTransferSequence sequence)
        : CFileTransferThread(std::move(options)), m_Sequence(sequence)
    {
    }
    ~RecordingThread() override { StopAndJoin(); }

    void threadRun() override
    {
        while (std::shared_ptr<BCommand> command = WaitForCommand(std::nullopt)) {
            if (!IsInState(command->GetType()))
                continue;
            std::lock_guard guard(m_Lock);
            m_Handled.push_back(command->GetType());
        }
        SendEndSession(EndSession_ClientEnded);
    }
    bool SendCommand(BCommand& command) override { return SendNumbered(command, m_Sequence.Next()); }

    std::vector<uint8_t> Handled() const
    {
        std::lock_guard guard(m_Lock);
        return m_Handled;
    }

    using CFileTransferThread::InsertState;
    using CFileTransferThread::ReleaseStreamRegistrationWait;
    using CFileTransferThread::RequestStop;
    using CFileTransferThread::SetStates;
    using CFileTransferThread::StartThread;

private:
    FileTransferSequence m_Sequence;
    mutable std::mutex m_Lock;
    std::vector<uint8_t> m_Handled;
};

class FileTransferThreadTest : public ::testing::Test {
protected:
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> OptionsOfA()
    {
        auto session = std::make_shared<DataTransceiverSessionOptions>(DataTransceiverSessionOptions::SideControlling);
        session->SetSocket(m_Pair[PseudoSocketPair::A].socket);
        session->SetConnectionParameters(m_Pair[PseudoSocketPair::A].params);
        auto options = ParticipantOptionsClassicalFileTransfer::Create(session);
        options->SetParticipantId(Partner());
        return options;
    }
    std::shared_ptr<RecordingThread> ThreadOfA(FileTransferSequence sequence = FileTransferSequence::ForClient())
    {
        return std::make_shared<RecordingThread>(OptionsOfA(), sequence);
    }
    ParticipantIdentifier Partner() const { return m_Pair[PseudoSocketPair::B].participant; }

    bool Register(RecordingThread& thread)
    {
        return thread.RegisterFileStream(m_Pair[PseudoSocketPair::A].manager, Partner());
    }

    std::vector<std::shared_ptr<BCommand>> ReceivedByB()
    {
        EXPECT_TRUE(m_Pair.WaitUntilIdle());
        std::vector<std::shared_ptr<BCommand>> received;
        std::shared_ptr<BCommand> command;
        while (m_Pair[PseudoSocketPair::B].socket->Receive(command, false) == rdshared::CGeneralSocket::Received)
            received.push_back(std::move(command));
        return received;
    }

    std::shared_ptr<BCommand> FromPartner(uint8_t type, ParticipantIdentifier sender)
    {
        auto command = std::make_shared<BCommand>(type);
        command->SetParticipantId(sender);
        return command;
    }

    PseudoSocketPair m_Pair;
};

TEST_F(FileTransferThreadTest, SentCommandsCarryTheEnvelopeAndTheSidesSequenceNumbers)
{
    struct Case {
        FileTransferSequence sequence;
        std::vector<uint32_t> numbers;
    };
    for (const Case& c : {Case{FileTransferSequence::ForClient(), {2, 3, 4}},
                          Case{FileTransferSequence::ForServer(), {0, 1, 2}}}) {
        const auto thread = ThreadOfA(c.sequence);
        ASSERT_TRUE(Register(*thread));
        ASSERT_NE(thread->GetStreamId(), 0u);
        for (uint8_t type : {RDCmdFT_RequestSession, RDCmdFT_RequestGetDir, RDCmdFT_Stop}) {
            BCommand command = thread->MakeCommand(type);
            ASSERT_TRUE(thread->SendCommand(command));
        }
        const auto received = ReceivedByB();
        ASSERT_EQ(received.size(), 3u);
        std::vector<uint32_t> numbers;
        for (const auto& command : received) {
            EXPECT_EQ(command->GetParamU32(FTParam::Marker).value, kProtocolMarker);
            EXPECT_EQ(command->GetParamU32(BCommand::ParamStreamId).value, thread->GetStreamId());
            EXPECT_FALSE(command->HasParam(BCommand::ParamStreamSelector));
            EXPECT_EQ(command->GetParticipantId(), m_Pair[PseudoSocketPair::A].participant);
            numbers.push_back(command->GetParamU32(FTParam::SequenceNumber).value);
        }
        EXPECT_EQ(numbers, c.numbers);
        EXPECT_EQ(received[1]->GetType(), RDCmdFT_RequestGetDir);
    }
}

TEST_F(FileTransferThreadTest, MakeCommandChoosesTheLegacyFormWhenTheSessionRunsOnNoStreams)
{
    const auto thread = ThreadOfA();
    const BCommand streamForm = thread->MakeCommand(RDCmdFT_RequestGetDir);
    EXPECT_EQ(streamForm.GetParamU8(BCommand::ParamCommandClass).value, 4u);
    EXPECT_EQ(streamForm.GetParamU32(BCommand::ParamStreamId).length, 4u);
    EXPECT_EQ(streamForm.GetParamU32(BCommand::ParamStreamId).value, 0u);
    EXPECT_FALSE(streamForm.HasParam(BCommand::ParamStreamSelector));

    // A classic session has a participant manager but runs on no registered streams: the RD6 form.
    auto session = std::make_shared<DataTransceiverSessionOptions>(DataTransceiverSessionOptions::SideControlling);
    auto legacyParams = std::make_shared<rdshared::CConnectParam>();
    legacyParams->ParticipantManager = std::make_shared<rdshared::CParticipantManager>();
    session->SetConnectionParameters(legacyParams);
    RecordingThread legacy(ParticipantOptionsClassicalFileTransfer::Create(session), FileTransferSequence::ForClient());
    const BCommand legacyForm = legacy.MakeCommand(RDCmdFT_RequestGetDir);
    EXPECT_EQ(legacyForm.GetParamU8(BCommand::ParamCommandClass).value, 4u);
    EXPECT_EQ(legacyForm.GetParamU32(BCommand::ParamStreamSelector).value, kLegacyStreamSelector);
    EXPECT_FALSE(legacyForm.HasParam(BCommand::ParamStreamId));
    EXPECT_EQ(legacyForm.GetParamU32(FTParam::Marker).value, kProtocolMarker);

    // Once the session is gone the stream form is used with whatever ID is stored.
    legacyParams.reset();
    EXPECT_TRUE(legacy.MakeCommand(RDCmdFT_RequestGetDir).HasParam(BCommand::ParamStreamId));
}

TEST_F(FileTransferThreadTest, PostCommandQueuesOnlyThePartnersCommandsAndTheStateSetFilters)
{
    const auto thread = ThreadOfA();
    thread->SetStates({RDCmdFT_Reply_Session, RDCmdFT_EndSession});
    thread->StartThread();

    const ParticipantIdentifier stranger(Partner().GetLow() + 1, Partner().GetHigh());
    EXPECT_FALSE(thread->PostCommand(FromPartner(RDCmdFT_Reply_Session, stranger)));
    EXPECT_FALSE(thread->PostCommand(FromPartner(RDCmdFT_Reply_Session, ParticipantIdentifier())));
    EXPECT_FALSE(thread->PostCommand(nullptr));
    EXPECT_TRUE(thread->PostCommand(FromPartner(RDCmdFT_Reply_GetDir, Partner())));
    EXPECT_TRUE(thread->PostCommand(FromPartner(RDCmdFT_Reply_Session, Partner())));
    ASSERT_TRUE(rdtest::Eventually([&] { return thread->GetQueuedCount() == 0 && !thread->Handled().empty(); }));
    EXPECT_EQ(thread->Handled(), std::vector<uint8_t>{RDCmdFT_Reply_Session});
}

TEST_F(FileTransferThreadTest, AFullQueueRefusesFurtherCommandsAndEndsTheSession)
{
    rdtest::LogCapture log;
    const auto thread = ThreadOfA();
    ASSERT_TRUE(Register(*thread));
    for (std::size_t i = 0; i < CFileTransferThread::kMaxQueuedCommands; ++i)
        ASSERT_TRUE(thread->PostCommand(FromPartner(RDCmdFT_ReceivedFilePackage, Partner()))) << i;
    EXPECT_FALSE(thread->QueueOverflowed());
    EXPECT_FALSE(thread->PostCommand(FromPartner(RDCmdFT_ReceivedFilePackage, Partner())));
    EXPECT_TRUE(thread->QueueOverflowed());
    EXPECT_EQ(thread->GetQueuedCount(), 0u);
    EXPECT_FALSE(thread->PostCommand(FromPartner(RDCmdFT_EndSession, Partner())));

    // The stopped body ends at once and tells the partner.
    thread->StartThread();
    ASSERT_TRUE(rdtest::Eventually([&] { return !thread->IsRunning(); }));
    const auto received = ReceivedByB();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]->GetType(), RDCmdFT_EndSession);
    EXPECT_EQ(received[0]->GetParamU32(FTParam::Reason).value, uint32_t(EndSession_ClientEnded));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CFileTransferThread::PostCommand:"), 1);
}

TEST_F(FileTransferThreadTest, TheQueueIsBoundedInBytesToo)
{
    const auto thread = ThreadOfA();
    const std::vector<uint8_t> big(CFileTransferThread::kMaxQueuedBytes / 2, 0);
    auto bigCommand = [&] {
        auto command = FromPartner(RDCmdFT_ReceivedFilePackage, Partner());
        command->SetParam(FTParam::Package, big.data(), int32_t(big.size()));
        return command;
    };
    EXPECT_TRUE(thread->PostCommand(bigCommand()));
    EXPECT_FALSE(thread->QueueOverflowed());
    EXPECT_FALSE(thread->PostCommand(bigCommand()));
    EXPECT_TRUE(thread->QueueOverflowed());
}

TEST_F(FileTransferThreadTest, OneCommandLargerThanTheBoundIsTakenOnlyIntoAnEmptyQueue)
{
    const auto thread = ThreadOfA();
    const std::vector<uint8_t> listing(CFileTransferThread::kMaxQueuedBytes + 1, 0);
    auto command = FromPartner(RDCmdFT_Reply_GetDir, Partner());
    command->SetParam(FTParam::Records, listing.data(), int32_t(listing.size()));
    EXPECT_TRUE(thread->PostCommand(command));
    EXPECT_FALSE(thread->PostCommand(FromPartner(RDCmdFT_ReceivedFilePackage, Partner())));
    EXPECT_TRUE(thread->QueueOverflowed());
}

TEST_F(FileTransferThreadTest, AFailedRegistrationLeavesNoStream)
{
    for (PseudoSocketPair::Registration answer :
         {PseudoSocketPair::Registration::TimeOut, PseudoSocketPair::Registration::WithoutStreamId}) {
        rdtest::LogCapture log;
        m_Pair.SetRegistration(PseudoSocketPair::A, answer);
        const auto thread = ThreadOfA();
        EXPECT_FALSE(Register(*thread));
        EXPECT_EQ(thread->GetStreamId(), 0u);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CFileTransferThreadClient::threadRun(): Invalid StreamID"), 1);
    }
}

TEST_F(FileTransferThreadTest, AStopReleasesARegistrationThatIsStillUnanswered)
{
    // Hold the pair's delivery thread in B's handler, so that the registration's answer waits.
    const auto first = ThreadOfA();
    ASSERT_TRUE(Register(*first));
    auto track = std::make_shared<int>(0);
    auto gate = std::make_shared<rdhelper::CEvent>(false);
    auto inHandler = std::make_shared<rdhelper::CEvent>(false);
    m_Pair[PseudoSocketPair::B].socket->ConnectReceiveHandler(
        [gate, inHandler](const std::shared_ptr<BCommand>&) {
            inHandler->Set(rdhelper::CEvent::Signalled, true);
            gate->Wait(rdhelper::CEvent::NoTimeout);
            return true;
        },
        track);
    BCommand held = first->MakeCommand(RDCmdFT_RequestSession);
    ASSERT_TRUE(first->SendCommand(held));
    ASSERT_EQ(inHandler->Wait(rdhelper::CEvent::NoTimeout), rdhelper::CEvent::Signalled);

    const auto second = ThreadOfA();
    std::atomic<int> registered{-1};
    std::thread registering([&] { registered = Register(*second) ? 1 : 0; });
    second->RequestStop();
    registering.join();
    EXPECT_EQ(registered.load(), 0);
    gate->Set(rdhelper::CEvent::Signalled, true);
    EXPECT_TRUE(m_Pair.WaitUntilIdle());
}

TEST_F(FileTransferThreadTest, RegistrationNeedsASharedOwner)
{
    // The thread may start while its owner lets go of it: it then registers nothing and ends.
    RecordingThread unowned(OptionsOfA(), FileTransferSequence::ForClient());
    EXPECT_FALSE(Register(unowned));
}

TEST_F(FileTransferThreadTest, StatesToStringListsTheValuesInOrder)
{
    const auto thread = ThreadOfA();
    EXPECT_EQ(thread->StatesToString(true), L" Count: 0;");
    EXPECT_EQ(thread->StatesToString(false), L" Count: 0\r\n");
    thread->SetStates({255, CFileTransferThread::kStateDownloading, 200});
    EXPECT_EQ(thread->StatesToString(true), L" Count: 3; 200, 255, 256,");
    EXPECT_EQ(thread->StatesToString(false), L" Count: 3\r\n 200\r\n 255\r\n 256\r\n");
    EXPECT_TRUE(thread->IsDownloading());
    EXPECT_FALSE(thread->IsUploading());
}

TEST_F(FileTransferThreadTest, SendEndSessionLeavesOnlyTheEndInTheStateSet)
{
    const auto thread = ThreadOfA(FileTransferSequence::ForServer());
    ASSERT_TRUE(Register(*thread));
    thread->SetStates({200, 201, CFileTransferThread::kStateUploading});
    EXPECT_TRUE(thread->SendEndSession(EndSession_ServerEnded));
    EXPECT_EQ(thread->StatesToString(true), L" Count: 1; 255,");
    const auto received = ReceivedByB();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]->GetType(), RDCmdFT_EndSession);
    EXPECT_EQ(received[0]->GetParamU32(FTParam::Reason).value, uint32_t(EndSession_ServerEnded));
    EXPECT_EQ(received[0]->GetParamU32(FTParam::SequenceNumber).value, 0u);
}

TEST_F(FileTransferThreadTest, IsRunningTurnsFalseWhenTheBodyHasReturned)
{
    const auto thread = ThreadOfA();
    EXPECT_TRUE(thread->IsRunning());
    thread->StartThread();
    EXPECT_TRUE(thread->IsRunning());
    thread->RequestStop();
    ASSERT_TRUE(rdtest::Eventually([&] { return !thread->IsRunning(); }));
}

TEST(FileTransferParticipantOptionsTest, StatusHandlerIsHeldWeaklyAndConfirmationStartsFalse)
{
    const auto options = ParticipantOptionsClassicalFileTransfer::Create(nullptr);
    EXPECT_EQ(options->GetKind(), DataTransceiverBaseParticipantOptions::KindClassicalFileTransfer);
    EXPECT_FALSE(options->GetConfirmationFlag());
    options->SetConfirmationFlag(true);
    EXPECT_TRUE(options->GetConfirmationFlag());
    EXPECT_FALSE(options->GetFileTransferStatusHandler());

    auto handler = std::make_shared<IClassicalFileTransferStatusHandlerBase>();
    options->SetFileTransferStatusHandler(handler);
    EXPECT_EQ(options->GetFileTransferStatusHandler(), handler);
    handler.reset();
    EXPECT_FALSE(options->GetFileTransferStatusHandler());
}

} // namespace
} // namespace filetransferthreadtest
