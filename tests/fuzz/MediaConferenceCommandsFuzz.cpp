// The partners' media commands, the service's conference data and the meeting's participant
// removals as a GUI session takes them, in any order, from a handful of senders, with the own
// camera on or off and decoders made by a stand-in video pipeline. Nothing crashes, every sender
// holds at most one channel entry, and each made decoder announced its sender once.
#include "FuzzInput.h"

#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "core/CLogging.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "ipc/InterProcessBase.h"
#include "media/MultiMediaChannels.h"
#include "media/CVideoChannel.h"
#include "media/VideoFrameSink.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "../support/FakeInterProcess.h"
#include "../support/IncomingGuiSession.h"
#include "../support/TestUserSettings.h"

#include <cstdlib>
#include <iterator>
#include <memory>
#include <set>

namespace mediaconferencecommandsfuzz {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

// The connection parameters, the pseudo socket and the sender IDs all use this one ID, and the
// cleanup finds the socket by it.
constexpr uint32_t kSession = 7604;
// Indexed by the choice byte modulo the 18 entries. A choice of 20 goes to the partner path, as 20
// % 8 is 4, and picks entry 2, type 43.
constexpr uint8_t kTypes[] = {41, 42, 43, 44, 45, 46, 47, 50, 54, 70, 81, 84, 85, 86, 87, 88, 11, 63};
constexpr int kMaxCommands = 12;
// Kept small so that senders repeat within the few commands of an input, which is what puts the
// one-entry-per-sender rule to the test.
constexpr uint32_t kSenders = 4;

using Session = rdtest::IncomingGuiSession;

// Takes the place of a real video display: it drops each frame and belongs to no session, so
// decoders can be made without a window.
class Sink : public rdmultimedia::IVideoFrameSink {
public:
    void SetSession(const SessionPtr&) override {}
    std::shared_ptr<rdshared::CServerClientBase> GetSession() const override { return {}; }
    void OnVideoFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>&,
                      const std::shared_ptr<rdmultimedia::IVideoCodec>&) override
    {
    }
    void OnVideoStopped() override {}
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace mediaconferencecommandsfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    using namespace mediaconferencecommandsfuzz;
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    rdmultimedia::CVideoChannel::SetSinkFactory(
        [](rdmultimedia::CVideoChannel::SinkKind, const std::shared_ptr<rdshared::CServerClientBase>&,
           const ParticipantIdentifier&, bool) { return std::make_shared<Sink>(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace mediaconferencecommandsfuzz;
    // The shift binds tighter than the comparison, so the limit is 65536 bytes.
    if (size > 1 << 16)
        return 0;
    rdfuzz::FuzzInput input(data, size);
    // Made once: the settings' tables cost far more than an input's commands.
    static const auto settings = std::make_shared<rdtest::TestUserSettings>();
    // Link and loop are new for each input, so queued work and sent commands do not carry over
    // from one input to the next. They are installed before the session is made.
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdshared::UserSettingsInstance.Set(settings);
    rdshared::InterProcessSharedInstance.Set(link);
    rdgui::CMainThreadCall::SetLoop(loop);
    {
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SessionID = kSession;
        params->SetConnectionMode(input.Byte() % 10);
        // The checks below read the channel slots through the same params object that the session
        // was built with.
        params->MultiMediaChannels = std::make_shared<rdmultimedia::MultiMediaChannels>();
        const auto session = std::make_shared<Session>(params);
        session->SetSocket(rdshared::CPseudoSocket::GetOrCreate(kSession));
        session->InitSession(session);
        session->SetCameraActive(input.Byte() & 1);
        std::set<ParticipantIdentifier> senders;
        for (int i = 0; i < kMaxCommands && input.Has(2); ++i) {
            const uint8_t choice = input.Byte();
            // Gives participants 0 to 3 of the session; a byte of 9 becomes participant 1.
            const ParticipantIdentifier sender(kSession, int32_t(input.Byte() % kSenders));
            size_t length = input.Byte();
            size_t got = 0;
            const uint8_t* bytes = input.Take(length, got);
            auto command = std::make_shared<BCommand>();
            // An empty or unreadable payload is replaced by a blank command, which also discards
            // whatever a failed parse left behind. The handlers still run, with a command that
            // carries hardly any parameters.
            if (got == 0 || command->TryDeserialize(bytes, int32_t(got)) <= 0)
                command = std::make_shared<BCommand>();
            // One choice in eight goes to the conference data. Type and class are forced after
            // parsing, so the payload decides only the other parameters, and no sender is
            // recorded.
            if (choice % 8 == 7) {
                command->SetType(21);
                command->SetParamU8(BCommand::ParamCommandClass, BCommand::ClassSessionControl);
                session->Received_ConferenceInfo(command);
                continue;
            }
            // The removal gets the command just as parsed, with neither type nor sender set here.
            if (choice % 8 == 6) {
                session->Received_MeetingRemoveParticipant(command);
                continue;
            }
            command->SetType(kTypes[choice % std::size(kTypes)]);
            command->SetParamU8(BCommand::ParamCommandClass, BCommand::ClassSession);
            // Overwrites any sender in the payload. Otherwise a command could name a participant
            // missing from the set, and the slot count below would have nothing valid to be
            // measured against.
            command->SetParticipantId(sender);
            // Recorded before the command is processed, because the slot check in this same round
            // must already count this sender.
            senders.insert(sender);
            session->ProcessPartnerCommand(command);
            session->ProcessSocketCommand(command);
            // An upper bound only: after commands from 0, 2 and 0 there may be two slots or fewer,
            // but not three.
            Check(params->MultiMediaChannels->GetSlotCount() <= senders.size());
        }
        // Work queued for the main thread has to run before the final checks, so that they see its
        // effects, and while the session still exists.
        loop->RunPending();
        for (const auto& sender : senders) {
            const auto entry = params->MultiMediaChannels->FindVideoChannelSlot(sender);
            // A sender without a slot, or with a slot that has no channel, is fine; the rule binds
            // only those for whom a decoder was made.
            if (entry && entry->GetChannel())
                Check(session->IsMediaSourceKnown(sender));
        }
    }
    // The session variable is gone by now, so the socket is looked up by its ID. Left open, it
    // could be handed to the next input, which asks for the same ID.
    if (const auto socket = rdshared::CPseudoSocket::Find(kSession))
        socket->Close(true);
    // Loop and link belong to this input and are uninstalled, while the static settings stay in
    // place for the next one.
    rdgui::CMainThreadCall::SetLoop(nullptr);
    rdshared::InterProcessSharedInstance.Reset();
    return 0;
}
