// The service's login block records, one per partner ID of routed logins, one per partner ID a
// LAN caller claims and one per LAN caller's address, each local user's apart, in memory for the
// life of the service: the interface processes' logins read a record at their
// start, count their attempts in it as they happen and hand their block back at their end (IPC
// control type 46). The later of the blocked-until times and the higher level win, so logins
// that overlap share one budget and one block instead of adding theirs up.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "session/BlockInformation.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

class BlockInformationStore {
public:
    // The records one local user holds at most. Past it a new record takes the place of the
    // oldest that holds nothing to keep (no block in force, no failed attempts); when every one
    // holds something, none is added: an attempt that finds no room is refused, so that callers
    // without end can neither lift another's block nor grow the store.
    static constexpr std::size_t kMaxRecords = 4096;

    // Who sent a command, as the connection knows it: the process type it announced and the user
    // ID the kernel gave for it.
    struct Sender {
        uint32_t processType = 0;
        uint32_t uid = 0;
    };

    // The answer to a query or an attempt (zeros for a partner without a record; a query makes
    // none), or a refusal for one from a process that runs no logins or an attempt without room.
    // Nothing for an update or a return, or for a command without an action.
    std::optional<rdhelper::BCommand> Receive(const rdhelper::BCommand& command, Sender sender);

    std::optional<rdclientbase::BlockInformation>
    Find(uint32_t partnerId, uint8_t key = rdclientbase::BlockInformationCommand::KeyPartnerId, uint32_t uid = 0) const;
    std::size_t Size() const;

private:
    struct Entry {
        uint32_t uid;
        uint8_t key;
        rdclientbase::BlockInformation record;
    };
    using Entries = std::list<Entry>;

    // Under the lock.
    Entries::iterator Locate(uint32_t uid, uint8_t key, uint32_t id);
    // Null when the user's records are full and all hold something.
    rdclientbase::BlockInformation* Add(uint32_t uid, uint8_t key, uint32_t id);
    void Update(Entries::iterator found, uint32_t uid, uint8_t key, uint32_t id, const rdhelper::BCommand& command);

    mutable std::mutex m_lock;
    rdhelper::LogRepeatLimiter m_fullLog{[] { return std::wstring(L"BlockInformationStore"); }};
    rdhelper::LogRepeatLimiter m_senderLog{[] { return std::wstring(L"BlockInformationStore"); }};
    Entries m_records;
};

} // namespace rdnetwork
