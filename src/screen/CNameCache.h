// The names the interface knows for partner IDs: the participant manager asks it for display
// names, and other processes of the product ask the interface process for names over the IPC
// link. One instance per process, made by the interface's start-up; until then there is none and
// callers skip their name work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdshared {

class CNameCache {
public:
    // Local IPC control commands (class 1) between the processes of the product.
    static constexpr uint8_t Control_NameCacheRequest = 62;  // parameter 1: the ID (u32)
    static constexpr uint8_t Control_NameCachePush = 63;     // 1 the ID, 2 contact name, 3 computer name
    static constexpr uint8_t ParamId = 1;
    static constexpr uint8_t ParamContactName = 2;
    static constexpr uint8_t ParamComputerName = 3;

    virtual ~CNameCache() = default;

    // Told the ID of each participant the participant manager takes in.
    virtual void NoteParticipant(uint32_t) {}
    virtual std::wstring GetPreferredName(uint32_t) { return {}; }
    virtual std::wstring GetComputerName(uint32_t id) = 0;
    virtual std::wstring GetContactName(uint32_t id) = 0;
    // IPC control commands 63 (a push) and 62 (a request) of another process.
    virtual void Received_NameCachePush(const rdhelper::BCommand&) {}
    virtual void Received_NameCacheRequest(const rdhelper::BCommand&) {}

    // The preferred name when asked for, then the computer's, then the contact's; empty when
    // all are.
    std::wstring GetName(uint32_t id, bool tryPreferred);

    // The process-wide instance; empty before one was made.
    static std::shared_ptr<CNameCache> GetInstance();
    // Installs the process-wide instance once; false, leaving the first, on a later call.
    static bool CreateInstance(std::shared_ptr<CNameCache> instance);
    // For tests: forgets the instance.
    static void ResetInstanceForTesting();
};

} // namespace rdshared
