// The participant registry of one session in the GUI process: a mirror of the registry the service
// keeps. It asks the service once for the full registry, applies the meeting commands the service
// sends for the session, forwards local changes to the service before they are applied here, and
// announces every change as an event of the hub and, for streams, through three signals. Created
// and held by the session's connection parameters, which it holds only weakly.
#pragma once

#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"
#include "session/CParticipantManagerBase.h"
#include "session/CTimedCallback.h"
#include "session/DataStream.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace rdshared {

class CConnectParam;

// What the remote-support session asks for when it registers a stream.
struct StreamRegistrationRequest {
    uint32_t priority = 0; // only the low byte is sent
    uint8_t flag103 = 0;
    uint32_t value105 = 0;
    uint8_t isCached = 0;
    uint8_t flag102 = 0;
    uint64_t requiredFeatures = 0;
    // The invalid identifier for a stream that is not private.
    rdhelper::ParticipantIdentifier target;
};

class CParticipantManager : public rdclientbase::CParticipantManagerBase {
public:
    using DataStream = rdhelper::DataStream;
    using StreamSlot = std::function<void(const DataStream&)>;
    using SubscriptionSlot = std::function<void(const DataStream&, const ParticipantIdentifier&, bool subscribed)>;
    using PresenterSlot = std::function<void(const ParticipantIdentifier&)>;
    // The service's answer to a stream registration, its time-out or its cancellation.
    using ResponseCallback = rdclientbase::CBCommandCallback::Function;

    // Session control (class 2): the full-synchronisation request and a wrapped command.
    static constexpr uint8_t kFullSynchronisationType = 17;
    static constexpr uint8_t kWrappedCommandType = 28;
    static constexpr uint8_t kParamWrappedCommand = 1;
    static constexpr uint8_t kParamWrappedPriority = 2;
    // The least priority a wrapped access-control command needs.
    static constexpr int32_t kMinWrappedPriority = 2;
    // The session's access-control command that a wrapped command may carry.
    static constexpr uint8_t kAccessControlCommandType = 23;
    static constexpr uint32_t kRegisterStreamTimeoutSeconds = 15;
    static constexpr uint32_t kDestinationService = 1;

    // The file-sharing tests: the bits of rights category 11, the values of a participant's
    // meeting access control (1 refuses) and the session's switch of file sharing with all.
    static constexpr uint32_t kRightShareFilesWithMe = 1;
    static constexpr uint32_t kRightShareMyFiles = 2;
    static constexpr uint32_t kMeetingShareMyFiles = 5;
    static constexpr uint32_t kMeetingShareFilesWithMe = 6;
    static constexpr uint8_t kMeetingRefused = 1;
    static constexpr uint32_t kSwitchFileSharingWithAll = 2;

    // Meeting command types (class 6) that the service sends.
    enum MeetingCommandType : uint8_t {
        MeetingRegisterStream = 1,
        MeetingCloseStream = 2,
        MeetingSubscription = 3,
        MeetingRemoveParticipant = 5,
        MeetingPresenterChange = 6,
        MeetingRestartCachedStream = 10,
        MeetingRegistryChange = 11,
        MeetingUnknown12 = 12,
        MeetingSynchronisationComplete = 13,
        MeetingResetCachedStream = 14,
        MeetingLastKnownType = 18,
    };
    static constexpr uint8_t kParamError = 4;
    // The state a registry change from the service is applied with when it claims to be a change
    // made here: sending it back would echo a partner's change to the meeting as this one's.
    static constexpr uint32_t kDistributedChange = 2;

    // Flags of the display names, combined by the caller.
    enum DisplayNameFlags : uint32_t {
        NameWithId = 1,
        NameWithRole = 2,
        NameOtherAsSpecialPartner = 4,
        NameBrowserParticipant = 8,
        NameWithIdOutsideMeetings = 16,
        NameFromCacheOutsideMeetings = 32,
        NameWithRoleInMeetings = 64,
    };
    // The usual form, also kept for a removed participant.
    static constexpr uint32_t kUsualNameFlags = 60;
    // The participant that a browser joins as.
    static constexpr int32_t kBrowserParticipantId = 777;

    CParticipantManager();
    ~CParticipantManager() override;

    void SetConnectParams(std::weak_ptr<CConnectParam> params);

    // Synchronisation with the service's registry: asked once, marked when the service starts it
    // unasked, complete at meeting command 13.
    void StartFullSynchronisation(uint32_t sessionId);
    void MarkFullSynchronisationStarted();
    void SynchronizationComplete();
    // Every known stream through the stream-registered signal, then each of its subscribers.
    void PublishRegisteredStreams();

    // Each returns the connection, which the caller keeps and disconnects. While synchronised the
    // first two call the slot for every known stream (and subscriber) before connecting it.
    boost::signals2::connection ConnectStreamRegistered(const StreamSlot& slot);
    boost::signals2::connection ConnectStreamClosed(const StreamSlot& slot);
    boost::signals2::connection ConnectSubscriptionChanged(const SubscriptionSlot& slot);
    // Called with a participant whose presenter role the registry gave or took away; the slot
    // reads the role from the registry, which holds it already.
    boost::signals2::connection ConnectPresenterChanged(const PresenterSlot& slot);

