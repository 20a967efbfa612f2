// The service's login block records, one per partner ID, in memory for the life of the service:
// the interface processes' logins fetch a partner's record at their start and hand their changes
// back at their end (IPC control type 46). Changes of the time and the level arrive as increases,
// so logins that overlap add up instead of overwriting each other.
#pragma once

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
    // The answer to a query (zeros for a partner without a record; a query makes none). Nothing
    // for an update, or for a command without an action.
    std::optional<rdhelper::BCommand> Receive(const rdhelper::BCommand& command);

    std::optional<rdclientbase::BlockInformation> Find(uint32_t partnerId) const;
    std::size_t Size() const;

private:
    void Update(uint32_t partnerId, const rdhelper::BCommand& command);

    mutable std::mutex m_lock;
    std::list<rdclientbase::BlockInformation> m_records;
};

} // namespace rdnetwork
