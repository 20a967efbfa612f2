// Partners' chat commands (class 4, type 6) with arbitrary texts, kinds, targets and senders, or any
// bytes read as a command, handed to the chat widget of a meeting or of a remote-control session:
// nothing crashes, and a message is printed only when it has a terminated text of at most 64 KiB,
// a known kind, a target that is a participant and, in a meeting, a sender with the chat right;
// the session's own check agrees with the widget's.
#include "FuzzInput.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/LogRepeatLimiter.h"
#include "core/ModuleType.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "support/IncomingGuiSession.h"
#include "support/MeetingCommands.h"
#include "ui/widgets/IRDWidgetChat.h"

#include <cstdlib>
#include <memory>

namespace chatwidgetcommandfuzz {

using rdgui::IRDWidgetChat;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

constexpr uint32_t kSession = 7531;
constexpr ParticipantIdentifier kOwn{kSession, 7};
// 20 may chat, 21 may not; 99 is nobody's.
constexpr ParticipantIdentifier kKnown[] = {kOwn, {kSession, 20}, {kSession, 21}, {kSession, 99}, {}};
constexpr uint8_t kParams[] = {0, 0, 1, 3, 245, 247, 248};

class Chat : public IRDWidgetChat {
public:
    void RefreshParticipantList() override {}
    bool SelectParticipant(const ParticipantIdentifier&) override { return false; }
    void PrintMessage(const std::wstring& text, const std::wstring&, uint32_t colour) override
    {
        if (text.empty() || WireBytes(text) > kMaxTextBytes || colour != kColourReceived)
            std::abort();
        ++printed;
    }
    int printed = 0;
};

struct Setup {
    std::shared_ptr<rdtest::IncomingGuiSession> session;
    std::shared_ptr<Chat> chat;
};

Setup Make(uint32_t mode)
{
    auto param = std::make_shared<rdshared::CConnectParam>();
    param->SessionID = kSession;
    param->SetConnectionMode(mode);
    auto manager = std::make_shared<rdshared::CParticipantManager>();
    param->ParticipantManager = manager;
    manager->SetConnectParams(param);
    manager->SetMyParticipantIdentifier(kOwn);
    manager->MarkFullSynchronisationStarted();
    for (int i = 0; i < 3; ++i)
        manager->AddParticipant(*rdtest::meeting::Participant(kKnown[i], 0, L"Someone"));
    manager->SynchronizationComplete();
    manager->Received_MeetingCommand(rdtest::meeting::Rights(kKnown[1], IRDWidgetChat::kRightChat, 2));
    Setup setup{std::make_shared<rdtest::IncomingGuiSession>(param), std::make_shared<Chat>()};
    setup.chat->AddSession(setup.session, {});
    return setup;
}

std::shared_ptr<BCommand> ReadCommand(rdfuzz::FuzzInput& input)
{
    auto command = std::make_shared<BCommand>();
    if (input.Byte() & 1) {
        size_t got = 0;
        const uint8_t* bytes = input.Take(input.Byte() * 4, got);
        command->TryDeserialize(bytes, int32_t(got));
        return command;
    }
    command->SetType(IRDWidgetChat::kCommandType);
    command->SetParamU8(BCommand::ParamCommandClass, BCommand::ClassSession);
    const int params = input.Byte() % 6;
    for (int i = 0; i < params; ++i) {
        const uint8_t id = kParams[input.Byte() % std::size(kParams)];
        const uint8_t how = input.Byte();
        if (how % 4 == 0 && (id == 3 || id == 247 || id == 248)) {
            command->SetParamBuffer(id, kKnown[(how / 4) % std::size(kKnown)].ToBuffer());
        } else if (how % 4 == 1 && id == 1) {
            command->SetParamU32(id, how / 4 % 6);
        } else if (how % 4 == 2 && id == 0) {
            // Long texts near the bound: a run of one character, terminated.
            const size_t units = size_t(input.Byte()) * 256 + input.Byte();
            command->SetParamString(id, std::wstring(units, wchar_t(L'a' + how % 26)));
        } else {
            size_t got = 0;
            const uint8_t* bytes = input.Take(input.Byte() % 40, got);
            command->SetParam(id, bytes, int32_t(got));
        }
    }
    return command;
}

} // namespace chatwidgetcommandfuzz

using namespace chatwidgetcommandfuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::SetModuleType(1);
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup meeting = Make(rdshared::CConnectParam::ModeMeeting);
    static Setup remote = Make(rdshared::CConnectParam::ModeRemoteControl);
    static rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"fuzz"); });
    rdfuzz::FuzzInput input(data, size);
    Setup& setup = input.Byte() & 1 ? meeting : remote;
    for (int i = 0; i < 4 && input.Has(1); ++i) {
        const auto command = ReadCommand(input);
        const int before = setup.chat->printed;
        const bool accepted = IRDWidgetChat::AcceptsChatCommand(*command, setup.session, limiter);
        setup.chat->ReceivedChatMessage(command);
        const bool printed = setup.chat->printed != before;
        if (printed != accepted)
            std::abort();
        if (printed && &setup == &meeting && command->GetParticipantId() != kKnown[1])
            std::abort();
    }
    return 0;
}