    // All participants in display order.
    std::vector<ParticipantIdentifier> GetSortedParticipantIdentifiers() const;
    // The partner of a two-party session; invalid when there is none.
    ParticipantIdentifier GetPartnerIdentifier() const;
    // The presenter when it is another participant; else, once synchronised, the first other
    // participant; else the zero identifier.
    ParticipantIdentifier GetPresenterIdentifier() const;

    std::wstring GetParticipantDisplayName(const ParticipantIdentifier& id, uint32_t flags) const;
    std::wstring GetPartnerDisplayName(uint32_t flags) const;

    bool HasShareMyFilesRight(const ParticipantIdentifier& id) const;
    bool HasShareMyFilesRightForRole(const ParticipantIdentifier& id) const;
    bool HasShareFilesWithMeRight(const ParticipantIdentifier& id) const;
    bool HasAnyFileSharingRight(const ParticipantIdentifier& id) const;

    // Asks the service for a stream of this session; the answer (stream ID in parameter 3), the
    // time-out after 15 seconds or a cancellation reach only the callback, which may be empty.
    // False when the own identifier is not set yet (the request goes out all the same).
    bool RegisterNewStream(uint32_t type, ResponseCallback callback, uint32_t priority, bool flag103,
                           uint32_t value105, bool isCached, bool flag102, uint64_t requiredFeatures,
                           const ParticipantIdentifier& target);
    bool RegisterNewStream(uint32_t type, ResponseCallback callback,
                           const std::shared_ptr<StreamRegistrationRequest>& request);

    // Applies a meeting command of the service: 2 done, 1 refused (or no error code 0), 3 not
    // allowed before synchronisation.
    int Received_MeetingCommand(const std::shared_ptr<rdhelper::BCommand>& command);

    // Base operations filled here.
    rdclientbase::RCAccessControl GetAccessControl() const override;
    rdclientbase::RCAccessControl::AccessValue GetAccess(rdclientbase::RCAccessControl::WhatAccess subject) const override;
    // Takes a session access-control record only as the service relays it for this session, and
    // never wider than the record the session runs with.
    void ProcessWrappedCommand(const rdhelper::BCommand& command) override;
    void OnRightsChanged(const ParticipantIdentifier& id, uint32_t category, uint32_t rightBits) override;
    void OnParticipantChanged(const ParticipantIdentifier& id, const rdhelper::CParticipant& participant) override;
    void OnParticipantFlagChanged(const ParticipantIdentifier& id, uint32_t flag, bool value) override;
    void OnMeetingFlagChanged(uint32_t switchNumber, bool value) override;
    bool ValidateAndDistributeCommand(const rdhelper::BCommand& command) override;
    void OnParticipantAdded(const ParticipantIdentifier& id) override;
    void OnParticipantRoleChanged(const ParticipantIdentifier& id, uint32_t oldRoleBits,
                                  uint32_t newRoleBits) override;
    void SendCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void SendWrappedCommand(const rdhelper::BCommand& command, uint32_t priority) override;

private:
    int Received_MeetingRegisterStream(const rdhelper::BCommand& command);
    int Received_MeetingCloseStream(const rdhelper::BCommand& command);
    int Received_MeetingSubscription(const rdhelper::BCommand& command);
    int Received_MeetingRemoveParticipant(const rdhelper::BCommand& command);
    void RaiseCachedStreamEvent(uint32_t eventType, const rdhelper::BCommand& command) const;
    // Closes received while the registry was still being sent, applied when it is complete.
    void ApplyClosesReceivedDuringSynchronisation();

    // The session ID of the connection parameters, when they are still there.
    std::shared_ptr<CConnectParam> LockConnectParams() const;
    uint32_t OwnSessionId() const { return GetMyParticipantIdentifier().GetLow(); }
    // Builds a display name without taking the publication lock.
    std::wstring DisplayNameOf(const ParticipantIdentifier& id, uint32_t flags,
                               const std::shared_ptr<CConnectParam>& params) const;
    static void SendToService(rdhelper::BCommand& command, ResponseCallback callback = {}, uint32_t timeoutSeconds = 0);

    boost::signals2::signal<void(const DataStream&)> m_streamRegistered;
    boost::signals2::signal<void(const DataStream&)> m_streamClosed;
    boost::signals2::signal<void(const DataStream&, const ParticipantIdentifier&, bool)> m_subscriptionChanged;
    boost::signals2::signal<void(const ParticipantIdentifier&)> m_presenterChanged;
    std::weak_ptr<CConnectParam> m_connectParams;
    // The display name the last removed participant had; under the registry's lock.
    std::wstring m_lastRemovedName;

    // Held while a stream change is applied and announced, and while a slot is replayed and
    // connected: a new slot sees each change once, in the replay or through the signal. Taken
    // before the registry's lock; slots may call back into the manager.
    mutable std::recursive_mutex m_publicationLock;
    // Streams closed in synchronisation state 1, under the registry's lock.
    std::set<uint32_t> m_closedDuringSynchronisation;
};

} // namespace rdshared
