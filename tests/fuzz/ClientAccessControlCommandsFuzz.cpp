// The partner's access-control commands (types 22, 23, 17 and 19) as the controlling session reads
// them, a run of them per input in any connection mode, with fields of any id and length: nothing
// crashes, every record keeps values a rule can read, a command whose field does not read leaves
// the partner's record as it was, and the partner's repeated questions open one box at most.
#include "FuzzInput.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/ModuleType.h"
#include "gui/client/CClient.h"
#include "gui/client/ClientRemoteState.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/RCAccessControl.h"
#include "ui/kit/IDialogViews.h"
#include "../support/QuietLogging.h"
#include "../support/RecordingMessageBox.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

using rdclientbase::RCAccessControl;
using rdgui::CClient;
using rdhelper::BCommand;

namespace {

constexpr uint32_t kSession = 7601;
constexpr uint32_t kModes[] = {1, 5, 6, 9, 10};
constexpr uint8_t kTypes[] = {CClient::kTypeAccessConfirmation, CClient::kTypeAccessControlSettings,
                              CClient::kTypeDisableServerInput, CClient::kTypeRemoteControlState};
// The parameters the four commands carry, and the participant.
constexpr uint8_t kIds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, BCommand::ParamParticipant};
constexpr int kMaxCommands = 8;
// The partner its Info names; the commands come stamped with it unless the input sets parameter 248.
const rdhelper::ParticipantIdentifier kPartner{kSession, 6160};
constexpr int kMaxParams = 14;

// Dialog views that count the boxes of the partner's questions.
class QuestionCountingViews : public rdgui::IDialogViews {
public:
    class Box : public rdtest::RecordingMessageBox {
    public:
        explicit Box(QuestionCountingViews& views) : RecordingMessageBox(0, 0), m_views(views) {}
        void SetMessage(const rdshared::TextKey& key) override { m_message = key.name; }
        void Show(ResultCallback) override
        {
            Show();
        }
        void Show() override
        {
            RecordingMessageBox::Show();
            if (m_message == L"IDS_ACCESS_CONFIRMDIRCHANGE" || m_message == L"IDS_CONFIRM_PRESENTER_HANDOVER")
                ++m_views.questions[m_message];
        }

    private:
        QuestionCountingViews& m_views;
        std::wstring m_message;
    };
    std::shared_ptr<rdshared::IMessageBox> CreateMessageBox() override { return std::make_shared<Box>(*this); }
    std::optional<std::wstring> RunSavePanel(const std::wstring&, const std::wstring&,
                                             const std::vector<std::wstring>&) override
    {
        return std::nullopt;
    }
    std::map<std::wstring, int> questions;
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool Readable(const RCAccessControl& record)
{
    for (int what = RCAccessControl::FileTransfer; what <= RCAccessControl::PrintOnMyPrinter; ++what) {
        if (what == RCAccessControl::AllowPresenterHandover || what == RCAccessControl::ChangeDirectionAskNetworkOnly)
            continue;
        const int32_t value = record.getAccess(RCAccessControl::WhatAccess(what));
        if (value < RCAccessControl::Allowed || value > RCAccessControl::Denied)
            return false;
    }
    return true;
}

std::shared_ptr<BCommand> ReadCommand(rdfuzz::FuzzInput& input, bool& fieldsFit)
{
    auto command = std::make_shared<BCommand>(kTypes[input.Byte() % std::size(kTypes)], BCommand::ClassSession);
    command->SetParticipantId(kPartner);
    const int params = input.Byte() % (kMaxParams + 1);
    for (int i = 0; i < params; ++i) {
        const uint8_t id = kIds[input.Byte() % std::size(kIds)];
        size_t got = 0;
        const uint8_t* bytes = input.Take(input.Byte() % 10, got);
        command->SetParam(id, bytes, int32_t(got));
    }
    fieldsFit = true;
    if (command->GetType() == CClient::kTypeAccessControlSettings)
        for (uint8_t id = 0; id <= 11; ++id)
            fieldsFit = fieldsFit && (!command->HasParam(id) || command->GetParam(id).length == 4);
    return command;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::SetModuleType(1);
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::KeepLogLevelFromFirstInput(rdhelper::LogLevel::Critical);
    rdfuzz::FuzzInput input(data, size);
    const auto views = std::make_shared<QuestionCountingViews>();
    rdgui::IDialogViews::Register(views);
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = kSession;
    params->SetConnectionMode(kModes[input.Byte() % std::size(kModes)]);
    params->OriginMarker = input.Byte() % 3;
    const auto client = CClient::Create(params);
    client->Init();
    client->AttachSocket(rdshared::CPseudoSocket::GetOrCreate(kSession), false);
    // Answers count only from the partner an Info named.
    auto info = std::make_shared<BCommand>(CClient::kTypeInfo, BCommand::ClassSession);
    info->SetParticipantId(kPartner);
    info->SetParamBool(rdgui::ClientRemoteState::kParamAccessControl, true);
    info->SetParamBool(rdgui::ClientRemoteState::kParamAccessControl2, input.Byte() % 2 == 0);
    client->Received_Info(info);
    for (int i = 0; i < kMaxCommands && input.Has(1); ++i) {
        bool fieldsFit = true;
        const auto command = ReadCommand(input, fieldsFit);
        const RCAccessControl before = client->GetPartnerAccessControl();
        client->Received_RDCommand(command);
        Check(fieldsFit || client->GetPartnerAccessControl() == before);
        Check(Readable(client->GetPartnerAccessControl()));
        Check(Readable(client->GetAccessControl()));
        Check(Readable(client->GetOwnAccessControl()));
    }
    // No box was answered, so each kind of the partner's questions is open once at most.
    for (const auto& [question, count] : views->questions)
        Check(count <= 1);
    client->Stop(false);
    if (const auto socket = rdshared::CPseudoSocket::Find(kSession))
        socket->Close(true);
    client->CloseAllMessageBoxes();
    rdgui::IDialogViews::Register(nullptr);
    return 0;
}
