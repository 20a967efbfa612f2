// The network process's copy of one session's participant registry. It outlives the GUI and
// desktop processes that show the session: they ask for a full synchronisation when they attach
// and then receive every change. In a meeting exactly one participant's manager is the admin: it
// validates and broadcasts every change, admits joining participants, sends them the whole state
// and grants default rights by role. Lives in the session record; reaches the IPC link, the
// meeting command sender and the admission sender through it.
#pragma once

#include "core/CParticipant.h"
#include "core/ParticipantIdentifier.h"
#include "network/ParticipantNameRegistry.h"
#include "network/RDSessionInformationMember.h"
#include "network/SessionMembers.h"
#include "session/CParticipantManagerBase.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

class RDSessionInformation;

class CPersistentParticipantManager : public RDSessionInformationMember, public rdclientbase::CParticipantManagerBase {
public:
    // Session-control types of the subscriber processes: 17 asks for (and starts) a
    // synchronisation, 28 carries a wrapped command, 23 the access-control record inside it.
    static constexpr uint8_t kTypeStartSynchronisations = 17;
    static constexpr uint8_t kTypeWrappedCommand = 28;
    static constexpr uint8_t kParamWrapped = 1;
    static constexpr uint8_t kParamWrappedValue = 2;
    // Meeting types sent to the subscribers.
    static constexpr uint8_t kTypeStreamRegistered = 1;
    static constexpr uint8_t kTypeSubscriber = 3;
    static constexpr uint8_t kTypeRoleChanged = 8;
    static constexpr uint8_t kTypeSynchronisationComplete = 13;
    static constexpr uint8_t kParamNewRole = 100;
    static constexpr uint8_t kParamRoleParticipant = 101;
    // Admission types to the admission sender (class 8, which the router reads them by).
    static constexpr uint8_t kClassAdmission = 8;
    static constexpr uint8_t kTypeMeetingFlag5Changed = 12;
    static constexpr uint8_t kTypeWaitingParticipantChanged = 13;
    static constexpr uint8_t kParamAdmissionAction = 100;
    static constexpr uint8_t kParamAdmissionParticipant = 101;
    static constexpr uint8_t kParamAdmissionName = 102;

    // Parameters every update carries on its way through the meeting.
    static constexpr uint8_t kParamSender = 1;
    static constexpr uint8_t kParamDestination = 2;
    static constexpr uint8_t kParamGuiSession = 252;
    static constexpr uint8_t kParamAdmin = 170;
    static constexpr uint8_t kParamSyncState = 180;
    static constexpr uint8_t kParamJoinInteractionDefaults = 17;
    static constexpr uint8_t kParamJoinAccessControl = 103;
    static constexpr uint8_t kParamJoinMeetingVersion = 106;

    // Validation states of an update.
    static constexpr uint32_t kStateRequested = 1;
    static constexpr uint32_t kStateForwarded = 2;
    static constexpr uint32_t kStateValidated = 3;

    // Destinations: process types, or all bits for the meeting network.
    static constexpr uint32_t kToMeeting = 0xFFFFFFFFu;
    static constexpr int32_t kInitialInitState = 2;
    static constexpr uint32_t kClassicMeetingVersion = 25;
    static constexpr uint32_t kClassicLevel = 2;

    static constexpr uint32_t kSessionOptionNoVideoCall = kSessionOption4;
    static constexpr uint32_t kRestrictedSessionOptions = 111;

    explicit CPersistentParticipantManager(RDSessionInformation& session);
    ~CPersistentParticipantManager() override;

    // Connects the filter of the subscribers' meeting commands, for as long as the record lives.
    void Initialize() override { SessionStarted(); }
    virtual void SessionStarted();

    // Entry points of the session's other members.
    void StartSynchronisations(uint32_t processTypes);
    void RemoveSubscriberProcess(uint32_t processTypes);
    bool FilterSubscriberMeetingCommand(rdhelper::BCommand& command);
    // Every class-6 command from the meeting network but commit control.
    void ProcessNetworkMeetingCommand(const rdhelper::BCommand& command);
    void SetUpClassicSession(const rdhelper::CParticipant& partner);
    void SetInitState(uint8_t value);
    int32_t GetInitState() const;
    void ProcessPendingParticipantCommand(const rdhelper::BCommand& command);
    void SendToSynchronisedSubscribers(const rdhelper::BCommand& command);
    virtual bool ChangeParticipantRole(const ParticipantIdentifier& participant, uint32_t roleWord);
    virtual void SetDefaultNameTemplate(const std::wstring& text);
    void SendMeetingCommand(const std::shared_ptr<rdhelper::BCommand>& command);

    // A join (participant command, type 4) or the participant data of update 252.
    uint32_t AddParticipant(const rdhelper::BCommand& command) override;
    uint32_t RemoveParticipant(const ParticipantIdentifier& participant) override;
    void SetDefaultSessionOptions(bool restrict) override;
    rdclientbase::RCAccessControl GetAccessControl() const override;
    rdclientbase::RCAccessControl::AccessValue GetAccess(rdclientbase::RCAccessControl::WhatAccess subject) const override;
    void ProcessWrappedCommand(const rdhelper::BCommand& command) override;

    bool IsAdmin() const;
    ParticipantIdentifier GetAdmin() const;
    bool IsSynchronisedWithMeeting() const;
    uint32_t GetSynchronisedSubscribers() const;
    uint32_t GetPendingDestinations() const;
    std::optional<rdhelper::CParticipant> FindParticipant(const ParticipantIdentifier& participant) const;
    bool IsStreamRegistered(uint32_t streamId) const;

