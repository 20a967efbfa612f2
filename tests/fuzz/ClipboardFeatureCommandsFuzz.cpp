// Runs a partner's clipboard traffic, chosen by the input, into a session's clipboard feature
// whose partner uses the private stream: clipboard commands (type 11) with legacy text and with
// announced contents, well formed or not, and clipboard-stream packets (type 63, parameter 101 =
// 3) with requests, acknowledgements, data, appended items and ends for the snapshot this side
// announced, for the partner's announced contents and for neither, from the partner and from a
// stranger; the user's ClipboardSync may go off and on and the partner may leave and come back.
// The clipboard is a fake one. Nothing may crash, the partner's stream never holds more receivers
// than the bound, every transmitter thread ends with the feature, and nothing is written outside
// the target's own temporary folder.
#include "FuzzFolder.h"
#include "FuzzInput.h"
#include "clipboard/ClipboardDataProvider.h"
#include "clipboard/ClipboardDataProviderImpl.h"
#include "clipboard/ClipboardController.h"
#include "clipboard/ClipboardRecords.h"
#include "clipboard/ClipboardSink.h"
#include "clipboard/ClipboardSnapshot.h"
#include "clipboard/ClipboardSnapshotImplLinux.h"
#include "clipboard/ClipboardChangeListener.h"
#include "clipboard/ClipboardChangeListenerImpl.h"
#include "clipboard/DataTransceiverInstanceClipboard.h"
#include "core/BCommand.h"
#include "data/DataTransceiverClipboard.h"
#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverPackets.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/ParticipantOptionsClipboard.h"
#include "data/Transmitter.h"
#include "platform/IPasteboard.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/RCAccessControl.h"
#include "settings/UserSettingsKeys.h"
#include "../support/FakePasteboard.h"
#include "../support/MeetingCommands.h"
#include "../support/QuietLogging.h"
#include "../support/TestUserSettings.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace dt = rddatatransceiver;
using rdfuzz::Require;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

const ParticipantIdentifier kOwn(0x7C0001, 1);
const ParticipantIdentifier kPartner(0x7C0002, 2);
const ParticipantIdentifier kStranger(0x7C0003, 3);
constexpr dt::ClipboardSnapshotID kAnnounced = 7;
constexpr uint32_t kStreamId = 0x33;

// Changes of the local clipboard are not watched here.
class QuietWatch : public dt::ClipboardChangeListenerImpl {
public:
    void StartWatching() override {}
    void StopWatching() override {}
};

// Takes the content a snapshot reports.
class ContentCollector : public dt::IClipboardController {
public:
    void Init() override {}
    void Shutdown() override {}
    void StartSynchronizeClipboard(std::weak_ptr<dt::IDataTransceiverInstanceClipboard>) override {}
    void StopSynchronizeClipboard(const ParticipantIdentifier&) override {}
    void NotifyClipboardChanged() override {}
    void ClipboardDataAvailable(dt::ClipboardSnapshotID, std::shared_ptr<dt::ClipboardContent> reported,
                                const ParticipantIdentifier&) override
    {
        content = std::move(reported);
    }
    void RegisterSnapshotID(dt::ClipboardSnapshotID) override {}
    bool IsKnownSnapshotID(dt::ClipboardSnapshotID) override { return false; }
    void ReceivedLegacyClipboardText(const std::wstring&) override {}

    std::shared_ptr<dt::ClipboardContent> content;
};

// Offers nothing and never finishes, so that only the sink's own rules retire receivers.
class HoldingProvider : public dt::ClipboardDataProviderImpl {
public:
    using ClipboardDataProviderImpl::ClipboardDataProviderImpl;
    void ProvideClipboardData(const std::weak_ptr<dt::ClipboardReceiver>&, const std::shared_ptr<dt::ClipboardContent>&) override {}
    void StopProviding(bool) override {}
    void FinishProviding() override {}
    bool IsProvidingFinished() const override { return false; }
};

