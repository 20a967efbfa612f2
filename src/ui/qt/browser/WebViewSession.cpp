/*
 * Binds a browser controller to the window's JavaScript caller and start address. The constructor
 * hands the caller to the controller's bridge and builds the root address; page requests then pass
 * through Dispatch to the controller's dispatcher. Without a controller the address stays empty
 * and requests get a default answer.
 */
#include "ui/qt/browser/WebViewSession.h"

#include "core/Logging.h"
#include "ui/qt/browser/CertificateTrust.h"
#include "ui/qt/browser/JavaScriptCaller.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace rdgui::BrowserUI {

WebViewSession::WebViewSession(std::shared_ptr<IBrowserUIController> controller)
    : m_controller(std::move(controller)),
      m_javaScriptCaller(std::make_shared<JavaScriptCaller>())
{
    trustedAuthorityFile = TrustedWebAuthorityFile();
    if (!m_controller)
        return;
    // The getter holds the caller itself, not the session, so the bridge can still ask for it
    // after the session is gone.
    if (const auto bridge = m_controller->GetJavaScriptBridge()) {
        bridge->SetJavaScriptCallerGetter([caller = m_javaScriptCaller]() -> std::shared_ptr<IJavaScriptCaller> {
            return caller;
        });
    }
    const std::wstring& startPath = m_controller->GetStartPath();
    if (!startPath.empty()) {
        QUrl start;
        start.setScheme(QStringLiteral("http"));
        start.setHost(QString::fromLatin1(kInternalHost));
        start.setPath(stringWithWString(startPath));
        rootURL = start;
    }
}

WebViewSession::~WebViewSession()
{
    // The caller may outlive the session through the controller's bridge.
    m_javaScriptCaller->SetDelegate(nullptr);
}

InternalAnswer WebViewSession::Dispatch(const SRequestInfo& request) const
{
    if (!m_controller) {
        RD_LOG(rdhelper::LogLevel::Error, L"remoteSupportController is nil");
        return {};
    }
    const auto dispatcher = m_controller->GetRequestDispatcher();
    if (!dispatcher) {
        RD_LOG(rdhelper::LogLevel::Error, L"sessionDispatcher is nil");
        return {};
    }
    return AnswerRequest(dispatcher.get(), request);
}

void WebViewSession::WindowWillClose() const
{
    if (!windowWillCloseHandler || !QCoreApplication::instance())
        return;
    // Queued with its own copy of the handler: it runs after the closing code has returned, even
    // if the session is gone by then.
    QMetaObject::invokeMethod(QCoreApplication::instance(), windowWillCloseHandler, Qt::QueuedConnection);
}

} // namespace rdgui::BrowserUI
