// A beacon that tells the interface's state manager that some session work is under way,
// for exactly as long as it runs: each change of its state goes out as a state command (IPC
// control type 54). Derived classes choose the way the command travels.
#pragma once

#include <cstdint>
#include <mutex>

namespace rdhelper {
class BCommand;
}

namespace rdclientbase {

class CGUIStateBeacon {
public:
    static constexpr uint8_t kCommandType = 54;
    static constexpr uint8_t kParamKind = 1;   // 4 bytes
    static constexpr uint8_t kParamState = 2;  // 1 byte
    static constexpr uint8_t kParamDetail = 3; // 4 bytes
    // Kinds the callers raise.
    static constexpr int32_t kKindNetwork = 4;
    static constexpr int32_t kKindAuthenticating = 8;
    static constexpr int32_t kKindConnecting = 9;

    // Sends nothing.
    CGUIStateBeacon(int32_t kind, int32_t detail, bool active);
    virtual ~CGUIStateBeacon() = default;
    CGUIStateBeacon(const CGUIStateBeacon&) = delete;
    CGUIStateBeacon& operator=(const CGUIStateBeacon&) = delete;

    // The connecting detail of a connection mode; 0, logged, for a mode it does not know.
    static int32_t GetSBPConnectingDetail(int32_t connectionMode);

    // Sends the new state once, outside the lock, when it differs from the old one.
    void SetState(bool active);
    bool IsActive() const;
    int32_t GetKind() const { return m_kind; }
    int32_t GetDetail() const { return m_detail; }

    rdhelper::BCommand CreateStateCommand(bool active) const;

protected:
    void SendState(bool active);
    virtual void Send(rdhelper::BCommand& command) = 0;

private:
    const int32_t m_kind;
    const int32_t m_detail;
    bool m_active;
    mutable std::mutex m_lock;
};

} // namespace rdclientbase
