// The video widget's invite popover: a popup at the invite button that offers the ways to invite
// someone, a contact of the contacts list while an account is signed in, an e-mail and an
// invitation copied to the clipboard. Choosing one closes the popover before the choice leaves as
// a signal. Main thread.
#pragma once

#include <QWidget>

class QToolButton;

namespace rdgui {

class QtVideoInvitePopover : public QWidget {
    Q_OBJECT

public:
    // Without a signed-in account the popover says so in place of the contact's button.
    QtVideoInvitePopover(bool signedIn, QWidget* parent = nullptr);

    // Shows it at the anchor's top edge, as a popup that closes at a click outside.
    void showAt(QWidget* anchor);
    bool isSignedIn() const { return m_signedIn; }
    // Null without a signed-in account.
    QToolButton* contactButton() const { return m_contact; }
    QToolButton* mailButton() const { return m_mail; }
    QToolButton* clipboardButton() const { return m_clipboard; }

signals:
    void inviteContact();
    void sendMail();
    void copyToClipboard();

private:
    QToolButton* addButton(const char* icon, const wchar_t* text, void (QtVideoInvitePopover::*signal)());

    const bool m_signedIn;
    QToolButton* m_contact = nullptr;
    QToolButton* m_mail = nullptr;
    QToolButton* m_clipboard = nullptr;
};

} // namespace rdgui
