// The interface's side of the message boxes other processes describe (control type 4): the box is
// made from the request's texts (string-table keys translated here), shown without blocking the
// link's thread, listed with the process-wide message-box handler so that a close request finds
// it, and its pressed button sent back to the requester when it asked for an answer. Each
// requester has a bounded number of boxes open, server messages shown for it included. A request
// may name a server message instead, and control type 67 asks for one by its ID outright.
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

namespace rdshared {
class IMessageBox;
}

namespace rdgui {

class InterProcessGUI;

class IpcMessageBoxCommandHandler : public rdinterprocessbase::IpcCommandHandlerBase {
public:
    static constexpr int32_t kPriority = 4;
    // Control types (class 1) this handler claims; 9 and 69 are claimed without an action.
    static constexpr uint8_t kControlMessageBox = 4;
    static constexpr uint8_t kControlClaimed9 = 9;
    static constexpr uint8_t kControlMessageLayerMessage = 67;
    static constexpr uint8_t kControlMessageLayerMessageResponse = 68;
    static constexpr uint8_t kControlClaimed69 = 69;
    // Session-control type (class 2) claimed without an action.
    static constexpr uint8_t kSessionClaimed20 = 20;
    // Parameters of a message-layer request and its answer.
    static constexpr uint8_t kParamMessageId = 1;
    static constexpr uint8_t kParamLayerAction = 1;
    static constexpr uint8_t kParamLayerByTimer = 2;
    // The action answered for a server message that the message layer did not take.
    static constexpr uint32_t kUnhandledLayerAction = 1;
    // Boxes of these requests carry this origin tag in the message-box handler's list.
    static constexpr uint32_t kOriginTag = 1;
    // One requester (a sending process type) gets no more than this many windows at once, and all
    // requesters together no more than the second figure.
    static constexpr int kMaxOpenBoxesPerRequester = 16;
    static constexpr int kMaxOpenBoxes = 64;
    // The only settings a box's do-not-show-again check box may write lie under this key.
    static constexpr const wchar_t* kSuppressionKeyPrefix = L"MsgBoxDontShow\\";

    // Whether the link a request came over is the verified one to the service.
    using SenderCheck = std::function<bool(const rdhelper::BCommand& request)>;
    // A new box of the interface, not yet shown; empty when there is none to show.
    using BoxFactory = std::function<std::shared_ptr<rdshared::IMessageBox>()>;

    // A new handler, registered with the link, which it trusts for the sender; the caller keeps it.
    static std::shared_ptr<IpcMessageBoxCommandHandler> Create(const std::shared_ptr<InterProcessGUI>& link,
                                                               BoxFactory factory);
    // The same with the sender check given, for a link of another kind.
    static std::shared_ptr<IpcMessageBoxCommandHandler>
    Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link, SenderCheck fromVerifiedLink,
           BoxFactory factory);

    IpcMessageBoxCommandHandler(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link,
                                SenderCheck fromVerifiedLink, BoxFactory factory);
    ~IpcMessageBoxCommandHandler() override;

    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

    // Shows the described box (or the server message it names), or closes the listed one for a
    // close request.
    void HandleControlMessageBox(const rdhelper::BCommand& request);
    // Shows a server message by its ID and answers with the chosen action.
    void HandleControlMessageLayerMessage(const rdhelper::BCommand& request);

    // Boxes of this handler, and server messages it had shown, that have not reported yet.
    int OpenBoxes() const;

    // Whether a requester's settings key may hold the do-not-show-again choice.
    static bool IsAllowedSuppressionKey(const std::wstring& key);

    struct State;

private:
    // Logs the refusal through the limiter and answers a waiting requester as closed unpressed.
    void RefuseTooMany(const rdhelper::BCommand& request, uint32_t boxId, uint32_t requester);

    const std::shared_ptr<State> m_state;
};

} // namespace rdgui
