// The window in which the user enters the partner's password for a connection: a plain entry, or
// in its advanced state the product password or a Windows login, each with the access control
// chosen for the session, the views swapped with a cross-fade. What shows and what OK accepts is
// the dialog model's; the window binds its fields to it and opens the access-control details as
// a sheet of its own. Main thread only.
#pragma once

#include "ui/preferences/PasswordDialogModel.h"
#include "ui/qt/kit/DialogBaseWindowController.h"

#include <QPointer>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace rdgui {

class AccessControlDetailsCommonController;
class AccessControlWrapper;
class RDViewCrossfader;

class PasswordDialogController : public DialogBaseWindowController {
    Q_OBJECT

public:
    static constexpr const char* kWindowTitle = "Partner's password";

    PasswordDialogController(const std::wstring& password, int lastAccessControlSelection, QObject* parent = nullptr);
    ~PasswordDialogController() override;

    PasswordDialogModel& model() { return m_model; }
    AccessControlWrapper& accessControl() { return *m_accessControl; }
    std::wstring password() const { return m_model.password.privatePassword(); }
    std::wstring username() const { return m_model.username; }

    // 1 remote control, 5 file transfer, 9 meeting: the access control it allows or forces.
    void setConnectionMode(int mode);
    // -1 unavailable, 0 denied, 1 administrators only, 2 allowed.
    void setWindowsLoginType(int type) { m_windowsLoginType = type; }
    void setAuthenticationTypeCanBeChanged(bool canBeChanged);
    // 1 shows the advanced view of the authentication type, anything else the plain entry.
    void setAdvancedState(int state);
    void changeAuthentication(unsigned type);
    void setInfoText(const std::wstring& text);

    // The views and controls, for a person's eyes and the tests.
    QWidget* shownView() const;
    QWidget* normalView() const { return m_normalView; }
    QWidget* passwordRondelmarkView() const { return m_rondelmarkView; }
    QWidget* passwordWindowView() const { return m_windowsView; }
    QLabel* infoLabel() const { return m_info; }
    QComboBox* popupButtonRondelmark() const { return m_popupRondelmark; }
    QComboBox* popupButtonWindows() const { return m_popupWindows; }
    QComboBox* authenticationChoice() const { return m_authentication; }
    QLineEdit* userField() const { return m_user; }
    QLineEdit* passwordField() const;
    QPushButton* advancedButton() const { return m_advanced; }
    QPushButton* detailsButton() const { return m_details; }

    void closeDialogOK() override;
    void clickACDetails();

protected:
    QDialog* loadWindow() override;
    void awakeFromNib() override;

private:
    QWidget* viewForState() const;
    void updateSubviews();
    void FillMenu(QComboBox& popup) const;
    void ShowAccessControl();
    void ShowInfo();
    QLineEdit* NewPasswordField(QWidget* parent);

    PasswordDialogModel m_model;
    std::unique_ptr<AccessControlWrapper> m_accessControl;
    int m_windowsLoginType = -1;
    bool m_authenticationTypeCanBeChanged = true;
    QLabel* m_info = nullptr;
    QStackedWidget* m_views = nullptr;
    RDViewCrossfader* m_crossfader = nullptr;
    QWidget* m_normalView = nullptr;
    QWidget* m_rondelmarkView = nullptr;
    QWidget* m_windowsView = nullptr;
    QLineEdit* m_normalPassword = nullptr;
    QLineEdit* m_rondelmarkPassword = nullptr;
    QLineEdit* m_windowsPassword = nullptr;
    QLineEdit* m_user = nullptr;
    QComboBox* m_popupRondelmark = nullptr;
    QComboBox* m_popupWindows = nullptr;
    QComboBox* m_authentication = nullptr;
    QPushButton* m_advanced = nullptr;
    QPushButton* m_details = nullptr;
    QPointer<AccessControlDetailsCommonController> m_detailsSheet;
};

} // namespace rdgui
