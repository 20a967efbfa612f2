// The proxy settings sheet: no proxy, the system's proxies or a manual proxy with its address,
// port, user name and password. OK sends the choice to the service, or keeps the sheet open with
// the focus on the field to mend (and a message for a port outside 1 to 65535); Cancel sends
// nothing. Main thread only.
#pragma once

#include "ui/preferences/ProxyDialogModel.h"
#include "ui/qt/kit/DialogBaseWindowController.h"

#include <functional>

class QButtonGroup;
class QLabel;
class QLineEdit;

namespace rdgui {

class QtProxyDialog : public DialogBaseWindowController {
    Q_OBJECT

public:
    // Where the command goes: the service over the process's IPC link by default.
    using Sender = std::function<void(rdhelper::BCommand&)>;

    explicit QtProxyDialog(QObject* parent = nullptr, Sender sender = {});

    void closeDialogOK() override;
    const ProxyDialogModel& Model() const { return m_model; }
    QLineEdit* AddressField() const { return m_ip; }
    QLineEdit* PortField() const { return m_port; }
    QLineEdit* UserField() const { return m_user; }
    QLineEdit* PasswordField() const { return m_password; }
    QLabel* MessageLabel() const { return m_message; }
    void SelectMode(int mode);

protected:
    QDialog* loadWindow() override;

private:
    void ReadFields();
    void UpdateEnabled();

    Sender m_sender;
    ProxyDialogModel m_model;
    QButtonGroup* m_modes = nullptr;
    QLineEdit* m_ip = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_message = nullptr;
};

} // namespace rdgui
