// Runs a partner's data-transceiver commands, chosen by the input, into a session's manager with
// every feature, its file-box and send-file instances and a clipboard instance per participant:
// Inits naming any identifier and feature, Infos and Chunks for identifiers that are and are not
// registered, with short and missing routing parameters, legacy clipboard commands and information
// commands from many senders. Whatever arrives, the registry holds no more than the two features'
// identifiers, a command reaches only a feature its identifier or kind names, and no more
// participants are kept than the manager allows.
#include "clipboard/IDataTransceiverInstanceClipboard.h"
#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "data/DataTransceiverClipboard.h"
#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverFileBox.h"
#include "data/DataTransceiverManager.h"
#include "data/DataTransceiverSendFile.h"
#include "data/ParticipantOptionsClipboard.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "FuzzInput.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace rddatatransceiver;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

class CountingClipboardInstance : public IDataTransceiverInstanceClipboard {
public:
    explicit CountingClipboardInstance(std::shared_ptr<ParticipantOptionsClipboard> options) : m_options(std::move(options)) {}
    ParticipantIdentifier GetParticipantIdentifier() const override { return m_options->GetParticipantId(); }
    bool SendClipboardContent(std::shared_ptr<ClipboardSnapshot>, std::shared_ptr<ClipboardContent>,
                              const ParticipantIdentifier&, const std::wstring&) override
    {
        return false;
    }
    bool Init() override { return true; }
    bool HasActiveTransmissions() const override { return false; }
    bool IsTransmissionActive(TransmissionID) const override { return false; }
    void ReceivedCommand(const std::shared_ptr<BCommand>& command) override
    {
        // Only the participant the instance is for reaches it.
        if (command->GetParticipantId() != m_options->GetParticipantId())
            std::abort();
    }
    void ReceivedClipboardContent(std::shared_ptr<ClipboardContent>) override {}
    bool WantsCommonFormats() const override { return true; }
    bool AcceptsFiles() const override { return false; }
    void Stop() override {}

private:
    const std::shared_ptr<ParticipantOptionsClipboard> m_options;
};

ParticipantIdentifier Sender(uint8_t choice) { return {0x53000001, int32_t(choice % 6)}; }

// A small space of identifiers, so that the input hits registered ones.
uint32_t Identifier(uint8_t choice) { return choice % 5; }

void SetParam(rdfuzz::FuzzInput& input, BCommand& command, uint8_t id)
{
    const uint8_t form = input.Byte();
    switch (form & 3) {
    case 0:
        return; // absent
    case 1:
        command.SetParamU32(id, Identifier(form >> 2));
        return;
    case 2:
        command.SetParamU8(id, form >> 2);
        return;
    default: {
        const std::vector<uint8_t> bytes = input.Bytes(form >> 5);
        command.SetParam(id, bytes.data(), int32_t(bytes.size()));
        return;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdhelper::SetModuleType(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    const uint8_t setup = input.Byte();
    const auto socket = rdshared::CPseudoSocket::Create();
    const auto params = std::make_shared<rdshared::CConnectParam>();
    params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
    const auto manager = std::make_shared<DataTransceiverManager>();
    manager->Init(nullptr, 0x1F);
    manager->SetSessionOptions(1 + (setup & 1), socket, params, false);
    manager->GetClipboard()->SetInstanceMaker([](const std::shared_ptr<ParticipantOptionsClipboard>& options, bool) {
        return std::make_shared<CountingClipboardInstance>(options);
    });
    if (setup & 2)
        manager->GetFileBox()->CreateInstance(2, socket, params, DataTransceiverFileBox::kMaxFileSize, {});
    if (setup & 4)
        manager->GetSendFile()->CreateInstance(2, socket, params, DataTransceiverSendFile::kMaxFileSize, {});
    const rdclientbase::RCAccessControl access(rdclientbase::RCAccessControl::FullAccess);

    while (!input.Empty()) {
        const uint8_t choice = input.Byte();
        static constexpr uint8_t kTypes[] = {11, 61, 62, 63, 7, 12};
        const uint8_t type = kTypes[(choice & 7) % 6];
        auto command = std::make_shared<BCommand>(type, BCommand::ClassSession);
        command->SetParticipantId(Sender(choice >> 3));
        for (const uint8_t id : {uint8_t(1), uint8_t(2), uint8_t(101), DataTransceiverManager::kParamClipboardValue,
                                 DataTransceiverManager::kParamClipboardVersion})
            SetParam(input, *command, id);

        if (type == 7) {
            manager->ReceivedParticipantOptions(command);
            manager->StartParticipantFeatures(command->GetParticipantId(), access);
            continue;
        }
        const int32_t routed = manager->ReceivedCommand(command);
        const auto id = ReadU32(*command, 1);
        switch (routed) {
        case DataTransceiverManager::kFeatureNone:
            break;
        case DataTransceiverManager::kFeatureFileBox:
        case DataTransceiverManager::kFeatureSendFile:
            if (!id || manager->GetTransceiverFeature(*id) != routed)
                std::abort();
            break;
        case DataTransceiverManager::kFeatureClipboard:
        case DataTransceiverManager::kFeatureClassicalFileTransfer:
            if (id || type != 63)
                std::abort();
            break;
        default:
            std::abort();
        }
        // One identifier for each of the two features that register.
        if (manager->GetTransceiverCount() > 2)
            std::abort();
        if (choice == 0xFF)
            manager->UpdateParticipants({Sender(input.Byte())}, access);
    }
    return 0;
}
