/*
 * Drives the clipboard feature of one session side with a recording controller and recording
 * transports in place of the real ones. Adding a participant makes the feature choose a transport
 * from the user's settings, the session's parameters, the partner's version and its access rights;
 * the instance maker tells the test which kind was chosen. Incoming commands then go through the
 * feature, and the tests read from the recorders what reached the controller or a transport. The
 * last test goes without the recording maker and looks at the real transports.
 */
#include "data/DataTransceiverClipboard.h"

#include "clipboard/ClipboardRecords.h"
#include "clipboard/DataTransceiverInstanceClipboard.h"
#include "clipboard/DataTransceiverInstanceLegacyClipboard.h"
#include "clipboard/IClipboardController.h"
#include "clipboard/IDataTransceiverInstanceClipboard.h"
#include "core/BCommand.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/ParticipantOptionsClipboard.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/RCAccessControl.h"
#include "settings/UserSettingsKeys.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MeetingCommands.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace clipboardtest {
namespace {

namespace dt = rddatatransceiver;
using rdclientbase::RCAccessControl;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

// The feature tells participants apart by these identifiers. The partner is in the fixture's
// participant list, the stranger is not, though a test may still add it to the feature.
const ParticipantIdentifier kOwn(0x51000001, 1);
const ParticipantIdentifier kPartner(0x51000002, 2);
const ParticipantIdentifier kStranger(0x51000003, 3);

// The process's controller as the feature sees it: what it was told, and the snapshot IDs the
// test calls its own.
class RecordingController : public dt::IClipboardController {
public:
    void Init() override {}
    void Shutdown() override {}
    // Only a recipient that is still alive leaves an entry, so an entry also shows that the
    // feature held its transport when it called.
    void StartSynchronizeClipboard(std::weak_ptr<dt::IDataTransceiverInstanceClipboard> recipient) override
    {
        if (const auto live = recipient.lock())
            started.push_back(live->GetParticipantIdentifier());
    }
    void StopSynchronizeClipboard(const ParticipantIdentifier& participant) override { stopped.push_back(participant); }
    void NotifyClipboardChanged() override {}
    void ClipboardDataAvailable(dt::ClipboardSnapshotID, std::shared_ptr<dt::ClipboardContent>,
                                const ParticipantIdentifier&) override
    {
    }
    // Stands in for the IDs of snapshots taken on this side: a test registers one here, and the
    // feature must then refuse content that carries it.
    void RegisterSnapshotID(dt::ClipboardSnapshotID id) override { own.insert(id); }
    bool IsKnownSnapshotID(dt::ClipboardSnapshotID id) override { return own.count(id) != 0; }
    void ReceivedLegacyClipboardText(const std::wstring& text) override { texts.push_back(text); }

    std::vector<ParticipantIdentifier> started;
    std::vector<ParticipantIdentifier> stopped;
    std::vector<std::wstring> texts;
    std::set<dt::ClipboardSnapshotID> own;
};

// A transport that records what reaches it.
class RecordingInstance : public dt::IDataTransceiverInstanceClipboard {
public:
    // `extended` is what the feature passed to the maker: true for the stream transport, false for
    // the legacy one. Nothing else sets the two apart here.
    RecordingInstance(ParticipantIdentifier participant, bool extended) : participant(participant), extended(extended) {}

    ParticipantIdentifier GetParticipantIdentifier() const override { return participant; }
    bool SendClipboardContent(std::shared_ptr<dt::ClipboardSnapshot>, std::shared_ptr<dt::ClipboardContent>,
                              const ParticipantIdentifier&, const std::wstring&) override
    {
        return true;
    }
    // Counted rather than flagged, so that a second Init on the same transport would show.
    bool Init() override
    {
        ++inits;
        return true;
    }
    bool HasActiveTransmissions() const override { return false; }
    bool IsTransmissionActive(dt::TransmissionID) const override { return false; }
    void ReceivedCommand(const std::shared_ptr<BCommand>& command) override { commands.push_back(command); }
    void ReceivedClipboardContent(std::shared_ptr<dt::ClipboardContent> content) override
    {
        contents.push_back(std::move(content));
    }
    bool WantsCommonFormats() const override { return true; }
    bool AcceptsFiles() const override { return false; }
    // Counted because the feature's teardown is expected to stop a transport more than once.
    void Stop() override { ++stops; }

