// The service's login block records, one per partner ID, in memory for the life of the service:
// the interface processes' logins fetch a partner's record at their start and hand their changes
// back at their end (IPC control type 46). Changes of the time and the level arrive as increases,
// so logins that overlap add up instead of overwriting each other.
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

    // The answer to a query (zeros for a partner without a record; a query makes none). Nothing
    // for an update, or for a command without an action.
    std::optional<rdhelper::BCommand> Receive(const rdhelper::BCommand& command);

    std::optional<rdclientbase::BlockInformation> Find(uint32_t partnerId) const;
    std::size_t Size() const;

private:
    void Update(uint32_t partnerId, const rdhelper::BCommand& command);

    mutable std::mutex m_lock;
    rdhelper::LogRepeatLimiter m_fullLog{[] { return std::wstring(L"BlockInformationStore"); }};
    std::list<rdclientbase::BlockInformation> m_records;
};

} // namespace rdnetwork
