// The account's own windows: the sign-in dialog, the account properties and the computers and
// contacts list. Each is made on first use and shown again afterwards. Main thread only.
#pragma once

#include <functional>

class QWidget;

namespace rdgui {

// Login name and password; the two-factor dialog follows when the server asks for a code.
void ShowSignInDialog(QWidget* parent);
// As ShowSignInDialog; closed is called once, when the dialog has closed (signed in or not).
void ShowSignInDialogThen(QWidget* parent, std::function<void()> closed);
void ShowAccountPropertiesDialog(QWidget* parent);
// The list window beside the main window.
void ShowContactsWindow();
// At launch: watches the account so that the list window shows when it signs in.
void InstallAccountWindows();
// Closes whatever of them is open (the program's end).
void CloseAccountWindows();

} // namespace rdgui
