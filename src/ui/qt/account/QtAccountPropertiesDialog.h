// The account's settings page as a small window: the names, picture, password, black list and
// option switches of the signed-in account. Opening it reloads the delegate's values and edits a
// copy; OK hands the copy back through the delegate's pushBuddyAccountProperties. In this edition
// that push sends nothing to the account server (the main window hands out no target for it):
// the edited values stay the page's own until the next reload. Main thread only.
#pragma once

#include <QDialog>

#include <map>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace rdgui {

class BuddyAccountProperties;

class QtAccountPropertiesDialog : public QDialog {
public:
    static constexpr const char* kTitle = "Account Properties";

    explicit QtAccountPropertiesDialog(QWidget* parent = nullptr);
    ~QtAccountPropertiesDialog() override;

    // What the window edits: a copy of the delegate's values at opening.
    BuddyAccountProperties& edited() const { return *m_edited; }
    QLabel* header() const { return m_header; }
    QLineEdit* displayNameField() const { return m_displayName; }
    QLineEdit* eMailField() const { return m_eMail; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* pictureUrlField() const { return m_pictureUrl; }
    // One entry a line.
    QPlainTextEdit* blackListField() const { return m_blackList; }
    // The switch of a property name ("logSessionToConsole"), or null.
    QCheckBox* optionSwitch(const char* property) const;

    void done(int result) override;

private:
    void ShowValues();
    void TakeValues();

    std::unique_ptr<BuddyAccountProperties> m_edited;
    QLabel* m_header = nullptr;
    QLabel* m_company = nullptr;
    QLineEdit* m_displayName = nullptr;
    QLineEdit* m_eMail = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_pictureUrl = nullptr;
    QPlainTextEdit* m_blackList = nullptr;
    std::map<std::string, QCheckBox*> m_switches;
    bool m_passwordEdited = false;
};

} // namespace rdgui
