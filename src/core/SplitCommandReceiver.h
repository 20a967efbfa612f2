// Rebuilds command records from the bodies of the transport commands that ToCCommands made, as
// they arrive from one sending channel (the router has removed the routing prefix). A body below
// its treatment's full size ends a record; a full-size body that does not complete one leaves it
// pending for the next. One object per channel, used on one thread at a time.
#pragma once

#include "crypto/SessionKey.h"

#include <cstdint>
#include <vector>

namespace rdhelper {

class BCommand;

class SplitCommandReceiver {
public:
    // Bodies of at least these lengths (as received) may continue in the next one.
    static constexpr uint32_t PlainFullSize = 32728;
    static constexpr uint32_t RsaFullSize = 32640;
    static constexpr uint32_t SessionKeyFullSize = 31748;
    // A pending record that would grow beyond this is dropped: no sender needs more.
    static constexpr uint32_t MaxPendingSize = 16 * 1024 * 1024;
    // Clear bodies that are dropped are dumped up to this length, at debug level only.
    static constexpr uint32_t MaxDumpLength = 1024;

    enum class Outcome { Complete, Pending, Dropped };

    // The key for CMD_BUDDY_ENCRYPTED bodies that are not RSA cipher text; may be replaced any time.
    void SetSessionKey(SessionKeyPtr sessionKey) { m_sessionKey = std::move(sessionKey); }

    // CMD_BUDDY_ENCRYPTED bodies are decrypted (RSA with the own exchange key when their length is a
    // multiple of 128, else with the session key); any other type is taken as clear. On Complete
    // `record` holds the rebuilt record.
    Outcome Receive(uint16_t type, const uint8_t* body, uint32_t length, BCommand& record);

    bool HasPending() const { return m_pending; }
    uint32_t PendingSize() const { return uint32_t(m_buffer.size()); }
    void Reset();

private:
    // How far the pending bytes are known to form a record, without parsing them again.
    enum class Scan { Complete, Incomplete, TooLarge };
    Scan ScanRecord();
    bool Decode(uint16_t type, const uint8_t* body, uint32_t length);
    Outcome Drop(const wchar_t* reason, uint16_t type, const uint8_t* body, uint32_t length, bool keepPending);

    SessionKeyPtr m_sessionKey;
    std::vector<uint8_t> m_buffer;
    bool m_pending = false;
    // Scan position: the next entry header and the entries still to come.
    bool m_scanStarted = false;
    uint64_t m_scanOffset = 0;
    uint32_t m_scanRemaining = 0;
};

} // namespace rdhelper
