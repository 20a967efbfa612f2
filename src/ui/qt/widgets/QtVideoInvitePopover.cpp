/*
 * Builds the invite popover's buttons and places it against its anchor. Each button is wired by
 * addButton to one of the popover's signals, so a click closes the popup and then emits that
 * signal. The popover deletes itself once closed, so it must be created with new and not be used
 * after a choice.
 */
#include "ui/qt/widgets/QtVideoInvitePopover.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QLabel>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace rdgui {

namespace {
QString InviteText(const wchar_t* key) { return QString::fromStdWString(GetLocalizedWString(key)); }
// The image stands a little in from the button's left edge, its title beside it.
constexpr int kIconInset = 15;
} // namespace

QtVideoInvitePopover::QtVideoInvitePopover(bool signedIn, QWidget* parent)
    : QWidget(parent, Qt::Popup), m_signedIn(signedIn)
{
    setObjectName(signedIn ? QStringLiteral("VideoInvitePopover") : QStringLiteral("VideoInvitePopoverNotSignedIn"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Made before the first button, because addButton reaches it through layout().
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    if (signedIn) {
        m_contact = addButton("contact-new", L"IDS_VIDEO_INVITE_CONTACT", &QtVideoInvitePopover::inviteContact);
    } else {
        auto* signIn = new QLabel(InviteText(L"IDS_VIDEO_INVITE_SIGN_IN"), this);
        signIn->setWordWrap(true);
        layout->addWidget(signIn);
    }
    m_mail = addButton("mail-send", L"IDS_VIDEO_INVITE_MAIL", &QtVideoInvitePopover::sendMail);
    m_clipboard = addButton("edit-copy", L"IDS_VIDEO_INVITE_CLIPBOARD", &QtVideoInvitePopover::copyToClipboard);
}

QToolButton* QtVideoInvitePopover::addButton(const char* icon, const wchar_t* text, void (QtVideoInvitePopover::*signal)())
{
    auto* button = new QToolButton(this);
    button->setIcon(ThemeIcon(icon));
    button->setText(InviteText(text));
    button->setToolTip(InviteText(text));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setStyleSheet(QStringLiteral("QToolButton { padding-left: %1px; text-align: left; }").arg(kIconInset));
    layout()->addWidget(button);
    connect(button, &QToolButton::clicked, this, [this, signal] {
        // Closed first: the choice may open a window of its own.
        close();
        // The popover still exists here: closing with WA_DeleteOnClose only schedules the deletion
        // for the event loop.
        emit(this->*signal)();
    });
    return button;
}

void QtVideoInvitePopover::showAt(QWidget* anchor)
{
    // The position below is worked out from width() and height(), which are not final before this.
    adjustSize();
    // Centred over the anchor with its bottom on the anchor's top edge: a popover 200 wide over an
    // anchor 40 wide starts at 20 - 100 = -80 from the anchor's left. Without an anchor it goes to
    // the origin.
    QPoint at = anchor ? anchor->mapToGlobal(QPoint(anchor->width() / 2 - width() / 2, -height())) : QPoint();
    if (const QScreen* screen = anchor ? anchor->screen() : nullptr) {
        const QRect area = screen->availableGeometry();
        // The inner max keeps the upper bound from falling below the lower one on a screen
        // narrower than the popover, which std::clamp does not allow; the left edge wins then.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
        // Below the anchor where its top edge leaves no room.
        if (at.y() < area.top() && anchor)
            at.setY(anchor->mapToGlobal(QPoint(0, anchor->height())).y());
    }
    move(at);
    show();
}

} // namespace rdgui