    uint32_t HandleSyncStateUpdate(const rdhelper::BCommand& update) override;
    void OnMeetingFlagChanged(uint32_t key, bool value) override;
    void OnParticipantRoleChanged(const ParticipantIdentifier& participant, uint32_t oldRoleWord,
                                  uint32_t newRoleWord) override;
    bool ValidateAndDistributeCommand(const rdhelper::BCommand& update) override;
    uint32_t HandleAdminUpdate(const rdhelper::BCommand& update) override;
    bool AddRightsOfParticipantDefault(const ParticipantIdentifier& participant, uint32_t roleWord) override;
    void SendCommand(const std::shared_ptr<rdhelper::BCommand>& command) override { SendMeetingCommand(command); }
    void SendWrappedCommand(const rdhelper::BCommand& command, uint32_t value) override;

    // The entry points other members call, latest last: what a test of those members looks at.
    MemberCallLog Log;

private:

    void Synchronize(uint32_t processTypes);
    void SynchronizePendingDestinations();
    void SendFullSynchronisation(const ParticipantIdentifier& destination, uint32_t destinations);
    void SendPMSynchronizationComplete(uint32_t destinations, uint32_t guiSession);
    void SendStream(uint32_t streamId, const RegisteredStream& registered, uint32_t destinations);
    void SendParticipantData(const ParticipantIdentifier& destination, const rdhelper::CParticipant& participant,
                             uint32_t destinations);
    void SendMeetingFlags(const ParticipantIdentifier& destination, uint32_t destinations);
    void SendPendingParticipants(const ParticipantIdentifier& destination, uint32_t destinations);
    void SendTableEntries(const ParticipantIdentifier& destination, uint32_t destinations);
    void SendToDestinations(rdhelper::BCommand command, uint32_t destinations);
    // For a command built in ascending parameter order up to its session and class.
    void SendInOrder(rdhelper::BCommand&& command, uint8_t commandClass, uint32_t destinations);
    void Deliver(rdhelper::BCommand& command, uint32_t destinations);
    void SendToMeeting(rdhelper::BCommand command);

    uint32_t AdmitParticipant(const rdhelper::BCommand& join);
    void GiveDefaultName(rdhelper::CParticipant& participant);
    uint32_t AddParticipantData(const rdhelper::BCommand& update);
    void NominateAsAdmin();
    void SendAdminNomination(const ParticipantIdentifier& participant);
    void CheckAdminClaim();
    bool HasGreaterOrganizer(const ParticipantIdentifier& candidate) const;
    bool AcceptsAdminClaim(const ParticipantIdentifier& sender, const ParticipantIdentifier& claimed) const;
    // Whether the admin takes a request that arrived from the meeting, by its code.
    bool MayRequest(const ParticipantIdentifier& requester, const rdhelper::BCommand& update) const;
    void RefuseNetworkUpdate(const wchar_t* why, const rdhelper::BCommand& update) const;
    bool ListsReadable(const rdhelper::BCommand& update) const;
    // Applies an update, refusing (one limited line) what does not parse.
    void ApplyUpdate(const rdhelper::BCommand& update);
    void SetAdminMeetingFlags();
    void OnPendingParticipantChanged(const ParticipantIdentifier& participant,
                                     rdclientbase::PendingParticipantsList::Action action);
    void SendToAdmission(rdhelper::BCommand command);

    // The default-rights policy.
    void AddStreamAccessBitsForRole(const ParticipantIdentifier& participant, uint32_t roleWord);
    void GrantOrganizerRights(const ParticipantIdentifier& participant);
    void GrantPresenterRights(const ParticipantIdentifier& participant);
    void RevokePresenterRights(const ParticipantIdentifier& participant, uint32_t newRoleWord);
    void SetRoleRows(const ParticipantIdentifier& participant, int roleIndex);
    uint32_t SetGeneralRight(const ParticipantIdentifier& participant, uint32_t right, uint32_t value);

    RDSessionInformation& m_Session;
    uint32_t m_SynchronisedSubscribers = 0;
    ParticipantIdentifier m_Admin;
    bool m_SynchronisedWithMeeting = false;
    uint32_t m_PendingDestinations = 0;
    int32_t m_InitState = kInitialInitState;
    ParticipantNameRegistry m_NameReservations;
    // The own join as this side made it, then as the router echoed it: the others' joins between
    // the two are the router's introductions of those already there. The Organizers among them
    // are the only ones whose claim a newcomer takes.
    static constexpr std::size_t kMaxIntroducedOrganizers = 1024;
    enum class OwnJoin { Pending, Made, Echoed };
    OwnJoin m_OwnJoin = OwnJoin::Pending;
    std::set<ParticipantIdentifier> m_IntroducedOrganizers;
    // Validated updates that reached a newcomer before any admin was known: the admin's broadcasts
    // of the newcomer's own admission overtake its synchronisation. They wait, in order, for the
    // admin's claim; those of the admin are then taken ahead of its records, the rest refused.
    static constexpr std::size_t kMaxHeldUpdates = 4096;
    static constexpr uint64_t kMaxHeldBytes = 4u << 20;
    std::vector<rdhelper::BCommand> m_HeldUpdates;
    uint64_t m_HeldBytes = 0;
    bool HoldsUntilAdminKnown(const rdhelper::BCommand& command);
    void TakeHeldUpdates(const ParticipantIdentifier& admin);
};

} // namespace rdnetwork
