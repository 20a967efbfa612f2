// The connection information window: a small transient window above its session window that
// shows, once a second, the session's rights, connection type, duration, traffic, remote display
// and partner version. It closes itself when the session has ended. Main thread only.
#pragma once

#include "ui/qt/kit/DialogBaseWindowController.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>

class QLabel;
class QTimer;

namespace rdgui {

class CRemoteDesktop;
class CServerClientBaseGUI;
struct ConnectionInfoRecord;

// The window that opened the information window; it owns the controller and releases it in
// closeConnectionInfo.
class ConnectionInfoControllerDelegate {
public:
    virtual ~ConnectionInfoControllerDelegate() = default;
    virtual QWidget* window() = 0;
    virtual void closeConnectionInfo() = 0;
};

class ConnectionInfoController : public DialogBaseWindowController {
    Q_OBJECT

public:
    static constexpr int kRefreshIntervalMs = 1000;
    static constexpr std::size_t kMaxPartnerNameLength = 60;

    using UpdateFunction = std::function<bool(ConnectionInfoRecord&, const std::weak_ptr<CServerClientBaseGUI>&,
                                              const std::weak_ptr<CRemoteDesktop>&)>;

    ConnectionInfoController(std::weak_ptr<CServerClientBaseGUI> session, std::weak_ptr<CRemoteDesktop> remoteDesktop,
                             ConnectionInfoControllerDelegate* parentController, const QString& partnerName,
                             QObject* parent = nullptr);
    ~ConnectionInfoController() override;

    std::weak_ptr<CServerClientBaseGUI> serverClientBaseGUI() const { return m_session; }
    void setServerClientBaseGUI(std::weak_ptr<CServerClientBaseGUI> session) { m_session = std::move(session); }
    std::weak_ptr<CRemoteDesktop> remoteDesktop() const { return m_remoteDesktop; }
    void setRemoteDesktop(std::weak_ptr<CRemoteDesktop> remoteDesktop) { m_remoteDesktop = std::move(remoteDesktop); }
    ConnectionInfoControllerDelegate* parentController() const { return m_parentController; }
    void setParentController(ConnectionInfoControllerDelegate* parentController) { m_parentController = parentController; }
    QString partnerName() const { return m_partnerName; }
    void setPartnerName(const QString& partnerName) { m_partnerName = partnerName; }
    QTimer* timer() const { return m_timer; }
    bool scaleBackground() const override { return true; }

    // The texts under their keys, as last shown.
    const QVariantMap& content() const { return m_content; }
    QLabel* label(const QString& key) const;

    // Replaces the gatherer (the tests feed their own records).
    void setUpdateFunction(UpdateFunction update) { m_update = std::move(update); }

    // One refresh; closes the window when the session is over.
    void onTimer();

protected:
    QDialog* loadWindow() override;
    void awakeFromNib() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WindowWillClose();

    std::weak_ptr<CServerClientBaseGUI> m_session;
    std::weak_ptr<CRemoteDesktop> m_remoteDesktop;
    ConnectionInfoControllerDelegate* m_parentController = nullptr;
    QString m_partnerName;
    QTimer* m_timer = nullptr;
    UpdateFunction m_update;
    QVariantMap m_content;
    // The window is a child of its parent's window and may go with it before the controller.
    std::map<QString, QPointer<QLabel>> m_labels;
    // Compared by address only: while the window is destroyed it is no longer a QDialog.
    QPointer<QObject> m_dialog;
    QMetaObject::Connection m_dialogDestroyed;
};

} // namespace rdgui
