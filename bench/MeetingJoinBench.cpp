// One participant joining a meeting of N - 1 others and leaving it again, through the meeting
// control's join and removal commands, with senders that count and drop what they are sent. The
// yardstick does what the join and the leave must do at least, the plain way: a std::map insert
// and erase of the same ID among the same participants, and the same notices (one participant
// command per other participant for the newcomer, one add and one removal notice for everybody),
// each serialised once and copied once per receiver. Targets: within 3 times at N = 1 000, and
// ours' time per participant of the meeting at 10, 100 and 1 000 within 1.5 times of each other.
// Each size runs ours and the yardstick in alternating batches (support/PairedBatches.h).
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/CParticipant.h"
#include "ipc/CIOService.h"
#include "network/MeetingControl.h"

#include "../tests/support/RecordingRemoteSender.h"
#include "../tests/support/TestMeetingControl.h"
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using rdasiolib::CMeetingControl;
using rdhelper::BCommand;
using rdhelper::CCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using Sender = rdtest::RecordingRemoteSender;

constexpr uint32_t kSession = 7;
const ParticipantIdentifier kNewcomer(kSession, 100000);

CParticipant Someone(const ParticipantIdentifier& id, uint32_t roles)
{
    CParticipant participant(id, roles, L"Participant " + std::to_wstring(id.GetHigh()), 4711, false, 0, {}, 2,
                             "https://pictures.example.org/");
    return participant;
}

BCommand JoinCommand(const CParticipant& participant)
{
    BCommand command(CMeetingControl::MeetingAddParticipant, BCommand::ClassMeeting);
    participant.AddToCommand(command);
    return command;
}

CCommand Framed(const BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    return CCommand(CMeetingControl::kMeetingControlCommand, bytes.data.get(), bytes.length);
}

// Waits until the I/O worker has run everything posted so far (the posted completions).
void Settle()
{
    std::promise<void> done;
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [&done] { done.set_value(); });
    done.get_future().wait();
}

class Meeting {
public:
    explicit Meeting(int participants)
        : m_Control(rdtest::TestMeetingControl::Make()),
          m_Newcomer(std::make_shared<Sender>(100000, Sender::Mode::Drop)),
          m_Join(Framed(JoinCommand(Someone(kNewcomer, CParticipant::RoleSpectator))))
    {
        // An organizer stays, so that the leave does not end the meeting.
        for (int i = 1; i < participants; ++i) {
            auto sender = std::make_shared<Sender>(uint64_t(i), Sender::Mode::Drop);
            const uint32_t roles = i == 1 ? CParticipant::RoleOrganizer : CParticipant::RoleSpectator;
            m_Control->CmdMeetingControl(Framed(JoinCommand(Someone({kSession, i}, roles))), sender, nullptr, false, {},
                                         {});
            m_Others.push_back(std::move(sender));
        }
        BCommand leave(CMeetingControl::MeetingRemoveParticipant, BCommand::ClassMeeting);
        leave.SetParamBuffer(CMeetingControl::kParamSource, kNewcomer.ToBuffer());
        m_Leave = Framed(leave);
        Settle();
    }

    void JoinAndLeave()
    {
        m_Control->CmdMeetingControl(m_Join, m_Newcomer, nullptr, false, {}, {});
        m_Control->CmdMeetingControl(m_Leave, m_Newcomer, nullptr, false, {}, {});
    }

    // What one join and leave sent, as the yardstick sends it.
    bool SentAsExpected(int participants) const
    {
        return m_Control->GetParticipantCount() == std::size_t(participants - 1) &&
               m_Newcomer->CommandCount() % std::size_t(participants + 1) == 0;
    }

private:
    std::shared_ptr<rdtest::TestMeetingControl> m_Control;
    std::vector<std::shared_ptr<Sender>> m_Others;
    std::shared_ptr<Sender> m_Newcomer;
    CCommand m_Join;
    CCommand m_Leave;
};

class PlainMeeting {
public:
    explicit PlainMeeting(int participants) : m_Inboxes(std::size_t(participants))
    {
        for (int i = 1; i < participants; ++i)
            m_Participants.emplace(
                ParticipantIdentifier(kSession, i),
                Someone({kSession, i}, i == 1 ? CParticipant::RoleOrganizer : CParticipant::RoleSpectator));
        m_Join = JoinCommand(Someone(kNewcomer, CParticipant::RoleSpectator));
    }

