#include "ui/qt/widgets/QtSessionListRow.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/qt/kit/RDColor.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "ui/widgets/ISessionListParticipantEntry.h"
#include "ui/widgets/SessionListEntryMenu.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QToolButton>

namespace rdgui {

namespace {

using E = ISessionListParticipantEntry;

struct MenuItem {
    uint32_t tag;
    const char* title;
    bool checkable;
};

// The row menu in its order; the close item's title is the session's.
const MenuItem kMenuItems[] = {
    {SessionListEntryMenu::kChat, QT_TRANSLATE_NOOP("QtSessionListRow", "Send a chat message to this participant."), false},
    {SessionListEntryMenu::kRename, QT_TRANSLATE_NOOP("QtSessionListRow", "Rename this participant."), false},
    {SessionListEntryMenu::kAddContact, QT_TRANSLATE_NOOP("QtSessionListRow", "Add this participant to your contacts."), false},
    {SessionListEntryMenu::kNominateOrganizer, QT_TRANSLATE_NOOP("QtSessionListRow", "Make this participant an organizer."), false},
    {SessionListEntryMenu::kNominatePresenter, QT_TRANSLATE_NOOP("QtSessionListRow", "Make this participant the presenter."), false},
    {SessionListEntryMenu::kChangeDirection, QT_TRANSLATE_NOOP("QtSessionListRow", "Change the direction of this session."), false},
    {SessionListEntryMenu::kAllowControl, QT_TRANSLATE_NOOP("QtSessionListRow", "Let this participant control your computer."), true},
    {SessionListEntryMenu::kAllowPoint, QT_TRANSLATE_NOOP("QtSessionListRow", "Let this participant point."), true},
    {SessionListEntryMenu::kAllowDraw, QT_TRANSLATE_NOOP("QtSessionListRow", "Let this participant draw."), true},
    {SessionListEntryMenu::kAllowAudio, QT_TRANSLATE_NOOP("QtSessionListRow", "Let this participant speak."), true},
    {SessionListEntryMenu::kAllowVideo, QT_TRANSLATE_NOOP("QtSessionListRow", "Let this participant send video."), true},
    {SessionListEntryMenu::kAllowChat, QT_TRANSLATE_NOOP("QtSessionListRow", "Let this participant chat."), true},
    {SessionListEntryMenu::kAllowFiles, QT_TRANSLATE_NOOP("QtSessionListRow", "Let this participant share files."), true},
    {SessionListEntryMenu::kConnectionInfo, QT_TRANSLATE_NOOP("QtSessionListRow", "Show the connection information."), false},
    {SessionListEntryMenu::kClose, nullptr, false},
};

QToolButton* MakeButton(QWidget* parent, const char* icon, const QString& tip)
{
    auto* button = new QToolButton(parent);
    button->setIcon(ThemeIcon(icon));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    // Rows are 26 high.
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(22, 22);
    return button;
}

} // namespace

QtSessionListRow::QtSessionListRow(std::shared_ptr<ISessionListParticipantEntry> entry, uint32_t connectionMode,
                                   QWidget* parent)
    : QFrame(parent), m_entry(std::move(entry)), m_connectionMode(connectionMode)
{
    setObjectName(QStringLiteral("sessionListRow"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    m_picture = new QLabel(this);
    m_name = new QLabel(this);
    m_name->setTextFormat(Qt::PlainText);
    m_rename = new QLineEdit(this);
    m_rename->hide();
    m_remoteControl = MakeButton(this, "input-mouse", tr("Switch this participant's remote control on or off."));
    m_audio = MakeButton(this, "audio-input-microphone", tr("Switch this participant's microphone on or off."));
    m_direction = MakeButton(this, "view-refresh", tr("Change the direction of this session."));
    m_menuButton = MakeButton(this, "open-menu", tr("Show what you can do with this participant."));
    m_menu = new QMenu(this);
    layout->addWidget(m_picture);
    layout->addWidget(m_name, 1);
    layout->addWidget(m_rename, 1);
    for (QToolButton* button : {m_remoteControl, m_audio, m_direction, m_menuButton})
        layout->addWidget(button);

    connect(m_remoteControl, &QToolButton::clicked, this, [this] {
        m_entry->SetRemoteControl(m_entry->GetRemoteControlState() != E::kShownOn);
        Refresh();
    });
    connect(m_audio, &QToolButton::clicked, this, [this] {
        m_entry->SetRights(E::kRightAudio, E::kRightBit, !m_entry->HasRights(E::kRightAudio, E::kRightBit));
        Refresh();
    });
    connect(m_direction, &QToolButton::clicked, this, [this] { m_entry->ChangePresenter(); });
    connect(m_menuButton, &QToolButton::clicked, this, [this] { ShowMenu(); });
    connect(m_rename, &QLineEdit::returnPressed, this, [this] { EndRenaming(); });
    connect(m_menu, &QMenu::triggered, this, [this](QAction* action) {
        if (SessionListEntryMenu::Select(*m_entry, action->data().toUInt(), !action->isChecked()))
            StartRenaming();
        Refresh();
    });
    Refresh();
}

QString QtSessionListRow::ShownName(const std::wstring& name)
{
    constexpr std::size_t kMaxNameLength = 50;
    std::wstring shown;
    for (const wchar_t c : name) {
        const bool control = c < 0x20 || (c >= 0x7f && c < 0xa0);
        const bool direction = (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e || c == 0x200f;
        const bool zeroWidth = (c >= 0x200b && c <= 0x200d) || c == 0x2060 || c == 0xfeff;
        if (!control && !direction && !zeroWidth)
            shown += c;
        if (shown.size() == kMaxNameLength)
            break;
    }
    return QString::fromStdWString(shown);
}

void QtSessionListRow::SetEntry(std::shared_ptr<ISessionListParticipantEntry> entry)
{
    if (!entry || entry == m_entry)
        return;
    m_menu->hide();
    m_entry = std::move(entry);
    Refresh();
}

void QtSessionListRow::SetPicture(const QImage& picture) { m_picture->setPixmap(QPixmap::fromImage(picture)); }

void QtSessionListRow::Refresh()
{
    m_name->setText(ShownName(m_entry->GetDisplayName()));
    const uint32_t control = m_entry->GetRemoteControlState();
    m_remoteControl->setVisible(control != E::kNotShown);
    m_remoteControl->setCheckable(true);
    m_remoteControl->setChecked(control == E::kShownOn);
    m_audio->setVisible(m_entry->CanChangeRights(1));
    m_audio->setCheckable(true);
    m_audio->setChecked(m_entry->HasRights(E::kRightAudio, E::kRightBit));
    m_direction->setVisible(m_entry->CanChangeDirection());
}

bool QtSessionListRow::IsEditing() const { return m_rename->isVisible(); }

void QtSessionListRow::StartRenaming()
{
    m_rename->setText(QString::fromStdWString(m_entry->GetEditName()));
    m_name->hide();
    m_rename->show();
    m_rename->setFocus();
}

void QtSessionListRow::EndRenaming()
{
    if (!IsEditing())
        return;
    m_rename->hide();
    m_name->show();
    m_entry->SetEditName(m_rename->text().toStdWString());
    Refresh();
}

void QtSessionListRow::FillMenu()
{
    m_menu->clear();
    const SessionListEntryMenu state = SessionListEntryMenu::Open(*m_entry, m_connectionMode);
    for (const MenuItem& item : kMenuItems) {
        if (state.hidden[item.tag])
            continue;
        const QString title = item.title ? tr(item.title) : QString::fromStdWString(GetLocalizedWString(state.closeTitleKey));
        QAction* action = m_menu->addAction(title);
        action->setData(item.tag);
        action->setCheckable(item.checkable);
        action->setChecked(state.ticked[item.tag]);
    }
}

void QtSessionListRow::ShowMenu()
{
    // A rename in progress is committed before the menu opens.
    EndRenaming();
    FillMenu();
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}

void QtSessionListRow::enterEvent(QEnterEvent* event)
{
    QFrame::enterEvent(event);
    SetHighlighted(true);
}

void QtSessionListRow::leaveEvent(QEvent* event)
{
    QFrame::leaveEvent(event);
    SetHighlighted(false);
}

void QtSessionListRow::SetHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    if (!highlighted) {
        setStyleSheet({});
        return;
    }
    const QColor fill = RDColor::colorWithName(RDColor::kBuddyListMouseOverFillColor);
    const QColor border = RDColor::colorWithName(RDColor::kBuddyListMouseOverBorderColor);
    setStyleSheet(QStringLiteral("#sessionListRow { background-color: %1; border: 1px solid %2; }")
                      .arg(fill.name(QColor::HexArgb), border.name(QColor::HexArgb)));
}

} // namespace rdgui