// <root>/home holds the user's folders, <root>/tmp is the temporary folder.
struct Setup {
    Setup()
    {
        rdtest::SwitchLoggingOff();
        root = rdfuzz::MakeFuzzFolder("rd-fuzz-clipboard");
        fs::create_directories(root / "home");
        fs::create_directories(root / "tmp");
        const std::string home = (root / "home").string();
        ::setenv("HOME", home.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
            ::setenv(name, (home + "/" + name).c_str(), 1);
        ::setenv("TMPDIR", (root / "tmp").string().c_str(), 1);
        sharedDumps = fs::exists("/tmp/RDClipboard");

        rdshared::UserSettingsInstance.Set(settings);
        rdplatform::IPasteboard::SetGeneral(pasteboard);
        dt::ClipboardSnapshotImplLinux::Register();
        dt::ClipboardDataProvider::SetImplMaker([](dt::ClipboardSnapshotID id) { return std::make_shared<HoldingProvider>(id); });

        params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        // A session on registered streams, where the clipboard has its own stream.
        params->PartnerUsesRegisteredStreams = true;
        params->ParticipantManager = participants;
        participants->SetConnectParams(params);
        participants->SetMyParticipantIdentifier(kOwn);
        participants->MarkFullSynchronisationStarted();
        participants->AddParticipant(*rdtest::meeting::Participant(kOwn, 1, L"Own"));
        participants->AddParticipant(*rdtest::meeting::Participant(kPartner, 1, L"Partner"));
        participants->SynchronizationComplete();
    }

    // Whether every path under the root lies in the temporary folder, or on the way to or inside
    // the folder of the diagnostic dumps.
    bool WrittenOnlyWhereAllowed() const
    {
        const std::string tmp = (root / "tmp").string();
        const std::string dumps = dt::ClipboardSnapshotImplLinux::DumpFolder().string();
        const auto under = [](const std::string& path, const std::string& folder) {
            return !folder.empty() && path.rfind(folder, 0) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
        };
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const std::string path = it->path().string();
            if (under(path, tmp) || under(path, dumps) || under(dumps, path))
                continue;
            if (path == (root / "home").string())
                continue;
            return false;
        }
        return sharedDumps || !fs::exists("/tmp/RDClipboard");
    }

    fs::path root;
    bool sharedDumps = false;
    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    const std::shared_ptr<rdtest::FakePasteboard> pasteboard = std::make_shared<rdtest::FakePasteboard>();
    const std::shared_ptr<rdshared::CConnectParam> params = std::make_shared<rdshared::CConnectParam>();
    const std::shared_ptr<rdshared::CParticipantManager> participants = std::make_shared<rdshared::CParticipantManager>();
};

Setup& TheSetup()
{
    static Setup* setup = new Setup();
    return *setup;
}

std::wstring Text(rdfuzz::FuzzInput& input, size_t most)
{
    std::wstring text;
    const size_t length = input.Byte() % (most + 1);
    for (size_t i = 0; i < length && !input.Empty(); ++i)
        text.push_back(wchar_t(0x20 + input.Byte() % 0x60));
    return text;
}

// A content as a partner announces it: a snapshot ID from a small set (this side's own among
// them), rows named after common and local formats with any sizes and inline data.
rdhelper::ByteArrayTuple Content(rdfuzz::FuzzInput& input)
{
    static const std::wstring kNames[] = {L"text/plain;charset=utf-8", L"text/html", L"image/png",
                                          dt::kClipboardFormatFileContents, dt::kClipboardInformationRowName, L""};
    const dt::ClipboardSnapshotID id = kAnnounced + input.Byte() % 4;
    dt::ClipboardContentRows rows;
    const uint8_t count = input.Byte() % 6;
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t form = input.Byte();
        const std::wstring name = kNames[form % 6];
        uint64_t size = 0;
        for (int b = 0; b < (form >> 5) + 1; ++b)
            size = size << 8 | input.Byte();
        rdhelper::ByteArrayTuple data;
        if (form & 0x10) {
            const std::vector<uint8_t> bytes = input.Bytes(input.Byte() % 32);
            data = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
            std::copy(bytes.begin(), bytes.end(), data.data.get());
        }
        rows.push_back(std::make_shared<dt::ClipboardContentRow>(name, L"", size, std::move(data),
                                                                 dt::ClipboardContentRow::kSnapshotRowFlags));
    }
    return dt::ClipboardContent(id, std::move(rows)).ToBuffer();
}

void SetBytes(BCommand& command, uint8_t id, const std::vector<uint8_t>& bytes)
{
    command.SetParam(id, bytes.data(), int32_t(bytes.size()));
}

std::shared_ptr<BCommand> ClipboardCommand(rdfuzz::FuzzInput& input, const ParticipantIdentifier& sender)
{
    auto command = std::make_shared<BCommand>(11, BCommand::ClassSession);
    command->SetParticipantId(sender);
    const uint8_t form = input.Byte();
    if (form & 1)
        command->SetParamString(0, Text(input, 40));
    if (form & 2)
        command->SetParamBuffer(1, Content(input));
    else if (form & 4)
        SetBytes(*command, 1, input.Bytes(input.Byte()));
    return command;
}