    const ParticipantIdentifier participant;
    const bool extended;
    int inits = 0;
    int stops = 0;
    std::vector<std::shared_ptr<BCommand>> commands;
    std::vector<std::shared_ptr<dt::ClipboardContent>> contents;
};

// Starts from custom access and sets the remote-control right alone, so that right is the only one
// that differs between callers.
RCAccessControl RemoteControl(RCAccessControl::AccessValue value)
{
    RCAccessControl access(RCAccessControl::Custom);
    access.setRemoteControl(value);
    return access;
}

// A partner's clipboard command: legacy text and an announced content, each when given.
std::shared_ptr<BCommand> ClipboardCommand(const ParticipantIdentifier& sender, std::optional<std::wstring> text,
                                           std::optional<dt::ClipboardSnapshotID> snapshot)
{
    // Type 11 is the clipboard command. Parameter 0 carries the legacy text and parameter 1 the
    // serialized content; an argument that isn't given leaves its parameter out altogether, which
    // differs from sending an empty one.
    auto command = std::make_shared<BCommand>(11, BCommand::ClassSession);
    command->SetParticipantId(sender);
    if (text)
        command->SetParamString(0, *text);
    if (snapshot) {
        dt::ClipboardContent content(*snapshot, {std::make_shared<dt::ClipboardContentRow>(
                                                    L"text/plain;charset=utf-8", L"", 5, rdhelper::ByteArrayTuple(),
                                                    dt::ClipboardContentRow::kSnapshotRowFlags)});
        command->SetParamBuffer(1, content.ToBuffer());
    }
    return command;
}

// One side of a session: the user's settings, the session's parameters with its participants, the
// partner's clipboard options, and a feature whose transports record.
class DataTransceiverClipboardTest : public ::testing::Test {
protected:
    // Sets up a session that qualifies for the stream transport: remote control, registered
    // streams, two participants and a partner of version 1. A test that wants another outcome
    // changes what it needs from there.
    DataTransceiverClipboardTest()
    {
        // The settings instance is shared by the whole process, so it is replaced before a test
        // runs and has to be reset afterwards.
        rdshared::UserSettingsInstance.Set(settings);
        params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        params->PartnerUsesRegisteredStreams = true;
        params->ParticipantManager = participants;
        participants->SetConnectParams(params);
        participants->SetMyParticipantIdentifier(kOwn);
        SetParticipants(2);
        session->SetConnectionParameters(params);
        options->SetParticipantId(kPartner);
        options->SetClipboardVersion(1);
        // The test keeps a shared pointer to each transport next to the one the feature gets, so
        // the records can still be read after the feature has dropped it or is gone.
        feature->SetInstanceMaker([this](const std::shared_ptr<dt::ParticipantOptionsClipboard>& made, bool extended) {
            auto instance = std::make_shared<RecordingInstance>(made->GetParticipantId(), extended);
            instances.push_back(instance);
            return instance;
        });
    }
    ~DataTransceiverClipboardTest() override
    {
        // The feature goes first, while the settings it was running with are still installed; as a
        // plain member it would be destroyed only after the reset below.
        feature.reset();
        rdshared::UserSettingsInstance.Reset();
    }

    // The session's participant list: this side, the partner and further ones up to `count`.
    void SetParticipants(int count)
    {
        // The additions stand between the start and the completion of a full synchronisation, as
        // when the whole list arrives at once.
        participants->MarkFullSynchronisationStarted();
        for (int i = 0; i < count; ++i) {
            // With a count of 3 the list is this side, the partner, and one more with the
            // identifier (0x51000010, 2).
            const ParticipantIdentifier id = i == 0 ? kOwn : i == 1 ? kPartner : ParticipantIdentifier(0x51000010, i);
            participants->AddParticipant(*rdtest::meeting::Participant(id, 1, L"Someone"));
        }
        participants->SynchronizationComplete();
    }
    void Set(const wchar_t* key, bool value) { settings->SetValue(key, value, true, rdhelper::ChangedByUser); }
    // The version is left unset, which makes a participant with these options a legacy one until a
    // test sets a positive version.
    std::shared_ptr<dt::ParticipantOptionsClipboard> OptionsOf(const ParticipantIdentifier& participant)
    {
        auto made = std::make_shared<dt::ParticipantOptionsClipboard>(session);
        made->SetParticipantId(participant);
        return made;
    }

