// The service's login block records, one per partner ID and one per LAN caller's address, in
// memory for the life of the service: the interface processes' logins read a record at their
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
    // Any local process may send updates for any partner ID; past this many records the oldest
    // goes, so the store stays bounded and the newest logins keep their throttle.
    static constexpr std::size_t kMaxRecords = 4096;

    // The answer to a query or an attempt (zeros for a partner without a record; a query makes
    // none). Nothing for an update or a return, or for a command without an action.
    std::optional<rdhelper::BCommand> Receive(const rdhelper::BCommand& command);

    std::optional<rdclientbase::BlockInformation>
    Find(uint32_t partnerId, uint8_t key = rdclientbase::BlockInformationCommand::KeyPartnerId) const;
    std::size_t Size() const;

private:
    struct Entry {
        uint8_t key;
        rdclientbase::BlockInformation record;
    };
    using Entries = std::list<Entry>;

    // Under the lock.
    Entries::iterator Locate(uint8_t key, uint32_t id);
    rdclientbase::BlockInformation& Add(uint8_t key, uint32_t id);
    void Update(Entries::iterator found, uint8_t key, uint32_t id, const rdhelper::BCommand& command);

    mutable std::mutex m_lock;
    rdhelper::LogRepeatLimiter m_fullLog{[] { return std::wstring(L"BlockInformationStore"); }};
    Entries m_records;
};

} // namespace rdnetwork
