// The account's settings page as a small window: the names, picture, password, black list and
// option switches of the signed-in account. Opening it reloads the delegate's values and edits a
// copy; OK hands the copy back through the delegate's pushBuddyAccountProperties. In this edition
// that push sends nothing to the account server (the main window hands out no target for it):
// the edited values stay the page's own until the next reload. It shows the account's picture and
// lets the user replace it with an image file of any size, uploaded at once. Main thread only.
#pragma once

#include "ui/qt/account/AccountPictureLoader.h"

#include <QDialog>
#include <QFileDialog>
#include <QPointer>

#include <map>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QLineEdit;
class QPlainTextEdit;

namespace rdgui {

class AccountPictureInterface;
class BuddyAccountProperties;

class QtAccountPropertiesDialog : public QDialog, public AccountPictureLoaderDelegate {
public:
    static constexpr const char* kTitle = "Account Properties";
    static constexpr int kPictureSide = 64;

    // The pictures' bridge defaults to the program's one.
    explicit QtAccountPropertiesDialog(QWidget* parent = nullptr, AccountPictureInterface* pictures = nullptr);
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
    QLabel* pictureView() const { return m_picture; }
    QPushButton* changePictureButton() const { return m_changePicture; }
    // What the last picture upload is doing or ended in; empty before the first.
    QLabel* pictureStatus() const { return m_pictureStatus; }
    // The open file panel of "Change picture…", while it is up.
    QFileDialog* pictureFileDialog() const { return m_pictureFiles; }
    // Reads the file and uploads it as the account's picture.
    void uploadPictureFile(const QString& path);

    void done(int result) override;

private:
    void ShowValues();
    void TakeValues();
    void ChoosePicture();
    void didLoadAccountPictureWithContainer(const AccountPictureLoaderContainer& container) override;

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
    AccountPictureInterface& m_pictures;
    QLabel* m_picture = nullptr;
    QPushButton* m_changePicture = nullptr;
    QLabel* m_pictureStatus = nullptr;
    QPointer<QFileDialog> m_pictureFiles;
    // After the widgets: its first result goes to the picture view.
    std::unique_ptr<AccountPictureLoader> m_pictureLoader;
};

} // namespace rdgui
