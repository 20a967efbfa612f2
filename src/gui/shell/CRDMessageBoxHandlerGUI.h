// The interface process's message-box handler. The one the start-up makes also holds the two
// handlers of the boxes other processes ask for (a described box, the quick-access question), so
// that they live exactly as long as the list of open boxes they add to.
#pragma once

#include "session/CRDMessageBoxHandler.h"

#include <memory>

namespace rdgui {

class IpcMessageBoxCommandHandler;
class QuickAccessMessageBoxCommandHandler;

class CRDMessageBoxHandlerGUI : public rdshared::CRDMessageBoxHandler {
public:
    CRDMessageBoxHandlerGUI() = default;
    // Releases both handlers before the base closes the listed boxes.
    ~CRDMessageBoxHandlerGUI() override;

    void SetIpcMessageBoxHandler(std::shared_ptr<IpcMessageBoxCommandHandler> handler);
    void SetQuickAccessMessageBoxHandler(std::shared_ptr<QuickAccessMessageBoxCommandHandler> handler);
    const std::shared_ptr<IpcMessageBoxCommandHandler>& GetIpcMessageBoxHandler() const { return m_ipcHandler; }
    const std::shared_ptr<QuickAccessMessageBoxCommandHandler>& GetQuickAccessMessageBoxHandler() const
    {
        return m_quickAccessHandler;
    }

private:
    std::shared_ptr<IpcMessageBoxCommandHandler> m_ipcHandler;
    std::shared_ptr<QuickAccessMessageBoxCommandHandler> m_quickAccessHandler;
};

} // namespace rdgui