std::shared_ptr<BCommand> StreamPacket(rdfuzz::FuzzInput& input, const ParticipantIdentifier& sender)
{
    auto command = std::make_shared<BCommand>(rdhelper::RDCmdDataTransceiverChunks::kType, BCommand::ClassSession);
    command->SetParticipantId(sender);
    command->SetParamU8(dt::chunkparam::OptionsKind, dt::DataTransceiverBaseParticipantOptions::KindClipboard);
    command->SetParamU32(dt::chunkparam::Pid, kStreamId);
    const uint8_t form = input.Byte();
    switch (form & 3) {
    case 0:
        break; // no transmission
    case 1:
        command->SetParamU8(dt::chunkparam::TransmissionId, input.Byte());
        break;
    default:
        command->SetParamU32(dt::chunkparam::TransmissionId, kAnnounced + input.Byte() % 4);
        break;
    }
    if (form & 0x04)
        command->SetParamU32(dt::chunkparam::Index, input.Byte() % 4 == 0 ? 0xFFFFFFFF : input.Byte() % 8);
    if (form & 0x08)
        command->SetParamU32(dt::chunkparam::Format, input.Byte() % 8);
    if (form & 0x10)
        command->SetParamU8(dt::chunkparam::AckMarker, 1);
    if (form & 0x20)
        SetBytes(*command, dt::chunkparam::Data, input.Bytes(input.Byte() * 16));
    if (form & 0x40)
        command->SetParamU8(input.Byte() & 1 ? dt::chunkparam::FinRequest : dt::chunkparam::FinSession, input.Byte() % 4);
    if (form & 0x80)
        SetBytes(*command, dt::chunkparam::AppendedItems, input.Bytes(input.Byte()));
    return command;
}

// The partner's transport as the feature made it, with its stream registered.
std::shared_ptr<dt::DataTransceiverInstanceClipboard> StartPartner(dt::DataTransceiverClipboard& feature,
                                                                   const std::shared_ptr<dt::ParticipantOptionsClipboard>& options)
{
    feature.AddParticipant(options, rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess));
    auto instance = std::dynamic_pointer_cast<dt::DataTransceiverInstanceClipboard>(feature.GetInstance(kPartner));
    Require(instance != nullptr);
    BCommand reply(1, BCommand::ClassMeeting);
    reply.SetParamU32(3, kStreamId);
    instance->OnStreamRegistered(reply, rdclientbase::CallbackAnswered);
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TheSetup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup& setup = TheSetup();
    rdfuzz::FuzzInput input(data, size);
    const uint8_t choices = input.Byte();
    setup.settings->SetValue(rdshared::UserSettingsKeys::ClipboardSync, true, true, rdhelper::ChangedByUser);
    setup.pasteboard->CopyText("copied here");

    const auto session = std::make_shared<dt::DataTransceiverSessionOptions>(1 + (choices & 1));
    session->SetSocket(rdshared::CPseudoSocket::Create());
    session->SetConnectionParameters(setup.params);
    session->SetDumpClipboardFormats((choices & 2) ? 1 : 0);
    const auto options = std::make_shared<dt::ParticipantOptionsClipboard>(session);
    options->SetParticipantId(kPartner);
    options->SetClipboardVersion(1);
    options->SetAnnouncedValue(1 + (choices >> 2) % 3);

    // One controller an input: its thread reads the clipboard after every change, and one left
    // running would read on into the next input and through the program's end.
    const auto controller = std::make_shared<dt::ClipboardController>(
        [] { return std::make_shared<dt::ClipboardChangeListener>(std::make_shared<QuietWatch>()); });
    controller->Init();
    {
        auto feature = std::make_shared<dt::DataTransceiverClipboard>(controller);
        auto instance = StartPartner(*feature, options);
        // This side's clipboard, announced to the partner under a known snapshot ID.
        ContentCollector collector;
        const auto snapshot = std::make_shared<dt::ClipboardSnapshot>(kAnnounced, std::make_shared<dt::ClipboardSnapshotImplLinux>());
        const auto collectorLink = std::shared_ptr<dt::IClipboardController>(&collector, [](dt::IClipboardController*) {});
        snapshot->SnapshotCreate(collectorLink, 256, true, true, {});
        if (collector.content)
            instance->SendClipboardContent(snapshot, collector.content, {}, L"");

        while (!input.Empty()) {
            const uint8_t kind = input.Byte();
            const ParticipantIdentifier sender = (kind & 0x80) ? kStranger : kPartner;
            switch (kind & 7) {
            case 0:
            case 1:
            case 2:
                feature->ReceivedClipboard(ClipboardCommand(input, sender));
                break;
            case 3:
            case 4:
            case 5:
                feature->ReceivedCommand(StreamPacket(input, sender));
                break;
            case 6:
                setup.settings->SetValue(rdshared::UserSettingsKeys::ClipboardSync, (kind & 8) != 0, true,
                                         rdhelper::ChangedByUser);
                break;
            default:
                // The partner leaves and comes back with a fresh stream.
                feature->RemoveParticipant(kPartner);
                setup.settings->SetValue(rdshared::UserSettingsKeys::ClipboardSync, true, true, rdhelper::ChangedByUser);
                instance = StartPartner(*feature, options);
                break;
            }
            if (const auto sink = instance->GetClipboardSink())
                Require(sink->ReceiverCount() <= dt::ClipboardSink::kMostReceivers);
        }
        instance.reset();
        feature.reset();
    }
    controller->Shutdown();
    for (int waited = 0; dt::Transmitter::LiveThreads() != 0; ++waited) {
        Require(waited < 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Require(setup.WrittenOnlyWhereAllowed());
    return 0;
}
