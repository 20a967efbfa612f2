// Which items of a remote-control view's toolbar are hidden, whether the close item shows the
// partner's lock-at-session-end indicator, and the text of the ID label: the keys the toolbar
// follows. Each setter signals only a value that differs. Main thread only.
#pragma once

#include <QObject>
#include <QString>

namespace rdgui {

class ClientViewControllerToolbarMenuProperties : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool idLabelHidden READ isIdLabelHidden WRITE setIdLabelHidden NOTIFY idLabelHiddenChanged)
    Q_PROPERTY(bool closeHidden READ isCloseHidden WRITE setCloseHidden NOTIFY closeHiddenChanged)
    Q_PROPERTY(bool commentHidden READ isCommentHidden WRITE setCommentHidden NOTIFY commentHiddenChanged)
    Q_PROPERTY(bool ctlrAltDelHidden READ isCtlrAltDelHidden WRITE setCtlrAltDelHidden NOTIFY ctlrAltDelHiddenChanged)
    Q_PROPERTY(bool filetransferHidden READ isFiletransferHidden WRITE setFiletransferHidden
                   NOTIFY filetransferHiddenChanged)
    Q_PROPERTY(bool monitorsHidden READ isMonitorsHidden WRITE setMonitorsHidden NOTIFY monitorsHiddenChanged)
    Q_PROPERTY(bool remoteUpdateHidden READ isRemoteUpdateHidden WRITE setRemoteUpdateHidden
                   NOTIFY remoteUpdateHiddenChanged)
    Q_PROPERTY(bool requestRemoteControlHidden READ isRequestRemoteControlHidden WRITE setRequestRemoteControlHidden
                   NOTIFY requestRemoteControlHiddenChanged)
    Q_PROPERTY(bool toolsHidden READ isToolsHidden WRITE setToolsHidden NOTIFY toolsHiddenChanged)
    Q_PROPERTY(bool winUIEventHidden READ isWinUIEventHidden WRITE setWinUIEventHidden NOTIFY winUIEventHiddenChanged)
    Q_PROPERTY(bool autolockIndicatorShown READ isAutolockIndicatorShown WRITE setAutolockIndicatorShown
                   NOTIFY autolockIndicatorShownChanged)
    Q_PROPERTY(QString idLabel READ idLabel WRITE setIdLabel NOTIFY idLabelChanged)

public:
    explicit ClientViewControllerToolbarMenuProperties(QObject* parent = nullptr) : QObject(parent) {}

    bool isIdLabelHidden() const { return m_idLabelHidden; }
    bool isCloseHidden() const { return m_closeHidden; }
    bool isCommentHidden() const { return m_commentHidden; }
    bool isCtlrAltDelHidden() const { return m_ctlrAltDelHidden; }
    bool isFiletransferHidden() const { return m_filetransferHidden; }
    bool isMonitorsHidden() const { return m_monitorsHidden; }
    bool isRemoteUpdateHidden() const { return m_remoteUpdateHidden; }
    bool isRequestRemoteControlHidden() const { return m_requestRemoteControlHidden; }
    bool isToolsHidden() const { return m_toolsHidden; }
    bool isWinUIEventHidden() const { return m_winUIEventHidden; }
    bool isAutolockIndicatorShown() const { return m_autolockIndicatorShown; }
    QString idLabel() const { return m_idLabel; }

    void setIdLabelHidden(bool value);
    void setCloseHidden(bool value);
    void setCommentHidden(bool value);
    void setCtlrAltDelHidden(bool value);
    void setFiletransferHidden(bool value);
    void setMonitorsHidden(bool value);
    void setRemoteUpdateHidden(bool value);
    void setRequestRemoteControlHidden(bool value);
    void setToolsHidden(bool value);
    void setWinUIEventHidden(bool value);
    void setAutolockIndicatorShown(bool value);
    void setIdLabel(const QString& text);

signals:
    void idLabelHiddenChanged();
    void closeHiddenChanged();
    void commentHiddenChanged();
    void ctlrAltDelHiddenChanged();
    void filetransferHiddenChanged();
    void monitorsHiddenChanged();
    void remoteUpdateHiddenChanged();
    void requestRemoteControlHiddenChanged();
    void toolsHiddenChanged();
    void winUIEventHiddenChanged();
    void autolockIndicatorShownChanged();
    void idLabelChanged();

private:
    bool m_idLabelHidden = false;
    bool m_closeHidden = false;
    bool m_commentHidden = false;
    bool m_ctlrAltDelHidden = false;
    bool m_filetransferHidden = false;
    bool m_monitorsHidden = false;
    bool m_remoteUpdateHidden = false;
    bool m_requestRemoteControlHidden = false;
    bool m_toolsHidden = false;
    bool m_winUIEventHidden = false;
    bool m_autolockIndicatorShown = false;
    QString m_idLabel;
};

} // namespace rdgui
