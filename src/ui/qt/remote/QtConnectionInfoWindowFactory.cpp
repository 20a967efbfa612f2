/*
 * Supplies connection-information windows to code that knows only an abstract factory. Each window
 * object holds weak references to its session and makes its Qt controller when first shown, so
 * creating one is cheap and touches no Qt object. Show and Close use the controller directly,
 * while the destructor hands it to the main thread.
 */
#include "ui/qt/remote/QtConnectionInfoWindowFactory.h"

#include "media/ConnectionInfoWindowOpener.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/remote/ConnectionInfoController.h"

namespace rdgui {

namespace {

// The controller is made on the main thread when first shown: a QObject belongs to the thread
// that made it, and the opener may run on any.
class QtConnectionInfoWindow : public IConnectionInfoWindow {
public:
    QtConnectionInfoWindow(std::weak_ptr<CServerClientBaseGUI> session, std::weak_ptr<CRemoteDesktop> remoteDesktop,
                           std::wstring partnerName)
        : m_session(std::move(session)), m_remoteDesktop(std::move(remoteDesktop)), m_partnerName(std::move(partnerName))
    {
    }
    ~QtConnectionInfoWindow() override
    {
        // The last owner may let go on any thread, but the controller has to die on the main one.
        // Its ownership moves into the callable and ends with it; the shared_ptr makes the lambda
        // copyable, which a captured unique_ptr would not.
        if (m_controller)
            CMainThreadCall::RunOrPost([controller = std::shared_ptr<ConnectionInfoController>(std::move(m_controller))] {});
    }
    void Show() override
    {
        if (!m_controller)
            m_controller = std::make_unique<ConnectionInfoController>(m_session, m_remoteDesktop, nullptr,
                                                                      stringWithWString(m_partnerName));
        m_controller->showWindow();
    }
    void Close() override
    {
        // The controller is dropped after closing, so the next Show builds a new one. Closing a
        // window that was never shown does nothing.
        if (m_controller)
            m_controller->closeDialogCancel();
        m_controller.reset();
    }

private:
    const std::weak_ptr<CServerClientBaseGUI> m_session;
    const std::weak_ptr<CRemoteDesktop> m_remoteDesktop;
    const std::wstring m_partnerName;
    std::unique_ptr<ConnectionInfoController> m_controller;
};

class QtConnectionInfoWindowFactory : public IConnectionInfoWindowFactory {
public:
    std::unique_ptr<IConnectionInfoWindow> Create(std::weak_ptr<CServerClientBaseGUI> session,
                                                  std::weak_ptr<CRemoteDesktop> remoteDesktop,
                                                  const std::wstring& partnerName) override
    {
        return std::make_unique<QtConnectionInfoWindow>(std::move(session), std::move(remoteDesktop), partnerName);
    }
};

} // namespace

void RegisterQtConnectionInfoWindows()
{
    ConnectionInfoWindowFactoryInstance.Set(std::make_shared<QtConnectionInfoWindowFactory>());
}

void UnregisterQtConnectionInfoWindows()
{
    ConnectionInfoWindowFactoryInstance.Reset();
}

} // namespace rdgui
