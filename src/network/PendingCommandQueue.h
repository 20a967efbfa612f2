// Commands the service keeps for processes of an OS session that have not come, or not yet said
// they are ready: one list per OS session, each entry a copy of the command with the process
// types that still have to receive it and, when it is meant for one process only, that process's
// ID. Lists are bounded (a local process or a partner can make the service send without end): the
// oldest entry goes first, one session's commands push out only that session's, and each drop is
// logged through a limiter. Not locked: the owner guards it.
#pragma once

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace rdnetwork {

struct PendingCommand {
    rdhelper::BCommand command;
    // The types that still have to receive it.
    uint32_t mask = 0;
    // 0: any process of those types.
    uint32_t targetPid = 0;
    // The network session it names (parameter 252), read once.
    uint32_t rdSessionId = 0;
    // Its wire size, what it holds of the list's byte bound.
    uint64_t bytes = 0;
    // A copy for a process that was linked but not yet ready: it goes when that process leaves.
    bool forLinkedProcess = false;
};

class PendingCommandQueue {
public:
    // Entries of one OS session's list.
    static constexpr std::size_t kMaxPerOSSession = 256;
    // Of those, the most that name one network session (parameter 252).
    static constexpr std::size_t kMaxPerSession = 64;
    // The bytes one OS session's list holds at most: a local process may relay frames of tens of
    // megabytes to a type that never connects. The newest entry stays even when it alone is larger.
    static constexpr uint64_t kMaxBytesPerOSSession = 16u << 20;
    // A list longer than this is logged; the mark then doubles, for every list alike.
    static constexpr std::size_t kFirstWarningSize = 128;

    PendingCommandQueue();
    ~PendingCommandQueue();
    PendingCommandQueue(const PendingCommandQueue&) = delete;
    PendingCommandQueue& operator=(const PendingCommandQueue&) = delete;

    void Push(int32_t osSession, const rdhelper::BCommand& command, uint32_t mask, uint32_t targetPid,
              bool forLinkedProcess = false);
    // What is due for a process of that type and ID, in the order it was kept; the type leaves
    // each entry, and an entry with no type left goes.
    std::vector<rdhelper::BCommand> TakeDue(int32_t osSession, uint32_t processType, uint32_t pid);
    // A network session has ended: its entries keep only the types connected now (these still
    // report themselves ready); an entry with none left goes.
    void DropOfSession(int32_t osSession, uint32_t rdSessionId, uint32_t connectedTypes);
    // A process left before it reported itself ready: the copies kept for it as a linked process go.
    void DropOfProcess(int32_t osSession, uint32_t processType, uint32_t pid);
    void Clear();

    std::vector<PendingCommand> EntriesOf(int32_t osSession) const;
    std::size_t Size() const;

private:
    struct List {
        std::deque<PendingCommand> entries;
        // Entries per network session, so that a push need not count them.
        std::map<uint32_t, std::size_t> perSession;
        uint64_t bytes = 0;

        std::deque<PendingCommand>::iterator Erase(std::deque<PendingCommand>::iterator entry);
    };
    void Trim(int32_t osSession, List& list, uint32_t rdSessionId);

    std::map<int32_t, List> m_Lists;
    std::size_t m_WarningSize = kFirstWarningSize;
    rdhelper::LogRepeatLimiter m_DropLog;
};

} // namespace rdnetwork
