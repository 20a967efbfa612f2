// The interface process's end of the IPC link. In the stand-alone program the network side runs in
// the same process, and the link goes over an in-process connector pair; the handshake is the same
// as over loopback.
#pragma once

#include "ipc/InterProcessShared.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace rdnetwork {
class CInterProcessNetwork;
}

namespace rdgui {

class InterProcessGUI : public rdshared::InterProcessShared {
public:
    InterProcessGUI();
    ~InterProcessGUI() override;

    // Joins the network side of this process and waits until the handshake is done; false when it
    // did not finish within the limit.
    bool ConnectInProcess(rdnetwork::CInterProcessNetwork& network, std::chrono::milliseconds limit);
    // Ends the in-process link without waiting for the worker thread of a loopback link.
    void DisconnectInProcess();
    // The network side's report of a session's end (session control, type 4), just before the
    // session's socket closes; on the link's thread.
    using SessionEndListener = std::function<void(uint32_t sessionId, const rdhelper::BCommand& report)>;
    void SetSessionEndListener(SessionEndListener listener);

protected:
    void OnIpcInitialized() override;
    void OnControl39(const rdhelper::BCommand&) override {}
    void LockScreen() override {}
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    void TerminateProcess() override {}
    // An in-process link has nothing to reconnect to.
    void RetryCommunication() override {}
    void UpdatePseudoSocketState(const rdhelper::BCommand& command, uint32_t socketId) override;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_initialized = false;
    SessionEndListener m_sessionEnded;
};

} // namespace rdgui
