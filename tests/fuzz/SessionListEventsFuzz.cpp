// A meeting's session list fed any sequence of participant events: participants join and leave
// through the meeting's commands (which raise the list's events), their events come again or for
// people already gone, waiting people come and go, and other meeting events arrive. Afterwards the
// list holds exactly one row per participant of the meeting, and so does its panel.
#include "FuzzInput.h"
#include "ui/widgets/SessionListFixture.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <set>

namespace sessionlisteventsfuzz {

using namespace sessionlisttest;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

ParticipantIdentifier PersonOf(uint8_t byte) { return Other(byte % 40); }

void Event(SessionListSetup& setup, rdshared::eEventType type, const ParticipantIdentifier& who, int32_t key,
           int32_t value)
{
    auto properties = std::make_shared<rdshared::CEventProperties>();
    properties->SetInt(rdshared::EventParam::SessionID, int32_t(kSessionId));
    properties->SetInt64(rdshared::EventParam::ParticipantID, int64_t(who.ToUInt64()));
    properties->SetInt(key, value);
    setup.widget->HandleEvent(type, properties);
}

void Run(rdfuzz::FuzzInput& input)
{
    SessionListSetup setup;
    setup.Make(CConnectParam::ModeMeeting, 5, {});
    static constexpr rdshared::eEventType kOthers[] = {
        rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, rdshared::EVENT_MEETING_SETTINGS_CHANGE,
        rdshared::EVENT_MEETING_PROPERTY_CHANGE, rdshared::EVENT_MEETING_MODIFY_GENERAL_RIGHT,
        rdshared::EVENT_ACCOUNT_PICTURE_CHANGED};
    for (int step = 0; step < 256 && !input.Empty(); ++step) {
        const uint8_t op = input.Byte() % 7;
        const ParticipantIdentifier who = PersonOf(input.Byte());
        const bool present = setup.manager->HasParticipant(who);
        switch (op) {
        case 0: setup.Join(who, input.Byte() & 5); break;
        case 1: setup.manager->Received_MeetingCommand(rdtest::meeting::RemoveParticipant(who)); break;
        case 2:
            // A participant's arrival told again.
            if (present)
                Event(setup, rdshared::EVENT_MEETING_NEW_PARTICIPANT, who, 0, 0);
            break;
        case 3:
            // A departure told again, or of someone already gone.
            if (!present)
                Event(setup, rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, who, 0, 0);
            break;
        case 4: setup.widget->OnPendingParticipantChanged(who, {L"x", 1, input.Byte(), ""}); break;
        case 5: setup.widget->OnPendingParticipantRemoved(who); break;
        default:
            Event(setup, kOthers[input.Byte() % 5], who, 1000 + input.Byte() % 25, input.Byte() % 8);
            break;
        }
        setup.env.loop->RunPending();
    }
    std::set<ParticipantIdentifier> participants;
    for (const auto& id : setup.manager->GetParticipantIdentifiers())
        participants.insert(id);
    std::set<ParticipantIdentifier> rows;
    for (const auto& entry : setup.widget->GetEntries())
        Check(rows.insert(entry->GetParticipantIdentifier()).second);
    Check(rows == participants);
    std::set<ParticipantIdentifier> shown;
    for (const auto& [id, entry] : setup.widget->panel->rows)
        shown.insert(id);
    Check(shown == participants);
    Check(setup.widget->GetPendingParticipants().size() <= rdgui::CRDWidgetSessionList::kMaxPendingParticipants);
}

} // namespace sessionlisteventsfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::SwitchLoggingOff();
    rdfuzz::FuzzInput input(data, size);
    sessionlisteventsfuzz::Run(input);
    return 0;
}
