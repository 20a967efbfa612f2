// Arbitrary join commands through the receiving side: the first byte picks how the rest arrives
// (a bare join request, the server's packet around any command, or the packet around a message
// that carries any answer), the second the packet's sender (the client the request names as its
// asker, or with bit 3 another one) and whether this user takes requests of contacts only, the third which open question the user answers afterwards and with which
// button. Questions stay open from one input to the next. Nothing may escape or crash; at most
// eight questions are open; a box names only the packet's account, with the contact's picture or
// none, never the request's own; every answer sent reads back with a code of the receiving side
// and goes to the asker the request named, which the packet names as its sender.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CInvitePartnerToSession.h"
#include "gui/buddy/JoinRequestCommands.h"
#include "gui/shell/GuiSingletons.h"
#include "session/CConnectParam.h"
#include "settings/UserSettingsKeys.h"
#include "../support/BuddyListTree.h"
#include "../support/FakeDialogViews.h"
#include "../support/QuietLogging.h"
#include "../support/TestUserSettings.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

namespace joinrequestreadersfuzz {
namespace {

using rdgui::CInvitePartnerToSession;
using rdhelper::BCommand;

constexpr uint32_t kContactAccount = 4200;
constexpr uint32_t kStrangerAccount = 4300;
constexpr const char* kContactPicture = "https://pictures.example.org/contact.png";

struct Target {
    std::shared_ptr<rdtest::FakeDialogViews> views = std::make_shared<rdtest::FakeDialogViews>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdgui::CBListRoot> root = std::make_shared<rdgui::CBListRoot>();
    std::vector<BCommand> sent;

    Target()
    {
        rdgui::IDialogViews::Register(views);
        rdshared::UserSettingsInstance.Set(settings);
        rdgui::ListRootInstance.Set(root);
        root->SetLoggedInAccount(4100, 0, 0, L"me");
        rdtest::AddContact(*root, 1, kContactAccount, L"Contact");
        root->FindContact(kContactAccount)->SetPictureURL(kContactPicture);
        CInvitePartnerToSession::Links links;
        links.videoChatRunning = [] { return false; };
        links.inviteToVideoChat = [](uint32_t) {};
        links.connect = [](const std::shared_ptr<rdshared::CConnectParam>&,
                           const std::shared_ptr<rdshared::CGUIStateBeaconCommon>&) { return true; };
        links.send = [this](BCommand& command) { sent.push_back(command); };
        CInvitePartnerToSession::SetLinks(links);
    }
};

Target& GetTarget()
{
    static Target target;
    return target;
}

} // namespace
} // namespace joinrequestreadersfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetState(false);
    (void)joinrequestreadersfuzz::GetTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace f = joinrequestreadersfuzz;
    using rdgui::CInvitePartnerToSession;
    using rdgui::JoinAnswer;
    using rdhelper::BCommand;
    using rdgui::JoinAnswerMessage;
    using rdgui::JoinRequest;
    using rdgui::PartnerPacket;
    if (size < 3 || size > 1 << 16)
        return 0;
    f::Target& target = f::GetTarget();
    BCommand command;
    if (size > 3 && command.TryDeserialize(data + 3, int32_t(size - 3)) <= 0)
        return 0;
    command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassAccount);
    const std::array<uint32_t, 3> accounts{f::kContactAccount, f::kStrangerAccount, 0};
    const uint32_t account = accounts[(data[1] & 3) % accounts.size()];
    uint32_t client = 300000000u + (data[1] >> 4);
    target.settings->SetProperty(rdshared::UserSettingsKeys::Buddy_OnlyPartnersSeeMeAndSendMessages,
                                 (data[1] & 4) != 0, false, rdhelper::ChangedByLogic);

    const std::size_t boxesBefore = target.views->boxes.size();
    target.sent.clear();
    uint8_t missing = 0;
    const std::optional<JoinRequest> request = JoinRequest::Read(command, missing);
    if (request && !(data[1] & 8) && request->askerId != 0)
        client = request->askerId;
    switch (data[0] % 3) {
    case 0:
        command.SetType(JoinRequest::kType);
        CInvitePartnerToSession::ReceivedPelloquinParticipantRequest(command);
        break;
    case 1:
        CInvitePartnerToSession::ReceivedPartnerPacket(PartnerPacket::Wrap(client, account, command));
        break;
    default: {
        BCommand message(JoinAnswerMessage::kType, BCommand::ClassAccount);
        message.SetParamU32(JoinAnswerMessage::kParamSubType, JoinAnswerMessage::kSubTypeJoin);
        message.SetParamBuffer(JoinAnswerMessage::kParamAnswer, command.Serialize());
        CInvitePartnerToSession::ReceivedPartnerPacket(PartnerPacket::Wrap(client, account, message));
        break;
    }
    }
    if (CInvitePartnerToSession::OpenQuestionCount() > CInvitePartnerToSession::kMaxOpenQuestions)
        std::abort();
    for (std::size_t i = boxesBefore; i < target.views->boxes.size(); ++i) {
        const rdtest::ShownBox& box = target.views->boxes[i];
        const uint32_t named = data[0] % 3 == 0 ? 0 : account;
        if (box.accountId.value_or(~0u) != named)
            std::abort();
        const std::string expected = named == f::kContactAccount ? f::kContactPicture : "";
        if (box.imageURL.value_or("x") != expected)
            std::abort();
    }
    // The user answers one of the open questions, or none; every box made is shown at once.
    const uint8_t pick = data[2];
    if (pick != 0 && !target.views->boxes.empty()) {
        const std::size_t index = pick % target.views->boxes.size();
        const auto box = target.views->made.at(index).lock();
        const auto& callbacks = target.views->boxes[index].callbacks;
        if (const auto button = callbacks.find((pick >> 7) & 1);
            box && box->IsShown() && button != callbacks.end() && button->second)
            button->second();
    }
    static const std::set<uint32_t> kCodes{JoinAnswer::kAccepted, JoinAnswer::kDeclined, JoinAnswer::kNotAllowed,
                                           JoinAnswer::kIncompatible, JoinAnswer::kBusy, JoinAnswer::kCounterInvited};
    for (const BCommand& message : target.sent) {
        const std::optional<JoinAnswer> answer = JoinAnswerMessage::Unwrap(message);
        if (!answer || !kCodes.contains(answer->code))
            std::abort();
    }
    // A request in a packet of another client than the asker it names is neither asked about nor
    // answered.
    if (request && data[0] % 3 == 1 && request->askerId != client &&
        (target.views->boxes.size() != boxesBefore || (data[2] == 0 && !target.sent.empty())))
        std::abort();
    // What this input's request was refused with goes to the asker it named.
    if (request && !target.sent.empty() && data[2] == 0 && data[0] % 3 != 2) {
        const BCommand& message = target.sent.front();
        if (message.GetParamU32(JoinAnswerMessage::kParamAskerId).value != request->askerId ||
            JoinAnswerMessage::Unwrap(message)->requestId != request->requestId)
            std::abort();
    }
    // Keep the record of shown boxes from growing without end.
    if (target.views->boxes.size() > 4096) {
        CInvitePartnerToSession::CloseQuestions();
        target.views->boxes.clear();
        target.views->made.clear();
    }
    return 0;
}
