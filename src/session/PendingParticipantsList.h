// The join requests of a meeting that wait for a decision, and the decisions taken on them. The
// participant manager owns one and hands it every pending-participant meeting command; while the
// own participant may decide on join requests the list is active and announces requests and
// decisions through its signals, otherwise it keeps the requests quietly.
#pragma once

#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "core/ParticipantIdentifier.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace rdhelper {

struct PendingParticipantChangeEnums {
    enum Action : uint32_t {
        Added = 1,
        Removed = 2,
        Accepted = 3,
        Denied = 4,
    };
};

} // namespace rdhelper

namespace rdclientbase {

class CParticipantManagerBase;

struct PendingParticipant {
    // A request's state: waiting, or the action of the latest decision.
    static constexpr uint32_t StateWaiting = 1;

    std::wstring name;
    uint32_t state = StateWaiting;
    uint32_t accountId = 0;
    std::string pictureUrl;
};

class PendingParticipantsList {
public:
    using Action = rdhelper::PendingParticipantChangeEnums::Action;
    using AddedSignal = boost::signals2::signal<void(const rdhelper::ParticipantIdentifier&, const PendingParticipant&)>;
    using RemovedSignal = boost::signals2::signal<void(const rdhelper::ParticipantIdentifier&)>;
    using ChangedSignal = boost::signals2::signal<void(const rdhelper::ParticipantIdentifier&, Action)>;
    // Whether the service vouches for the account ID that a join request of the participant
    // carries. Asked under the list's locks: it must not call back into the list.
    using AccountVerifier = std::function<bool(const rdhelper::ParticipantIdentifier&, uint32_t accountId)>;

    // Meeting command subtype and its parameters.
    static constexpr uint8_t kSubtype = 236;
    static constexpr uint8_t kParamAction = 200;
    static constexpr uint8_t kParamParticipant = 201;
    static constexpr uint8_t kParamName = 202;
    static constexpr uint8_t kParamUnused = 203;
    static constexpr uint8_t kParamAccountId = 204;
    static constexpr uint8_t kParamPicture = 205;
    // The nested picture command: its type and the parameter holding the URL.
    static constexpr uint8_t kPictureCommandType = 1;
    static constexpr uint8_t kParamPictureUrl = 100;
    // Requests come from strangers: beyond this many a new one is refused and logged.
    static constexpr std::size_t kMaxRequests = 256;

    explicit PendingParticipantsList(CParticipantManagerBase& owner);
    ~PendingParticipantsList();
    PendingParticipantsList(const PendingParticipantsList&) = delete;
    PendingParticipantsList& operator=(const PendingParticipantsList&) = delete;

    // Applies a pending-participant command: 1 when it changed the list, else 0.
    int PendingParticipantChanged(const rdhelper::BCommand& command);
    // Activation announces the waiting requests, deactivation withdraws every request.
    void SetActive(bool active);
    bool IsActive() const { return m_active.load(); }
    // Decisions, taken only while active.
    void Accept(const rdhelper::ParticipantIdentifier& participant);
    void Deny(const rdhelper::ParticipantIdentifier& participant);
    // An account ID when `isAccountId` is set, else the high half of a participant identifier.
    void AddAutoAcceptEntry(uint32_t number, bool isAccountId);
    // A participant removed from the meeting is no longer let in unasked.
    void RemoveAutoAcceptEntry(uint32_t number, bool isAccountId);
    // By participant number; by account ID only when the verifier vouches for the account.
    bool IsAutoAccepted(const rdhelper::BCommand& command) const;
    // Without a verifier no account ID is trusted: such requests stay waiting.
    void SetAccountVerifier(AccountVerifier verifier);

    // One added-command per waiting request, in identifier order.
    std::vector<rdhelper::BCommand> GetWaitingRequestCommands() const;
    // A copy of the request, when there is one.
    bool GetRequest(const rdhelper::ParticipantIdentifier& participant, PendingParticipant& request) const;
    std::size_t GetRequestCount() const;
    // Drops every request and leaves the list inactive, announcing nothing: for a manager that
    // starts over.
    void Clear();

    static rdhelper::BCommand BuildPendingParticipantCommand(uint32_t action,
                                                             const rdhelper::ParticipantIdentifier& participant,
                                                             const std::wstring& name, uint32_t value203,
                                                             uint32_t accountId, const std::string& pictureUrl);
    // The URL of a nested picture command; empty for one of another type or a malformed one.
    static std::string ReadPictureUrl(const rdhelper::BCommand& command);

    boost::signals2::connection ConnectAdded(const AddedSignal::slot_type& slot);
    boost::signals2::connection ConnectRemoved(const RemovedSignal::slot_type& slot);
    boost::signals2::connection ConnectChanged(const ChangedSignal::slot_type& slot);

private:
    void Decide(const rdhelper::ParticipantIdentifier& participant, Action action);

    CParticipantManagerBase& m_owner;
    std::atomic<bool> m_active{false};
    std::map<rdhelper::ParticipantIdentifier, PendingParticipant> m_requests;
    mutable std::mutex m_requestsLock;
    AddedSignal m_added;
    RemovedSignal m_removed;
    ChangedSignal m_changed;
    mutable std::mutex m_autoAcceptLock;
    std::set<uint32_t> m_autoAcceptParticipants;
    std::set<uint32_t> m_autoAcceptAccounts;
    AccountVerifier m_accountVerifier;
};

} // namespace rdclientbase
