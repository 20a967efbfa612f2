// The flow-control settings of one transmission channel: bytes per package, packages in flight
// beyond the acknowledged ones, and whether small items may ride on an item's last package. Only a
// private-stream channel (mode 2) to a partner of data-transceiver version 2 or later may leave
// the defaults. The maker and its transmitter share it: one thread changes it while the
// transmitter's thread reads it for every package, so its values are atomics.
#pragma once

#include "core/LogRepeatLimiter.h"

#include <atomic>
#include <cstdint>

namespace rddatatransceiver {

class TransmissionControl {
public:
    static constexpr int32_t kModeSessionStreams = 1;
    static constexpr int32_t kModePrivateStream = 2;
    // The partner's data-transceiver version from which bundling and dynamic sizes are allowed.
    static constexpr int32_t kVersionDynamic = 2;

    static constexpr uint32_t kDefaultPackageSize = 32255;
    static constexpr uint32_t kDefaultSendAhead = 15;
    static constexpr uint32_t kLargestPackageSize = 1032160; // the default doubled five times
    static constexpr uint32_t kLargestSendAhead = 120;

    TransmissionControl(int32_t mode, int32_t version);
    TransmissionControl(const TransmissionControl&) = delete;
    TransmissionControl& operator=(const TransmissionControl&) = delete;

    // Each stores its value only on a channel that allows it; otherwise it logs why not.
    void SetBundling(bool enabled);
    void SetSendAhead(uint32_t packages);
    void SetPackageSize(uint32_t bytes);

    bool IsBundlingEnabled() const { return m_bundling.load(); }
    uint32_t GetSendAhead() const { return m_sendAhead.load(); }
    uint32_t GetPackageSize() const { return m_packageSize.load(); }
    int32_t GetMode() const { return m_mode; }
    int32_t GetVersion() const { return m_version; }

    // Grows package size and send-ahead with the total size of the data, never below the defaults.
    void SetDynamicChunksByTotalSize(uint64_t totalSize);

    // How long a side waits for its partner's next package or acknowledgement before it gives up:
    // one value for the whole process, 60000 ms unless a test program shortens it.
    static constexpr uint32_t kDefaultWaitTimeout = 60000;
    static uint32_t GetWaitTimeout() { return s_waitTimeout.load(); }
    static uint64_t GetWaitTimeoutMicroseconds() { return uint64_t(GetWaitTimeout()) * 1000; }
    // Takes 1 to kDefaultWaitTimeout ms; other values leave the wait as it is. Waits already under
    // way keep the value they started with.
    static void SetWaitTimeout(uint32_t milliseconds);

    // The lines that a partner's requests cause, limited over the channel's life rather than one
    // transmission's: a partner that asks again and again gets a transmitter each time.
    rdhelper::LogRepeatLimiter& Log() { return m_log; }

private:
    bool AllowsDynamic() const { return m_version >= kVersionDynamic && m_mode == kModePrivateStream; }

    static inline std::atomic<uint32_t> s_waitTimeout{kDefaultWaitTimeout};

    const int32_t m_mode;
    const int32_t m_version;
    std::atomic<bool> m_bundling{false};
    std::atomic<uint32_t> m_sendAhead{kDefaultSendAhead};
    std::atomic<uint32_t> m_packageSize{kDefaultPackageSize};
    rdhelper::LogRepeatLimiter m_log{[] { return std::wstring(L"TransmissionControl"); }};
};

} // namespace rddatatransceiver
