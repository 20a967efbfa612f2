#include "data/DataTransceiverParticipantOptions.h"

#include "data/DataTransceiverBaseParticipantOptions.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "data/ParticipantOptionsClipboard.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "support/PseudoSocketPair.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace datatransceiverparticipantoptionstest {
namespace {

using rddatatransceiver::DataTransceiverBaseParticipantOptions;
using rddatatransceiver::DataTransceiverParticipantOptions;
using rddatatransceiver::DataTransceiverSessionOptions;
using rddatatransceiver::DataTransceiverStatusHandler;
using rddatatransceiver::ParticipantOptionsClassicalFileTransfer;
using rddatatransceiver::ParticipantOptionsClipboard;
using rdhelper::ParticipantIdentifier;
using rdtest::PseudoSocketPair;

// The handler's class is another part's: the options only hold and hand back the pointer, so a
// pointer that merely owns something tells two handlers apart.
std::shared_ptr<DataTransceiverStatusHandler> SomeHandler()
{
    return std::shared_ptr<DataTransceiverStatusHandler>(std::make_shared<int>(0), nullptr);
}

bool SameOwner(const std::shared_ptr<DataTransceiverStatusHandler>& a,
               const std::shared_ptr<DataTransceiverStatusHandler>& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

std::vector<std::shared_ptr<DataTransceiverBaseParticipantOptions>> BothKinds(
    const std::shared_ptr<DataTransceiverSessionOptions>& session)
{
    const DataTransceiverParticipantOptions pair(session);
    return {pair.GetClipboardOptions(), pair.GetClassicalFileTransferOptions()};
}

TEST(DataTransceiverParticipantOptions, FreshOptionsWithoutSessionOptionsHoldDefaultsAndEmptySessionValues)
{
    const DataTransceiverParticipantOptions pair(nullptr);
    ASSERT_TRUE(pair.GetClipboardOptions());
    ASSERT_TRUE(pair.GetClassicalFileTransferOptions());
    EXPECT_EQ(pair.GetClipboardOptions()->GetKind(), 3);
    EXPECT_EQ(pair.GetClassicalFileTransferOptions()->GetKind(), 2);
    EXPECT_EQ(pair.GetClipboardOptions()->GetClipboardVersion(), -1);
    for (const auto& options : BothKinds(nullptr)) {
        SCOPED_TRACE(int(options->GetKind()));
        EXPECT_EQ(options->GetParticipantId(), ParticipantIdentifier());
        EXPECT_EQ(options->GetAnnouncedValue(), 0);
        EXPECT_TRUE(options->IsEnabled());
        EXPECT_FALSE(options->IsAccessAllowed());
        EXPECT_EQ(options->GetValue(), 0);
        EXPECT_FALSE(options->GetStatusHandler());
        EXPECT_EQ(options->GetSessionSide(), 0);
        EXPECT_EQ(options->GetOwnParticipantId(), ParticipantIdentifier());
        EXPECT_FALSE(options->GetSessionObject());
        EXPECT_TRUE(options->GetConnectParam().expired());
        EXPECT_FALSE(options->GetDumpClipboardFormats());
        EXPECT_EQ(options->GetParticipantName(), L"");
    }
}

TEST(DataTransceiverParticipantOptions, ValuesSetAreReturned)
{
    for (const auto& options : BothKinds(nullptr)) {
        SCOPED_TRACE(int(options->GetKind()));
        const auto handler = SomeHandler();
        options->SetParticipantId(ParticipantIdentifier(77, -3));
        options->SetAnnouncedValue(5);
        options->SetEnabled(false);
        options->SetAccessAllowed(true);
        options->SetValue(1234);
        options->SetStatusHandler(handler);
        EXPECT_EQ(options->GetParticipantId(), ParticipantIdentifier(77, -3));
        EXPECT_EQ(options->GetAnnouncedValue(), 5);
        EXPECT_FALSE(options->IsEnabled());
        EXPECT_TRUE(options->IsAccessAllowed());
        EXPECT_EQ(options->GetValue(), 1234);
        EXPECT_TRUE(SameOwner(options->GetStatusHandler(), handler));
        options->SetStatusHandler(nullptr);
        EXPECT_TRUE(SameOwner(options->GetStatusHandler(), nullptr));
    }
}

TEST(DataTransceiverParticipantOptions, SessionValuesComeFromTheSessionOptionsCurrentAtCreation)
{
    PseudoSocketPair pair;
    const auto& end = pair[PseudoSocketPair::A];
    auto session = std::make_shared<DataTransceiverSessionOptions>(DataTransceiverSessionOptions::SideIncoming);
    session->SetSocket(end.socket);
    session->SetConnectionParameters(end.params);
    session->SetDumpClipboardFormats(1);
    const DataTransceiverParticipantOptions options(session);
    const ParticipantIdentifier partner = pair[PseudoSocketPair::B].participant;

    const std::shared_ptr<DataTransceiverBaseParticipantOptions> both[] = {options.GetClipboardOptions(),
                                                                           options.GetClassicalFileTransferOptions()};
    for (const auto& one : both) {
        SCOPED_TRACE(int(one->GetKind()));
        one->SetParticipantId(partner);
        EXPECT_EQ(one->GetSessionSide(), 2);
        EXPECT_EQ(one->GetOwnParticipantId(), end.participant);
        EXPECT_EQ(one->GetSessionObject(), end.socket);
        EXPECT_EQ(one->GetConnectParam().lock(), end.params);
        EXPECT_TRUE(one->GetDumpClipboardFormats());
        EXPECT_EQ(one->GetParticipantName(),
                  end.manager->GetParticipantDisplayName(partner, rdshared::CParticipantManager::kUsualNameFlags));
    }

    // The socket swapped in the session options is what every feature sends through next.
    const auto replacement = rdshared::CPseudoSocket::Create();
    session->SetSocket(replacement);
    EXPECT_EQ(options.GetClipboardOptions()->GetSessionObject(), replacement);
    EXPECT_EQ(options.GetClassicalFileTransferOptions()->GetSessionObject(), replacement);
}

TEST(DataTransceiverSessionOptions, OwnParticipantNeedsLiveParametersWithAParticipantManager)
{
    DataTransceiverSessionOptions session(DataTransceiverSessionOptions::SideControlling);
    EXPECT_EQ(session.GetSide(), 1);
    EXPECT_EQ(session.GetDumpClipboardFormats(), 0);
    EXPECT_FALSE(session.GetSocket());
    EXPECT_EQ(session.GetMyParticipantIdentifier(), ParticipantIdentifier());

    auto params = std::make_shared<rdshared::CConnectParam>();
    session.SetConnectionParameters(params);
    EXPECT_EQ(session.GetMyParticipantIdentifier(), ParticipantIdentifier());

    params->ParticipantManager = std::make_shared<rdshared::CParticipantManager>();
    params->ParticipantManager->SetMyParticipantIdentifier(ParticipantIdentifier(42, 9));
    EXPECT_EQ(session.GetMyParticipantIdentifier(), ParticipantIdentifier(42, 9));

    params.reset();
    EXPECT_TRUE(session.GetConnectionParameters().expired());
    EXPECT_EQ(session.GetMyParticipantIdentifier(), ParticipantIdentifier());
}

// The manager replaces the socket, the status handler and the participant's values on its thread
// while a feature's sender reads them on its own: every read sees one whole value that was
// written. Under ThreadSanitizer an unguarded member shows up here as a race.
TEST(DataTransceiverParticipantOptions, ValuesSwappedOnOneThreadReadWholeOnAnother)
{
    auto session = std::make_shared<DataTransceiverSessionOptions>(DataTransceiverSessionOptions::SideControlling);
    const DataTransceiverParticipantOptions pair(session);
    const auto options = pair.GetClipboardOptions();
    const auto sockets = std::array{rdshared::CPseudoSocket::Create(), rdshared::CPseudoSocket::Create()};
    const auto handlers = std::array{SomeHandler(), SomeHandler()};
    const auto ids = std::array{ParticipantIdentifier(1, 2), ParticipantIdentifier(0x7FFFFFFF, -1)};
    constexpr int kRounds = 20000;
    std::atomic<bool> done{false};

    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i) {
            session->SetSocket(sockets[i % 2]);
            options->SetStatusHandler(handlers[i % 2]);
            options->SetParticipantId(ids[i % 2]);
            options->SetValue(i);
            options->SetEnabled(i % 2 == 0);
        }
        done.store(true);
    });
    int torn = 0;
    int lastValue = 0;
    while (!done.load()) {
        const auto socket = options->GetSessionObject();
        if (socket && socket != sockets[0] && socket != sockets[1])
            ++torn;
        const auto handler = options->GetStatusHandler();
        if (handler.use_count() != 0 && !SameOwner(handler, handlers[0]) && !SameOwner(handler, handlers[1]))
            ++torn;
        const ParticipantIdentifier id = options->GetParticipantId();
        if (id != ParticipantIdentifier() && id != ids[0] && id != ids[1])
            ++torn;
        const int value = options->GetValue();
        if (value < lastValue)
            ++torn;
        lastValue = value;
        (void)options->IsEnabled();
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(options->GetSessionObject(), sockets[(kRounds - 1) % 2]);
    EXPECT_EQ(options->GetValue(), kRounds - 1);
}

} // namespace
} // namespace datatransceiverparticipantoptionstest
