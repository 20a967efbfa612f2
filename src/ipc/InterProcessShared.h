// The IPC link as every GUI-side process of the product has it: session commands go to the
// pseudo sockets through which sessions talk to their partners, wake-up requests go on to the
// service, the service may lock the screen and apply settings, the logging settings are applied
// once the link is up, and the link's worker thread is joined on stop. The GUI end derives from it.
#pragma once

#include "ipc/InterProcessBase.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace rdshared {

class SecureNetwork;

// The session core's table of pseudo sockets, as the link reaches it.
class IPseudoSocketTable {
public:
    virtual ~IPseudoSocketTable() = default;
    // Hands the command to the socket of that ID; false when there is none.
    virtual bool ReceiveCommand(uint32_t socketId, const rdhelper::BCommand& command) = 0;
    // Closes the socket of that ID with the value; false when there is none.
    virtual bool MarkClosed(uint32_t socketId, bool value) = 0;
};

class InterProcessShared : public rdinterprocessbase::InterProcessBase {
public:
    static constexpr uint8_t ParamSocketId = 252;
    static constexpr uint8_t SocketStateChanged = 4;   // class 2
    static constexpr uint8_t WakeupRequest = 5;        // class 13
    static constexpr uint8_t ControlWakeup = 70;       // class 1, to the service
    static constexpr uint8_t ControlShowMessage = 4;   // class 1, to the GUI
    static constexpr uint8_t ControlSettings = 3;
    static constexpr uint8_t ControlLockScreen = 115;

    InterProcessShared(uint32_t ownProcessType, std::weak_ptr<rdhelper::ISettings> clientSettings);
    ~InterProcessShared() override;

    // Joins the IPC thread first, without a time limit; never call it on that thread.
    void StopCommunication(uint32_t reason) override;
    // Asks the GUI process to show the message.
    virtual void ShowMessage(const std::wstring& text, const std::wstring& title);
    void SetPseudoSocketTable(std::weak_ptr<IPseudoSocketTable> table);

protected:
    void ProcessControlCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void ProcessSocketCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void ProcessPartnerCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void ProcessWakeupCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void OnIpcInitialized() override;
    virtual void UpdatePseudoSocketState(const rdhelper::BCommand& command, uint32_t socketId);
    virtual void OnControl24(const rdhelper::BCommand&) {}
    virtual void OnControl44(const rdhelper::BCommand&) {}
    virtual void OnControl39(const rdhelper::BCommand& command) = 0;
    void Received_LockScreen();
    // Starts the session manager's screen lock and does not wait for it.
    virtual void LockScreen();

    // The link's worker thread; a derived class starts it, StopCommunication joins it.
    void SetIpcThread(std::shared_ptr<std::thread> thread);

private:
    std::weak_ptr<rdhelper::ISettings> m_ClientSettings;
    std::weak_ptr<IPseudoSocketTable> m_PseudoSockets;
    // The encrypted command channel lives as long as the link, which feeds it the service's
    // acknowledgements.
    const std::shared_ptr<SecureNetwork> m_SecureNetwork;
    std::mutex m_ThreadMutex;
    std::shared_ptr<std::thread> m_IpcThread;
};

} // namespace rdshared
