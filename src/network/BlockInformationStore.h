// The service's login block records, one per partner ID of routed logins, one per partner ID a
// LAN caller claims and one per LAN caller's address, for each local user whose sessions serve
// logins, in memory for the life of the service: a user's login processes (GUI and desktop
// processes) read a record at the start of a login, count their attempts in it as they happen and
// report at their end what their login added to the block (IPC control type 46), so that a
// partner's failures count across that user's processes and their restarts. A user's processes
// reach only that user's records, and each user's records have a share of their own: another
// local user can neither raise nor lift a block of the console user's logins, nor take its room.
// A record goes only at the request of a GUI process after the service was told of a successful
// login of that partner by a login process of the same user; a desktop process's login that got
// in only starts the partner's count of failures afresh.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "login/BlockInformation.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

class BlockInformationStore {
public:
    // The records one local user's logins may hold. Past the bound a new record takes the place of
    // the user's oldest that holds nothing to keep (no block in force, no failed attempts); when
    // every one holds something, none is added: an attempt that finds no room is refused, so
    // that callers without end can neither lift a block nor grow the store.
    static constexpr std::size_t kMaxRecordsPerUser = 1024;

    // Who sent a command, as the connection knows it: the process type the service stamped for it
    // when its Control_InitIPC was accepted and the user ID the kernel gave for the socket.
    struct Sender {
        uint32_t processType = 0;
        uint32_t uid = 0;
    };

    // Whether the logins of that user may lower one of its records (give attempts back, report a
    // success, or set the count of failures below the record's without a block). The default
    // allows the service's own user and a user whose OS session serves an incoming session now,
    // where the logins of partners run.
    using LoweringCheck = std::function<bool(uint32_t uid)>;
    explicit BlockInformationStore(LoweringCheck mayLower = {});
    static bool ServesIncomingSession(uint32_t uid);

    // The answer to a query or an attempt (zeros for a partner without a record; a query makes
    // none), or a refusal for one from a process that runs no logins or an attempt without room.
    // Nothing for an update, a return or a success, or for a command without an action.
    std::optional<rdhelper::BCommand> Receive(const rdhelper::BCommand& command, Sender sender);

    // The record of that user's logins.
    std::optional<rdclientbase::BlockInformation>
    Find(uint32_t uid, uint32_t partnerId, uint8_t key = rdclientbase::BlockInformationCommand::KeyPartnerId) const;
    std::size_t Size() const;

private:
    struct Entry {
        uint8_t key;
        // The user whose logins the record counts: only that user's processes reach it, and it
        // counts against that user's share.
        uint32_t uid;
        // The user of the login process that last reported a successful login of the partner,
        // until a GUI process of that user drops the record.
        std::optional<uint32_t> succeededFor;
        rdclientbase::BlockInformation record;
    };
    using Entries = std::list<Entry>;

    // Under the lock.
    Entries::iterator Locate(uint32_t uid, uint8_t key, uint32_t id);
    // Null when there is no room.
    rdclientbase::BlockInformation* Add(uint32_t uid, uint8_t key, uint32_t id);
    void Update(Entries::iterator found, Sender sender, bool mayLower, uint8_t key, uint32_t id,
                const rdhelper::BCommand& command);
    bool MayRemove(const Entry& entry, Sender sender, uint32_t id);
    void LogLoweringRefused(Sender sender, uint32_t id, const wchar_t* what);

    const LoweringCheck m_mayLower;

    mutable std::mutex m_lock;
    rdhelper::LogRepeatLimiter m_fullLog{[] { return std::wstring(L"BlockInformationStore"); }};
    rdhelper::LogRepeatLimiter m_senderLog{[] { return std::wstring(L"BlockInformationStore"); }};
    rdhelper::LogRepeatLimiter m_removalLog{[] { return std::wstring(L"BlockInformationStore"); }};
    rdhelper::LogRepeatLimiter m_loweringLog{[] { return std::wstring(L"BlockInformationStore"); }};
    // Every login process counts and returns attempts as often as its partners try.
    rdhelper::LogRepeatLimiter m_attemptLog{[] { return std::wstring(L"BlockInformationStore"); }};
    Entries m_records;
};

} // namespace rdnetwork
