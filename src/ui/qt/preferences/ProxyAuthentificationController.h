// The proxy authentication dialog: the proxy's description, a user-name field, a password field
// and a "save the credentials" check box with OK and Cancel. The main window shows it as a sheet
// when the service asks for proxy credentials; it reports once, when it ends, whether it was
// accepted and what the fields held. Main thread only.
#pragma once

#include "ui/qt/kit/DialogBaseWindowController.h"

#include <QString>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace rdgui {

class ProxyAuthentificationController : public DialogBaseWindowController {
    Q_OBJECT

public:
    static constexpr const char* kWindowTitle = "Proxy authentication";
    // Accepted (OK), user name, password, save the credentials.
    using Callback = std::function<void(bool, const QString&, const QString&, bool)>;

    ProxyAuthentificationController(const QString& username, const QString& password, const QString& description,
                                    Callback callback, QObject* parent = nullptr);
    ~ProxyAuthentificationController() override;

    QString username() const;
    QString password() const;
    bool saveCredentials() const;
    const Callback& proxyAuthentificationCallback() const { return m_callback; }

protected:
    QDialog* loadWindow() override;

private:
    const QString m_initialUsername;
    const QString m_initialPassword;
    const QString m_description;
    const Callback m_callback;
    QLabel* m_descriptionLabel = nullptr;
    QLineEdit* m_usernameField = nullptr;
    QLineEdit* m_passwordField = nullptr;
    QCheckBox* m_saveBox = nullptr;
};

} // namespace rdgui
