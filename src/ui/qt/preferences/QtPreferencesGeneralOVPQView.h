// The view of the quick-support editions' general pane: a check box bound to the logging
// preference, the button that asks for the log folder, the options password with its
// confirmation, and the button that opens the proxy settings over the preferences window.
#pragma once

#include "ui/qt/preferences/QtPreferencesPaneView.h"

#include "ui/qt/preferences/QtProxyDialog.h"

#include <QPointer>

#include <memory>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace rdgui {

class PreferencesGeneralOVPQViewController;

class QtPreferencesGeneralOVPQView : public QtPreferencesPaneView {
    Q_OBJECT

public:
    explicit QtPreferencesGeneralOVPQView(std::shared_ptr<PreferencesGeneralOVPQViewController> pane,
                                          QWidget* parent = nullptr);
    ~QtPreferencesGeneralOVPQView() override;

    QCheckBox* LoggingCheckBox() const { return m_logging; }
    QPushButton* ShowLogFilesButton() const { return m_showLogFiles; }
    QLineEdit* OptionsPasswordField() const { return m_password; }
    QLineEdit* OptionsPasswordConfirmField() const { return m_confirm; }
    QPushButton* ProxySettingsButton() const { return m_proxy; }
    // The open proxy dialog, if any: one at a time.
    QtProxyDialog* ProxyDialog() const { return m_proxyDialog; }
    void ClickProxySettings();

private:
    std::shared_ptr<PreferencesGeneralOVPQViewController> m_general;
    QCheckBox* m_logging = nullptr;
    QPushButton* m_showLogFiles = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_confirm = nullptr;
    QPushButton* m_proxy = nullptr;
    QPointer<QtProxyDialog> m_proxyDialog;
};

} // namespace rdgui
