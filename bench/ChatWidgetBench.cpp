// The chat widget's two paths that grow with a meeting: the recipient pop-up's refresh over 500
// participants (read from the participant manager, named, sorted by role and name, turned into
// rows), beside a plain sort of 500 records of identifier, roles and name by the participant
// list's display order (the names' collation compared at each step); and a partner's chat command read,
// checked and printed into the Qt conversation, beside the same bytes deserialised and appended
// once to a QTextEdit. Targets: within 3 and 2 times the yardsticks' time.
#include "../tests/support/IncomingGuiSession.h"
#include "../tests/support/MeetingCommands.h"
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/CParticipant.h"
#include "core/ModuleType.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/ParticipantLess.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/widgets/QtChatView.h"
#include "ui/qt/widgets/QtChatWidget.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace chatwidgetbench {
namespace {

using rdgui::IRDWidgetChat;
using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;

constexpr uint32_t kSession = 8181;
constexpr ParticipantIdentifier kOwn{kSession, 7};
constexpr ParticipantIdentifier kSender{kSession, 20};
constexpr int kParticipants = 500;

std::wstring NameOf(int i)
{
    static const wchar_t* const kFirst[] = {L"Anna", L"Bert", L"Clara", L"David", L"Eva", L"Felix", L"Greta", L"Hugo"};
    return std::wstring(kFirst[i % 8]) + L" " + std::to_wstring(i * 7919 % 1000);
}

uint32_t RolesOf(int i)
{
    return i % 50 == 0 ? uint32_t(CParticipant::RoleOrganizer) : i % 97 == 0 ? uint32_t(CParticipant::RolePresenter) : 0u;
}

// A meeting of the own organizer and the others, the first of whom may chat.
struct Meeting {
    explicit Meeting(int others)
    {
        auto param = std::make_shared<rdshared::CConnectParam>();
        param->SessionID = kSession;
        param->SetConnectionMode(rdshared::CConnectParam::ModeMeeting);
        manager = std::make_shared<rdshared::CParticipantManager>();
        param->ParticipantManager = manager;
        manager->SetConnectParams(param);
        manager->SetMyParticipantIdentifier(kOwn);
        manager->MarkFullSynchronisationStarted();
        manager->AddParticipant(*rdtest::meeting::Participant(kOwn, CParticipant::RoleOrganizer, L"Own"));
        for (int i = 0; i < others; ++i)
            manager->AddParticipant(
                *rdtest::meeting::Participant(ParticipantIdentifier(kSession, 20 + i), RolesOf(i), NameOf(i)));
        manager->SynchronizationComplete();
        manager->Received_MeetingCommand(rdtest::meeting::Rights(kSender, IRDWidgetChat::kRightChat, 2));
        session = std::make_shared<rdtest::IncomingGuiSession>(param);
        widget = std::make_shared<rdgui::QtChatWidget>(nullptr, false);
        widget->SetWeakSelf(widget);
        widget->StoreSCBType(1);
        widget->SetViewSelf(widget);
        widget->AddSession(session, {});
    }
    ~Meeting() { widget->SetChatView(nullptr); }

    std::shared_ptr<rdshared::CParticipantManager> manager;
    std::shared_ptr<rdtest::IncomingGuiSession> session;
    std::shared_ptr<rdgui::QtChatWidget> widget;
};

void BM_RecipientRefreshBesideSort(benchmark::State& state)
{
    Meeting meeting(kParticipants);
    std::vector<ParticipantSortKey> records;
    for (int i = 0; i < kParticipants; ++i)
        records.push_back({ParticipantIdentifier(kSession, 20 + i), RolesOf(i), NameOf(i)});
    const StringCompare& nameLess = MakeNameLessComparer();
    rdbench::RunPairedBatches(
        state, 4, 0, [&] { meeting.widget->RefreshParticipantList(); },
        [&] {
            std::vector<ParticipantSortKey> sorted = records;
            std::sort(sorted.begin(), sorted.end(), [&](const ParticipantSortKey& a, const ParticipantSortKey& b) {
                return CompareParticipantsForDisplay(nameLess, a, b);
            });
            benchmark::DoNotOptimize(sorted.data());
        });
    if (meeting.widget->GetRecipientRows().size() != std::size_t(kParticipants) + 2)
        state.SkipWithError("the pop-up does not list every participant");
}

BENCHMARK(BM_RecipientRefreshBesideSort)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();

std::vector<uint8_t> Serialised(const BCommand& command)
{
    std::vector<uint8_t> bytes(command.GetSerializedSize());
    command.SerializeInto(bytes.data());
    return bytes;
}

void BM_ReceivedMessagePrintedBesideAppend(benchmark::State& state)
{
    Meeting meeting(3);
    rdgui::QtChatView view(meeting.widget);
    QTextEdit plain;
    plain.document()->setMaximumBlockCount(rdgui::QtChatView::kMaxLines);
    BCommand chat = IRDWidgetChat::BuildToAll(L"Could everyone please look at the second slide once more?");
    chat.SetParticipantId(kSender);
    const std::vector<uint8_t> bytes = Serialised(chat);
    rdbench::RunPairedBatches(
        state, 64, int64_t(bytes.size()),
        [&] {
            auto received = std::make_shared<BCommand>();
            received->TryDeserialize(bytes.data(), int32_t(bytes.size()));
            meeting.widget->ReceivedChatMessage(received);
        },
        [&] {
            BCommand received;
            received.TryDeserialize(bytes.data(), int32_t(bytes.size()));
            plain.append(QString::fromStdWString(received.GetParamString(IRDWidgetChat::kParamText).value));
        });
    if (view.conversation()->document()->isEmpty())
        state.SkipWithError("nothing was printed");
}

BENCHMARK(BM_ReceivedMessagePrintedBesideAppend)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();

} // namespace
} // namespace chatwidgetbench

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    rdhelper::SetModuleType(1);
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    // The benchmark's thread is the main thread: the widget's work runs at once.
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    const int result = rdbench::RunWithTargets(
        argc, argv,
        {{"BM_RecipientRefreshBesideSort", "recipient refresh of 500 beside a plain sort of 500 records", 3},
         {"BM_ReceivedMessagePrintedBesideAppend", "received message printed beside deserialise and one append", 2}});
    rdgui::CMainThreadCall::SetLoop(nullptr);
    return result;
}
