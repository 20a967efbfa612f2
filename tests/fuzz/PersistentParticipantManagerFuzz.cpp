// Feeds arbitrary meeting commands into a meeting of three participant managers on the meeting bus:
// the host (admin, Organizer), a Presenter and a Spectator. Everything comes from the Spectator's
// side: whole class-6 payloads it sends to the meeting, registry updates of codes 236-254 with
// arbitrary parameters, and commands of its local processes. None of it may crash, and none may
// make the Spectator admin or give it a role or a stream access bit it did not have, in the
// registries of the other two.
//
// Input: records of a kind byte, a length byte and that many bytes.
#include "core/BCommand.h"
#include "core/CException.h"
#include "../support/MeetingBus.h"
#include "../support/QuietLogging.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace persistentparticipantmanagerfuzz {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdnetwork::CPersistentParticipantManager;

constexpr std::size_t kSpectator = 2;
constexpr uint32_t kSubjects = 28;

// Parameters from bytes: an id byte, a length byte, that many bytes (cut at the end).
void AddParams(BCommand& command, const uint8_t* data, size_t size)
{
    while (size >= 2) {
        const uint8_t id = data[0];
        const size_t length = std::min<size_t>(data[1], size - 2);
        if (length == 0)
            command.SetEmptyParam(id);
        else
            command.SetParam(id, data + 2, int32_t(length));
        data += 2 + length;
        size -= 2 + length;
    }
}

// One of the three participants, the broadcast identifier or a stranger.
ParticipantIdentifier Pick(rdtest::MeetingBus& bus, uint8_t byte)
{
    switch (byte % 5) {
    case 3: return ParticipantIdentifier(0xFFFFFFFFu, -1);
    case 4: return ParticipantIdentifier(999, 99);
    default: return bus[byte % 5].id;
    }
}

void Run(rdtest::MeetingBus& bus, uint8_t kind, const uint8_t* data, size_t size)
{
    const uint8_t first = size ? data[0] : 0;
    const uint8_t second = size > 1 ? data[1] : 0;
    switch (kind % 3) {
    case 0: {
        // A whole meeting command as the wire carries it.
        BCommand command;
        if (size == 0 || command.TryDeserialize(data, int32_t(size)) != int32_t(size))
            return;
        command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassMeeting);
        bus.Inject(kSpectator, command);
        break;
    }
    case 1: {
        // An update of codes 236-254 with a state, a destination and a named participant.
        BCommand update = CPersistentParticipantManager::BuildMeetingCommand(uint8_t(236 + first % 19));
        update.SetParamU32(CPersistentParticipantManager::kParamState, second % 5);
        update.SetParamBuffer(rdtest::MeetingBus::kParamDestination, Pick(bus, first / 19).ToBuffer());
        for (const uint8_t named : {113, 120, 130, 140, 150, 170, 201})
            update.SetParamBuffer(named, Pick(bus, uint8_t(second / 5 + named)).ToBuffer());
        if (size > 2)
            AddParams(update, data + 2, size - 2);
        bus.Inject(kSpectator, update);
        break;
    }
    default: {
        // The Spectator's local processes.
        BCommand command = CPersistentParticipantManager::BuildMeetingCommand(uint8_t(236 + first % 19));
        if (size > 1)
            AddParams(command, data + 1, size - 1);
        bus[kSpectator].Manager().FilterSubscriberMeetingCommand(command);
        break;
    }
    }
    bus.Run();
}

void Check(rdtest::MeetingBus& bus, const std::array<uint32_t, kSubjects>& bits)
{
    const ParticipantIdentifier spectator = bus[kSpectator].id;
    for (std::size_t i = 0; i < kSpectator; ++i) {
        const CPersistentParticipantManager& manager = bus[i].Manager();
        if (manager.GetAdmin() != bus[0].id)
            std::abort();
        if (manager.GetParticipant(spectator).GetRoles() & ~uint32_t(rdhelper::CParticipant::RoleSpectator))
            std::abort();
        for (uint32_t subject = 0; subject < kSubjects; ++subject)
            if (manager.GetRights(spectator, subject) & ~bits[subject])
                std::abort();
    }
}

constexpr unsigned kInputsPerMeeting = 64;

struct Meeting {
    Meeting()
    {
        bus.Join(0, rdhelper::CParticipant::RoleOrganizer);
        bus.Run();
        bus.Join(1, rdhelper::CParticipant::RolePresenter);
        bus.Run();
        bus.Join(kSpectator, rdhelper::CParticipant::RoleSpectator);
        bus.Run();
        for (uint32_t subject = 0; subject < kSubjects; ++subject)
            bits[subject] = bus[0].Manager().GetRights(bus[kSpectator].id, subject);
    }
    rdtest::MeetingBus bus;
    std::array<uint32_t, kSubjects> bits{};
};

} // namespace persistentparticipantmanagerfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace persistentparticipantmanagerfuzz;
    // Setting a meeting up costs far more than an input: one serves a run of inputs, which the
    // invariants hold across. The last one is left to the process's end: destroyed after the I/O
    // service, its records' timers would outlive their service.
    static Meeting* meeting = nullptr;
    static unsigned served = 0;
    if (!meeting || ++served % kInputsPerMeeting == 0) {
        delete meeting;
        meeting = new Meeting();
    }
    rdtest::MeetingBus& bus = meeting->bus;

    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t kind = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        try {
            Run(bus, kind, data + at + 2, length);
        } catch (const rdhelper::CException&) {
            // A malformed list parameter: refused before the registry changed.
        }
        at += 2 + length;
    }
    bus.Run();
    Check(bus, meeting->bits);
    return 0;
}
