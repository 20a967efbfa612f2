// Feeds arbitrary meeting commands, with their identifier sets, stream registrations, subscriptions
// and removals into one participant manager base. The handlers may refuse a malformed identifier
// set with CException but must not crash, and the registry must stay consistent: no rights, flags
// or rules of a participant that was removed, every mode-4 list free of removed participants.
//
// Input: the first byte picks the synchronisation state; then records of a kind byte, a length
// byte and that many bytes. The manager is made once and cleared before each input.
#include "core/BCommand.h"
#include "core/CException.h"
#include "session/CParticipantManagerBase.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace participantregistryfuzz {

using rdclientbase::CParticipantManagerBase;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

class FuzzManager : public CParticipantManagerBase {
public:
    FuzzManager() : CParticipantManagerBase(SyncDone) {}

    void Reset(uint32_t state)
    {
        std::lock_guard lock(ManagerLock());
        m_participants.clear();
        m_participantHistory.clear();
        m_meetingAccessControls.clear();
        m_registeredStreams.clear();
        m_rights.clear();
        m_audienceRules.clear();
        m_streamAudienceRules.clear();
        m_participantFlags.clear();
        m_meetingSwitches.clear();
        m_interactionDefaults = rdclientbase::CInteractionDefaults(0);
        m_sessionOptions = kDefaultSessionOptions;
        m_defaultName.clear();
        m_defaultNameCounter = 0;
        m_ownParticipant = ParticipantIdentifier(1, 1);
        m_syncState = state;
        m_accessControl = rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess);
        m_accessControlPriority = 0;
        GetPendingParticipants().Clear();
    }

    // Nothing of a participant just removed may remain but its history and its streams.
    void Check(const ParticipantIdentifier& removed) const
    {
        std::lock_guard lock(ManagerLock());
        if (m_participants.count(removed) || !m_participantHistory.count(removed))
            std::abort();
        for (const auto& [key, bits] : m_rights)
            if (key.first == removed)
                std::abort();
        for (const auto& [key, rule] : m_audienceRules)
            if (key.first == removed || (rule.mode == AudienceListed && rule.listed.count(removed)))
                std::abort();
        for (const auto& [key, value] : m_participantFlags)
            if (key.first == removed)
                std::abort();
        if (m_meetingAccessControls.count(removed))
            std::abort();
    }

    rdclientbase::RCAccessControl GetAccessControl() const override { return m_accessControl; }
    rdclientbase::RCAccessControl::AccessValue GetAccess(rdclientbase::RCAccessControl::WhatAccess what) const override
    {
        return m_accessControl.getAccess(what);
    }
    void ProcessWrappedCommand(const BCommand&) override {}
    bool ValidateAndDistributeCommand(const BCommand& command) override
    {
        return command.GetParamU32(kParamState).value != 7;
    }
    void SendCommand(const std::shared_ptr<BCommand>&) override {}
    void SendWrappedCommand(const BCommand&, uint32_t) override {}
};

// A few participants, so that commands meet each other's entries.
ParticipantIdentifier Participant(uint8_t byte)
{
    return ParticipantIdentifier(1, int32_t(byte % 5));
}

const uint8_t kSubtypes[] = {236, 237, 238, 239, 241, 243, 244, 245, 247, 249, 250, 252, 254, 0, 200};
// The identifier parameter of each subtype above, 0 for none.
const uint8_t kIdentifierParams[] = {201, 0, 0, 0, 0, 0, 170, 0, 150, 140, 130, 120, 113, 0, 0};

// Parameters from bytes: an id byte, a length byte, that many bytes (cut at the end).
void AddParams(BCommand& command, const uint8_t* data, size_t size)
{
    while (size >= 2) {
        const uint8_t id = data[0];
        const size_t length = std::min<size_t>(data[1], size - 2);
        command.SetParam(id, data + 2, int32_t(length));
        if (length == 0)
            command.SetEmptyParam(id);
        data += 2 + length;
        size -= 2 + length;
    }
}

void Run(FuzzManager& manager, uint8_t kind, const uint8_t* data, size_t size)
{
    const uint8_t first = size ? data[0] : 0;
    const uint8_t second = size > 1 ? data[1] : 0;
    switch (kind % 4) {
    case 0: {
        const size_t pick = first % sizeof kSubtypes;
        BCommand command = CParticipantManagerBase::BuildMeetingCommand(kSubtypes[pick]);
        if (const uint8_t param = kIdentifierParams[pick])
            command.SetParamBuffer(param, Participant(second).ToBuffer());
        if (size > 2)
            AddParams(command, data + 2, size - 2);
        manager.UpdateManagerByCommand(command);
        break;
    }
    case 1: {
        BCommand command(CParticipantManagerBase::kSubscriptionCommandType, BCommand::ClassMeeting);
        command.SetParamU32(3, first % 4);
        command.SetParamBuffer(2, Participant(second).ToBuffer());
        if (size > 2)
            AddParams(command, data + 2, size - 2);
        manager.ModifySubscriber(command);
        break;
    }
    case 2: {
        rdhelper::DataStream stream;
        stream.streamId = first % 4;
        stream.source = Participant(second);
        stream.type = size > 2 ? data[2] : 0;
        stream.requiredFeatures = size > 3 ? data[3] : 0;
        manager.AddRegStream(stream);
        manager.CheckAndSubscribeNewStream(stream);
        manager.GetStreamSource(stream.streamId);
        break;
    }
    default: {
        const ParticipantIdentifier a = Participant(first);
        const ParticipantIdentifier b = Participant(second);
        if (manager.RemoveParticipant(a) == CParticipantManagerBase::StatusDone)
            manager.Check(a);
        manager.RemoveRegStream(second % 4);
        manager.IsAllowedByAudienceRule(a, b, second % 6);
        manager.GetVisibleParticipantIdentifiers();
        manager.HasMarkerRight(a);
        manager.HasShareFilesRightForRole(b);
        manager.IsParticipantFlag6Granted(a);
        manager.MayControlMyComputer(b);
        manager.CanOrganizerActOn(a, b);
        manager.FindStreamOfParticipant(a, second % 28);
        manager.GetParticipantsWithRole(second);
        manager.AcceptPendingParticipant(b);
        manager.GetPendingParticipants().GetWaitingRequestCommands();
        break;
    }
    }
}

} // namespace participantregistryfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace participantregistryfuzz;
    static FuzzManager manager;
    if (size == 0)
        return 0;
    manager.Reset(data[0] % 3);
    size_t at = 1;
    while (at + 2 <= size) {
        const uint8_t kind = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        try {
            Run(manager, kind, data + at + 2, length);
        } catch (const rdhelper::CException&) {
            // A malformed identifier set: refused before the registry changed.
        }
        at += 2 + length;
    }
    return 0;
}