    void JoinAndLeave()
    {
        const auto newcomer = m_Participants.emplace(kNewcomer, CParticipant(m_Join)).first;
        std::size_t receiver = 0;
        for (const auto& [id, participant] : m_Participants) {
            if (id == kNewcomer)
                continue;
            BCommand command(CMeetingControl::MeetingAddParticipant, BCommand::ClassMeeting);
            participant.AddToCommand(command);
            m_Inboxes[0] = Notice(std::move(command));
        }
        const CCommand add = Notice(m_Join);
        for (receiver = 0; receiver < m_Participants.size(); ++receiver)
            m_Inboxes[receiver] = add;
        BCommand removal(CMeetingControl::MeetingRemoveParticipant, BCommand::ClassMeeting);
        removal.SetParamBuffer(CMeetingControl::kParamSource, kNewcomer.ToBuffer());
        removal.SetParamU32(CMeetingControl::kParamReason, CMeetingControl::ReasonRemovedItself);
        const CCommand removed = Notice(std::move(removal));
        for (receiver = 0; receiver < m_Participants.size(); ++receiver)
            m_Inboxes[receiver] = removed;
        m_Participants.erase(newcomer);
        benchmark::DoNotOptimize(m_Inboxes.data());
    }

private:
    static CCommand Notice(BCommand command)
    {
        command.SetParamU32(CMeetingControl::kParamResult, 0);
        command.SetParamU8(CMeetingControl::kParamMark, 1);
        return Framed(command);
    }

    std::map<ParticipantIdentifier, CParticipant> m_Participants;
    std::vector<CCommand> m_Inboxes;
    BCommand m_Join;
};

void BM_JoinAndLeavePaired(benchmark::State& state)
{
    const int participants = int(state.range(0));
    Meeting meeting(participants);
    PlainMeeting plain(participants);
    // Bytes stand for participants: the rate counter reads as participants per second.
    // A join and leave with empty completion handlers posts nothing, so nothing waits between calls.
    rdbench::RunPairedBatches(state, 4, participants, [&] { meeting.JoinAndLeave(); }, [&] { plain.JoinAndLeave(); });
    Settle();
    if (!meeting.SentAsExpected(participants))
        state.SkipWithError("the join and leave did not send one command per notice");
}
BENCHMARK(BM_JoinAndLeavePaired)->Name("join/paired")->Arg(10)->Arg(100)->Arg(1000)->MinTime(0.5);

// Keeps each run's participants per second beside the verdicts.
class JoinReporter : public rdbench::VerdictReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        VerdictReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (const auto rate = run.counters.find("ours_bytes_per_second"); rate != run.counters.end())
                m_Rates[run.benchmark_name()] = rate->second.value;
    }
    double Rate(const std::string& name) const
    {
        const auto found = m_Rates.lower_bound(name);
        return found == m_Rates.end() || found->first.compare(0, name.size(), name) != 0 ? 0 : found->second;
    }

private:
    std::map<std::string, double> m_Rates;
};

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    rdhelper::CLogging::Instance().SetState(false);
    benchmark::Initialize(&argc, argv);
    JoinReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nTargets\n");
    std::vector<double> perParticipant;
    for (const char* size : {"10", "100", "1000"}) {
        const std::string run = std::string("join/paired/") + size + "/";
        const double ratio = reporter.OursOverYardstick(run);
        const double rate = reporter.Rate(run);
        if (ratio <= 0 || rate <= 0) {
            std::printf("  meeting of %-5s not run\n", size);
            continue;
        }
        perParticipant.push_back(1e9 / rate);
        std::printf("  join and leave, meeting of %-5s %6.2fx the map and notices%s; %.0f ns per participant\n", size,
                    1 / ratio,
                    std::string(size) == "1000" ? (1 / ratio <= 3 ? ", target 3.0x: met" : ", target 3.0x: MISSED")
                                                : "",
                    1e9 / rate);
    }
    if (perParticipant.size() == 3) {
        const auto [least, most] = std::minmax_element(perParticipant.begin(), perParticipant.end());
        std::printf("  time per participant, most over least at 10, 100, 1000: %.2fx, target 1.5x: %s\n",
                    *most / *least, *most / *least <= 1.5 ? "met" : "MISSED");
    }
    benchmark::Shutdown();
    return 0;
}
