// The receiving side's buffer of one transmission: takes the packages that arrive, hands them to
// the reader one at a time and acknowledges each package once the reader has taken it, keeps the
// small appended items by format and index, and ends with a completion code. It holds no more
// than the sender may have in flight, and a reader waits for the next package no longer than the
// transmission control's wait.
#pragma once

#include "core/ByteArrayTuple.h"
#include "data/DataTransceiverPackets.h"
#include "data/TransmissionTypes.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace rddatatransceiver {

class TransmissionControl;

class ReceivingBuffer {
public:
    // Sends one acknowledgement; called with no lock of the buffer held.
    using Acknowledge = std::function<void()>;

    enum class AppendResult {
        Taken,
        Overrun, // more than the window allows, or a package larger than the package size
        Ended,   // the buffer has its completion code already
    };
    struct ReadResult {
        enum Status {
            Data,     // one package in `data` (may be empty when only items came)
            Ended,    // completed; `code` says how
            TimedOut, // nothing came within the control's wait: the buffer ended as timed out
        };
        Status status = Ended;
        rdhelper::ByteArrayTuple data;
        CompletionCode code = CompletionCode::Aborted;
    };

    ReceivingBuffer(std::shared_ptr<TransmissionControl> control, uint32_t format, uint32_t index,
                    Acknowledge acknowledge);
    ReceivingBuffer(const ReceivingBuffer&) = delete;
    ReceivingBuffer& operator=(const ReceivingBuffer&) = delete;

    AppendResult Append(rdhelper::ByteArrayTuple data, std::vector<ExtendedData> items);
    // Waits for the next package, the end, or the control's wait to pass without either.
    ReadResult Read();
    // The first code counts. Complete keeps what is queued for the reader; every other code
    // drops it.
    void Complete(CompletionCode code);
    std::optional<CompletionCode> GetCompletion() const;
    // The appended item of that format and index, taken out of the buffer.
    std::optional<ExtendedData> TakeItem(uint32_t format, uint32_t index);

    uint32_t GetFormat() const { return m_format; }
    uint32_t GetIndex() const { return m_index; }
    // Bytes of packages not yet read and of items not yet taken, and the most it holds.
    uint64_t HeldBytes() const;
    uint64_t Capacity() const;
    // Packages waiting for the reader.
    std::size_t QueuedPackages() const;

private:
    const std::shared_ptr<TransmissionControl> m_control;
    const uint32_t m_format;
    const uint32_t m_index;
    const Acknowledge m_acknowledge;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<rdhelper::ByteArrayTuple> m_packages;
    std::map<std::pair<uint32_t, uint32_t>, ExtendedData> m_items;
    uint64_t m_heldBytes = 0;
    std::optional<CompletionCode> m_completion;
};

} // namespace rddatatransceiver
