// Rebuilds the partner's BCommands from the legacy data receiver's in-order payloads: decrypts an
// encrypted payload with the session's incoming cipher (which runs in packet order), turns the
// first 12 bytes of the session's data, the partner's version greeting, into a greeting command,
// and parses each send class as its own byte stream (inflated when the class says so). Every
// command goes on with the partner's participant identifier when it has none. Not locked: its
// receiver calls it under the lock of its reorder queue, in packet order.
#pragma once

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "network/DataAccumulator.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rdhelper {
class BCommandStreamReader;
}

namespace rdnetwork {

class LegacyDataAccumulator : public DataAccumulator {
public:
    static constexpr uint32_t kGreetingSize = 12;
    static constexpr uint8_t kGreetingType = 53;
    static constexpr uint8_t kGreetingParamBytes = 1;
    static constexpr uint8_t kGreetingParamRouterText = 2;
    // Bit of a send class whose stream is deflated.
    static constexpr uint32_t kCompressedClassBit = 8;
    // Each class parser may wait for a command of up to 64 MiB, and the partner opens the classes:
    // the partial commands of all of them together hold at most this many bytes, and the parser
    // that goes past it is reset.
    static constexpr uint64_t kMaxPartialBytes = 64u << 20;
    // Sees every payload after decryption, before it is parsed (tests, diagnostics).
    using PayloadObserver = std::function<void(uint32_t sendClass, const uint8_t* data, uint32_t length)>;

    explicit LegacyDataAccumulator(RDSessionInformation& session);
    ~LegacyDataAccumulator() override;

    // False when the payload was dropped: encrypted while the session has no key.
    bool AddData(const uint8_t* data, uint32_t length, bool encrypted, uint32_t sendClass);
    // Gives a command without a participant the partner's, then routes it by its class.
    void ReceiveBCommand(rdhelper::BCommand& command) override;

    uint64_t BytesOfClass(uint32_t sendClass) const;
    uint64_t DroppedCount() const;
    void SetPayloadObserver(PayloadObserver observer) { m_Observer = std::move(observer); }

private:
    struct ClassParser {
        std::shared_ptr<rdhelper::BCommandStreamReader> Reader;
        // Its share of m_PartialBytes, as of the end of its last AddData.
        uint64_t PartialBytes = 0;
    };

    ClassParser& ParserOf(uint32_t sendClass);
    // After the parser was drained: its partial command against the shared budget.
    void BoundPartialCommand(ClassParser& parser, uint32_t sendClass, uint64_t partial);
    // Takes greeting bytes from the front; returns how many it took.
    uint32_t CollectGreeting(const uint8_t* data, uint32_t length);
    void DeliverGreeting();

    std::vector<uint8_t> m_Scratch;
    // Kept empty between AddData calls, for its parameter array.
    rdhelper::BCommand m_Command;
    // While AddData hands out commands in m_Command.
    bool m_Delivering = false;
    // Counts AddData calls, to see one made by a command handler during delivery.
    uint64_t m_AddDataCalls = 0;
    // Guards the parsers map only.
    std::mutex m_ParsersLock;
    std::map<uint32_t, ClassParser> m_Parsers;
    // The parsers of the byte-sized classes once made, for the AddData calls (which never overlap)
    // to find without the lock; the map keeps them alive.
    std::array<ClassParser*, 256> m_ParserOfByteClass{};
    // Sum of the parsers' PartialBytes.
    uint64_t m_PartialBytes = 0;
    std::array<uint8_t, kGreetingSize> m_Greeting{};
    uint32_t m_GreetingLength = 0;
    // Classes are bytes on the wire; a map keeps any other value.
    std::array<uint64_t, 256> m_BytesByByteClass{};
    std::map<uint32_t, uint64_t> m_BytesByClass;
    uint64_t m_Dropped = 0;
    // A partner can send encrypted data to a session without a key as often as it likes.
    rdhelper::LogRepeatLimiter m_LogLimiter;
    PayloadObserver m_Observer;
};

} // namespace rdnetwork