    // The order of the members matters: `options` is built from `session` and `feature` from
    // `controller`, so each source has to be declared before its user.
    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    const std::shared_ptr<rdshared::CConnectParam> params = std::make_shared<rdshared::CConnectParam>();
    const std::shared_ptr<rdshared::CParticipantManager> participants = std::make_shared<rdshared::CParticipantManager>();
    const std::shared_ptr<dt::DataTransceiverSessionOptions> session = std::make_shared<dt::DataTransceiverSessionOptions>(2);
    const std::shared_ptr<dt::ParticipantOptionsClipboard> options = std::make_shared<dt::ParticipantOptionsClipboard>(session);
    const std::shared_ptr<RecordingController> controller = std::make_shared<RecordingController>();
    // Held by pointer so that a test can destroy the feature midway and look at what its
    // destructor did, or put another in its place.
    std::unique_ptr<dt::DataTransceiverClipboard> feature = std::make_unique<dt::DataTransceiverClipboard>(controller);
    std::vector<std::shared_ptr<RecordingInstance>> instances;
};

TEST_F(DataTransceiverClipboardTest, ThePartnersOptionsAndTheSessionChooseTheTransport)
{
    enum class Transport { None, Legacy, Stream };
    // The defaults describe a session that gets the stream transport. Each row changes one
    // condition and the expected result, so a failing row points at the condition that was
    // misjudged.
    struct Case {
        const char* name;
        bool sync = true;
        bool extended = true;
        uint32_t mode = rdshared::CConnectParam::ModeRemoteControl;
        RCAccessControl::AccessValue remoteControl = RCAccessControl::Allowed;
        int32_t partnerVersion = 1;
        int participantCount = 2;
        bool registeredStreams = true;
        bool paramsGone = false;
        Transport expected = Transport::Stream;
    };
    // Legacy is the fallback where the clipboard is allowed but the snapshot protocol can't be
    // used; None means no clipboard at all. The mode 0xFFFFFFFF is -1 when read as a signed 32-bit
    // number, and must not pass for an ordinary mode.
    const Case cases[] = {
        {.name = "a current partner in a remote-control session of two"},
        {.name = "a partner of version 7", .partnerVersion = 7},
        {.name = "a meeting", .mode = rdshared::CConnectParam::ModeMeeting, .expected = Transport::Legacy},
        {.name = "remote support", .mode = rdshared::CConnectParam::ModeRemoteSupport, .expected = Transport::Legacy},
        {.name = "a partner of version 0", .partnerVersion = 0, .expected = Transport::Legacy},
        {.name = "a partner that announced no version", .partnerVersion = -1, .expected = Transport::Legacy},
        {.name = "three participants", .participantCount = 3, .expected = Transport::Legacy},
        {.name = "a session without registered streams", .registeredStreams = false, .expected = Transport::Legacy},
        {.name = "the extended clipboard switched off", .extended = false, .expected = Transport::Legacy},
        {.name = "the clipboard switched off", .sync = false, .expected = Transport::None},
        {.name = "a file-transfer session", .mode = rdshared::CConnectParam::ModeFileTransfer, .expected = Transport::None},
        {.name = "a mode that reads as negative", .mode = 0xFFFFFFFF, .expected = Transport::None},
        {.name = "control after confirmation", .remoteControl = RCAccessControl::AfterConfirmation, .expected = Transport::None},
        {.name = "control denied", .remoteControl = RCAccessControl::Denied, .expected = Transport::None},
        {.name = "the session's parameters gone", .paramsGone = true, .expected = Transport::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Hides the fixture's member of the same name: each row has its own parameters,
        // participants and session, while the feature, the controller and the settings are shared
        // by all rows.
        const auto params = std::make_shared<rdshared::CConnectParam>();
        const auto manager = std::make_shared<rdshared::CParticipantManager>();
        params->SetConnectionMode(c.mode);
        params->PartnerUsesRegisteredStreams = c.registeredStreams;
        params->ParticipantManager = manager;
        manager->SetConnectParams(params);
        manager->MarkFullSynchronisationStarted();
        // The partner's identifier is not among these, so the expected transport follows from the
        // number of participants and not from finding the partner in the list.
        for (int i = 0; i < c.participantCount; ++i)
            manager->AddParticipant(*rdtest::meeting::Participant(ParticipantIdentifier(0x52000000, i + 1), 1, L"Someone"));
        manager->SynchronizationComplete();
        const auto caseSession = std::make_shared<dt::DataTransceiverSessionOptions>(1);
        // Lost parameters are played by never handing them to the session.
        if (!c.paramsGone)
            caseSession->SetConnectionParameters(params);
        const auto partner = std::make_shared<dt::ParticipantOptionsClipboard>(caseSession);
        partner->SetParticipantId(kPartner);
        partner->SetClipboardVersion(c.partnerVersion);
        // Both switches are written for every row, so a row that turned one off doesn't affect the
        // next.
        Set(rdshared::UserSettingsKeys::ClipboardSync, c.sync);
        Set(rdshared::UserSettingsKeys::ClipboardSyncExtended, c.extended);
        // The records live in the fixture and would otherwise carry over from the row before, and
        // `instances[0]` would be an old transport.
        instances.clear();
        controller->started.clear();

        feature->AddParticipant(partner, RemoteControl(c.remoteControl));
        Transport made = Transport::None;
        // No instance means the maker was never called, which is how a refused participant shows.
        if (!instances.empty())
            made = instances[0]->extended ? Transport::Stream : Transport::Legacy;
        EXPECT_EQ(made, c.expected);
        // A transport that was made must also be reported to the controller, and a refused
        // participant must not be.
        EXPECT_EQ(controller->started.size(), instances.size());
        // A participant keeps the transport it has, so without the removal the next row would get
        // no new one for the same partner.
        feature->RemoveParticipant(kPartner);
    }
}

TEST_F(DataTransceiverClipboardTest, AParticipantKeepsItsFirstTransport)
{
    feature->AddParticipant(options, RemoteControl(RCAccessControl::Allowed));
    // Version 0 would lead to the legacy transport if the second call chose again; one instance
    // that is still extended shows that it didn't.
    options->SetClipboardVersion(0);
    feature->AddParticipant(options, RemoteControl(RCAccessControl::Allowed));
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_TRUE(instances[0]->extended);
    EXPECT_EQ(instances[0]->inits, 1);
    // A single entry: the repeated call doesn't start the synchronisation again either.
    EXPECT_EQ(controller->started, std::vector<ParticipantIdentifier>{kPartner});

    feature->AddParticipant(OptionsOf(kStranger), RemoteControl(RCAccessControl::Allowed));
    // Destroying the feature has to stop both participants; the transports live on in `instances`,
    // so their counts can be read.
    feature.reset();
    EXPECT_EQ(instances[0]->stops, 2) << "stopped, then stopped as it is removed";
    EXPECT_EQ(controller->stopped, (std::vector<ParticipantIdentifier>{kPartner, kStranger}));
}

TEST_F(DataTransceiverClipboardTest, APartnersClipboardReachesOnlyItsOwnTransportAndNeverComesBack)
{
    feature->AddParticipant(options, RemoteControl(RCAccessControl::Allowed));
    ASSERT_EQ(instances.size(), 1u);
    // From here on snapshot 99 counts as taken on this side.
    controller->RegisterSnapshotID(99);

    EXPECT_TRUE(feature->ReceivedClipboard(ClipboardCommand(kPartner, L"text", 41)));
    // No text goes along, so the false result can come only from the refused content.
    EXPECT_FALSE(feature->ReceivedClipboard(ClipboardCommand(kPartner, std::nullopt, 99))) << "one of our own";
    // Snapshot 42 isn't registered as own, so what makes the feature refuse this command is its
    // sender, who was never added.
    EXPECT_FALSE(feature->ReceivedClipboard(ClipboardCommand(kStranger, L"overwrite", 42)));
    ASSERT_EQ(instances[0]->contents.size(), 1u);
    EXPECT_EQ(instances[0]->contents[0]->GetSnapshotId(), 41u);
    // The helper puts the sender on the command and not on the content, so the feature has to fill
    // in the participant from the command.
    EXPECT_EQ(instances[0]->contents[0]->GetParticipant(), kPartner);
    EXPECT_EQ(controller->texts, std::vector<std::wstring>{L"text"}) << "a stranger's text is not taken";

    // The same object is sent twice with a different sender. The recorder keeps the pointer and
    // not a copy, so the stored command ends up naming the stranger; that is why only the number
    // of commands is compared.
    auto chunks = std::make_shared<BCommand>(63, BCommand::ClassSession);
    chunks->SetParticipantId(kPartner);
    EXPECT_TRUE(feature->ReceivedCommand(chunks));
    chunks->SetParticipantId(kStranger);
    EXPECT_FALSE(feature->ReceivedCommand(chunks));
    EXPECT_EQ(instances[0]->commands.size(), 1u);
}

TEST_F(DataTransceiverClipboardTest, AnUnreadableContentIsDroppedAfterItsTextIsTaken)
{
    // Capturing starts before the command arrives, so the message about the content is among the
    // lines.
    const rdtest::LogCapture log;
    feature->AddParticipant(options, RemoteControl(RCAccessControl::Allowed));
    auto command = ClipboardCommand(kPartner, L"text", std::nullopt);
    const uint8_t shortContent[] = {1, 2, 3};
    // Three bytes are too short to be read as a content, while the text in parameter 0 stays
    // valid.
    command->SetParam(1, shortContent, sizeof shortContent);
    // Still true, for the text was taken although the content was dropped.
    EXPECT_TRUE(feature->ReceivedClipboard(command));
    EXPECT_EQ(controller->texts, std::vector<std::wstring>{L"text"});
    EXPECT_TRUE(instances[0]->contents.empty());
    // Exactly one line: the failure is reported once and doesn't escape as an exception.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received invalid clipboard content exception: "), 1);
}

TEST_F(DataTransceiverClipboardTest, ClipboardSyncSwitchedOffIgnoresEverything)
{
    feature->AddParticipant(options, RemoteControl(RCAccessControl::Allowed));
    ASSERT_EQ(instances.size(), 1u);
    // Switched off only after the transport exists, so the refusal below shows that the setting is
    // looked at when a command arrives and not just when a participant is added.
    Set(rdshared::UserSettingsKeys::ClipboardSync, false);

    EXPECT_FALSE(feature->ReceivedClipboard(ClipboardCommand(kPartner, L"text", 41)));
    EXPECT_TRUE(controller->texts.empty());
    EXPECT_TRUE(instances[0]->contents.empty());
    // A partner that comes now gets no transport, so nothing local is offered to it.
    feature->AddParticipant(OptionsOf(kStranger), RemoteControl(RCAccessControl::Allowed));
    // Still the partner's transport alone, and the controller has heard of no second recipient.
    EXPECT_EQ(instances.size(), 1u);
    EXPECT_EQ(controller->started, std::vector<ParticipantIdentifier>{kPartner});
}

TEST_F(DataTransceiverClipboardTest, TheRealTransportsFollowThePartnersOptions)
{
    feature->SetInstanceMaker({});
    // A new feature that was never given a maker, so it builds its transports itself; the
    // fixture's one is destroyed here before it has any participant.
    feature = std::make_unique<dt::DataTransceiverClipboard>(controller);
    feature->AddParticipant(options, RemoteControl(RCAccessControl::Allowed));
    const auto stranger = OptionsOf(kStranger);
    // One feature holds both kinds at once: the partner's version 1 leads to the stream transport,
    // the stranger's 0 to the legacy one.
    stranger->SetClipboardVersion(0);
    feature->AddParticipant(stranger, RemoteControl(RCAccessControl::Allowed));
    const auto stream = std::dynamic_pointer_cast<dt::DataTransceiverInstanceClipboard>(feature->GetInstance(kPartner));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(std::dynamic_pointer_cast<dt::DataTransceiverInstanceLegacyClipboard>(feature->GetInstance(kStranger)));

    // Files may be offered to the partner only with its file-transfer right.
    EXPECT_FALSE(stream->AcceptsFiles());
    // The transport reads the options object it was made with, so a changed right takes effect at
    // once, without adding the participant again.
    options->SetAccessAllowed(true);
    EXPECT_TRUE(stream->AcceptsFiles());
    EXPECT_TRUE(stream->WantsCommonFormats());
    // Enabling governs the common formats and access governs files; the two are switched
    // separately.
    options->SetEnabled(false);
    EXPECT_FALSE(stream->WantsCommonFormats());
}

} // namespace
} // namespace clipboardtest
