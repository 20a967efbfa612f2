// The interface's side of the message boxes other processes describe (control type 4): the box is
// made from the request's texts (string-table keys translated here), shown without blocking the
// link's thread, listed with the process-wide message-box handler so that a close request finds
// it, and its pressed button sent back when the requester named where the answer goes. Only the
// service gives these requests; a few boxes at most are open at once, further ones are dropped.
#pragma once

#include "ipc/IpcCommandHandlerBase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class InterProcessGUI;

class IpcMessageBoxCommandHandler : public rdinterprocessbase::IpcCommandHandlerBase {
public:
    static constexpr int32_t kPriority = 4;
    static constexpr uint8_t kControlMessageBox = 4;
    // Boxes of these requests carry this origin tag in the message-box handler's list.
    static constexpr uint32_t kOriginTag = 1;
    // A sender that floods the interface with boxes gets no more than this many windows.
    static constexpr int kMaxOpenBoxes = 4;

    // Whether a request comes from the service.
    using SenderCheck = std::function<bool(const rdhelper::BCommand& request)>;

    // A new handler, registered with the link, which it trusts for the sender; the caller keeps it.
    static std::shared_ptr<IpcMessageBoxCommandHandler> Create(const std::shared_ptr<InterProcessGUI>& link);
    // The same with the sender check given, for a link of another kind.
    static std::shared_ptr<IpcMessageBoxCommandHandler>
    Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link, SenderCheck fromService);

    IpcMessageBoxCommandHandler(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link,
                                SenderCheck fromService);
    ~IpcMessageBoxCommandHandler() override;

    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

    // Shows the described box, or closes the listed one for a close request.
    void HandleControlMessageBox(const rdhelper::BCommand& request);

    // Boxes of this handler that have not reported their result yet.
    int OpenBoxes() const;

    struct State;

private:
    void Dropped(uint32_t id, const std::wstring& messageKey);

    const std::shared_ptr<State> m_state;
};

} // namespace rdgui
