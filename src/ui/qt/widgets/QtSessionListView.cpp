#include "ui/qt/widgets/QtSessionListView.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/kit/CMessageBoxImpl.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "ui/qt/widgets/QtSessionListEntry.h"
#include "ui/qt/widgets/QtSessionListModel.h"
#include "ui/qt/widgets/QtSessionListRow.h"
#include "ui/widgets/ISessionListParticipantEntry.h"

#include <boost/format.hpp>

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace rdgui {

namespace {

QString Localized(const wchar_t* key) { return QString::fromStdWString(GetLocalizedWString(key)); }

// Rows are of one height; their widgets draw them.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return {option.rect.width(), QtSessionListView::kRowHeight};
    }
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
};

// The standard box: allow, deny or cancel, with the person's picture.
void AskWithMessageBox(const QtSessionListEntry& person, std::function<void(int)> answered)
{
    CMessageBoxImpl box(rdshared::TextKey{L"IDS_RONDELMARK_TITLE"}, rdshared::TextKey{L"IDS_RONDELMARK_TITLE"},
                        {3, 4, 2, 0});
    if (!box.HasBox())
        return;
    const std::shared_ptr<rdshared::IMessageBox> shown = box.GetBox();
    shown->SetMessage(
        (boost::wformat(GetLocalizedWString(L"IDS_MEETING_UNLOCK")) % person.pendingParticipantName().toStdWString()).str());
    shown->SetAccountId(person.pendingParticipantAccountId());
    shown->SetImageURL(person.pendingParticipantPictureUrl().toStdString());
    shown->SetIcon(4);
    shown->SetCancelButton(rdshared::IMessageBox::OtherButton);
    // A stranger's request must not take keys meant for another window.
    shown->SetFocusButton(rdshared::IMessageBox::NoButton);
    shown->ShowModalAsync([shown, answered = std::move(answered)](rdshared::IMessageBox::MessageBoxButton button, bool) {
        answered(int(button));
    });
}

} // namespace

QtSessionListPendingRow::QtSessionListPendingRow(QtSessionListEntry& entry, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("sessionListPendingRow"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(tr("Click to let this person in or to turn them away."));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    m_picture = new QLabel(this);
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    layout->addWidget(m_picture);
    layout->addWidget(m_text, 1);
    Refresh(entry);
    QPointer<QtSessionListEntry> watched(&entry);
    const auto refresh = [this, watched] {
        if (watched)
            Refresh(*watched);
    };
    connect(&entry, &QtSessionListEntry::pendingParticipantNameChanged, this, refresh);
    connect(&entry, &QtSessionListEntry::profileImageChanged, this, refresh);
}

void QtSessionListPendingRow::Refresh(QtSessionListEntry& entry)
{
    m_picture->setPixmap(QPixmap::fromImage(entry.profileImage()));
    m_text->setText(
        QString::fromStdWString((boost::wformat(GetLocalizedWString(L"IDS_SESSIONLIST_WAITING")) %
                                 entry.pendingParticipantName().toStdWString())
                                    .str()));
}

void QtSessionListPendingRow::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

QtSessionListView::QtSessionListView(uint32_t connectionMode, QWidget* parent)
    : QWidget(parent), m_connectionMode(connectionMode), m_model(new QtSessionListModel(this)),
      m_proxy(new QtSessionListProxy(this)), m_question(AskWithMessageBox)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 0);
    layout->setSpacing(4);
    auto* header = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    m_meetingId = new QLabel(this);
    m_meetingPassword = new QLabel(this);
    for (QLabel* label : {m_meetingId, m_meetingPassword}) {
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->hide();
        texts->addWidget(label);
    }
    m_lock = new QToolButton(this);
    m_lock->setObjectName(QStringLiteral("SessionListLock"));
    m_lock->setAutoRaise(true);
    m_lock->hide();
    connect(m_lock, &QToolButton::clicked, this, [this] {
        // Queued: the click's own handling ends before the lock's question may open.
        QTimer::singleShot(0, this, [this] { emit lockRequested(!m_locked); });
    });
    m_invite = new QToolButton(this);
    m_invite->setObjectName(QStringLiteral("SessionListInvite"));
    m_invite->setIcon(ThemeIcon("mail-send"));
    m_invite->setToolTip(Localized(L"IDS_SESSIONLIST_INVITE_TIP"));
    m_invite->setAutoRaise(true);
    m_invite->hide();
    connect(m_invite, &QToolButton::clicked, this, &QtSessionListView::inviteRequested);
    header->addLayout(texts, 1);
    header->addWidget(m_lock);
    header->addWidget(m_invite);
    layout->addLayout(header);

    m_proxy->setSourceModel(m_model);
    m_proxy->sort(0);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("SessionListRows"));
    m_list->setItemDelegate(new RowDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // The rows' own buttons take the keys; the list, which selects nothing, takes none from them
    // or from the side panel.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setModel(m_proxy);
    layout->addWidget(m_list);
    layout->addStretch(1);
    // Rows the proxy brings in or moves get their widgets once it settled.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_proxy, signal, this, [this] { Relayout(); });
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this, [this] { Relayout(); });
    connect(m_proxy, &QAbstractItemModel::modelReset, this, [this] { Relayout(); });
    SetMeetingLocked(false);
    Relayout();
}

QtSessionListView::~QtSessionListView()
{
    // The rows' widgets go with the list before the row objects they watch.
    m_list->setModel(nullptr);
}

void QtSessionListView::AddEntry(const std::shared_ptr<ISessionListParticipantEntry>& entry)
{
    if (!entry)
        return;
    const rdhelper::ParticipantIdentifier id = entry->GetParticipantIdentifier();
    if (QtSessionListEntry* known = m_model->Find(id); known && !known->isPending()) {
        known->setEntry(entry);
        if (auto* row = qobject_cast<QtSessionListRow*>(RowWidget(id)))
            row->SetEntry(entry);
        return;
    }
    auto made = std::make_unique<QtSessionListEntry>(entry);
    made->loadProfileImage();
    m_model->Add(std::move(made));
}

void QtSessionListView::RemoveEntry(const rdhelper::ParticipantIdentifier& id) { m_model->Remove(id); }

void QtSessionListView::ReloadEntries()
{
    for (std::size_t row = 0; row < m_model->Count(); ++row)
        m_model->At(int(row))->updateEntry();
    for (int row = 0; row < m_proxy->rowCount(); ++row)
        if (auto* widget = qobject_cast<QtSessionListRow*>(m_list->indexWidget(m_proxy->index(row, 0))))
            widget->Refresh();
    Relayout();
}

void QtSessionListView::AddPendingParticipant(const rdhelper::ParticipantIdentifier& id,
                                              const rdclientbase::PendingParticipant& person)
{
    if (QtSessionListEntry* known = m_model->Find(id)) {
        known->setPendingParticipant(person);
        return;
    }
    auto made = std::make_unique<QtSessionListEntry>(id, person);
    made->loadProfileImage();
    m_model->Add(std::move(made));
}

void QtSessionListView::RemovePendingParticipant(const rdhelper::ParticipantIdentifier& id)
{
    if (const QtSessionListEntry* known = m_model->Find(id); known && known->isPending())
        m_model->Remove(id);
}

void QtSessionListView::SetMeetingLocked(bool locked)
{
    m_locked = locked;
    m_lock->setIcon(ThemeIcon(locked ? "object-locked" : "object-unlocked"));
    m_lock->setToolTip(Localized(locked ? L"IDS_SESSIONLIST_UNLOCK_TIP" : L"IDS_SESSIONLIST_LOCK_TIP"));
}

void QtSessionListView::SetMeetingLockButtonShown(bool shown) { m_lock->setVisible(shown); }

void QtSessionListView::SetInviteButtonShown(bool shown) { m_invite->setVisible(shown); }

void QtSessionListView::SetMeetingIdShown(bool shown, const QString& id)
{
    m_meetingId->setText(Localized(L"IDS_SESSIONLIST_MEETING_ID") + QLatin1Char(' ') + id);
    m_meetingId->setVisible(shown && !id.isEmpty());
}

void QtSessionListView::SetMeetingPasswordShown(bool shown, const QString& password)
{
    m_meetingPassword->setText(Localized(L"IDS_SESSIONLIST_MEETING_PASSWORD") + QLatin1Char(' ') + password);
    m_meetingPassword->setVisible(shown && !password.isEmpty());
}

void QtSessionListView::AskAdmission(const rdhelper::ParticipantIdentifier& id)
{
    const QtSessionListEntry* person = m_model->Find(id);
    if (!person || !person->isPending() || !m_question)
        return;
    QPointer<QtSessionListView> self(this);
    m_question(*person, [self, id](int answer) {
        if (!self || (answer != kAdmit && answer != kDeny))
            return;
        // Only a person who still waits here: a box that outlived the request, or one of another
        // meeting, decides nothing.
        const QtSessionListEntry* still = self->m_model->Find(id);
        if (still && still->isPending() && self->m_decision)
            self->m_decision(id, answer == kAdmit);
    });
}

QWidget* QtSessionListView::RowWidget(const rdhelper::ParticipantIdentifier& id) const
{
    const QModelIndex index = m_proxy->mapFromSource(m_model->IndexOf(id));
    return index.isValid() ? m_list->indexWidget(index) : nullptr;
}

QtSessionListRow* QtSessionListView::Row(const rdhelper::ParticipantIdentifier& id) const
{
    return qobject_cast<QtSessionListRow*>(RowWidget(id));
}

QtSessionListPendingRow* QtSessionListView::PendingRow(const rdhelper::ParticipantIdentifier& id) const
{
    return qobject_cast<QtSessionListPendingRow*>(RowWidget(id));
}

std::size_t QtSessionListView::RowCount() const
{
    std::size_t count = 0;
    for (std::size_t row = 0; row < m_model->Count(); ++row)
        count += !m_model->At(int(row))->isPending();
    return count;
}

int QtSessionListView::DisplayedRowCount() const { return m_proxy->rowCount(); }

void QtSessionListView::Relayout()
{
    for (int row = 0; row < m_proxy->rowCount(); ++row) {
        const QModelIndex index = m_proxy->index(row, 0);
        if (m_list->indexWidget(index))
            continue;
        auto* entry = qobject_cast<QtSessionListEntry*>(index.data(QtSessionListModel::EntryRole).value<QObject*>());
        if (!entry)
            continue;
        QWidget* widget = nullptr;
        if (entry->isPending()) {
            auto* pending = new QtSessionListPendingRow(*entry, m_list);
            const rdhelper::ParticipantIdentifier id = entry->participantIdentifier();
            connect(pending, &QtSessionListPendingRow::clicked, this, [this, id] { AskAdmission(id); });
            widget = pending;
        } else {
            auto* shown = new QtSessionListRow(entry->entry(), m_connectionMode, m_list);
            // The list's rows are flat: only the mouse-over draws a border.
            shown->setFrameShape(QFrame::NoFrame);
            shown->SetPicture(entry->profileImage());
            QPointer<QtSessionListEntry> watched(entry);
            connect(entry, &QtSessionListEntry::profileImageChanged, shown, [shown, watched] {
                if (watched)
                    shown->SetPicture(watched->profileImage());
            });
            widget = shown;
        }
        m_list->setIndexWidget(index, widget);
    }
    const int rows = m_proxy->rowCount();
    m_list->setFixedHeight(rows < kMostRowsShown ? rows * kRowHeight : kMostRowsShown * kRowHeight);
    m_list->setVerticalScrollBarPolicy(rows > kMostRowsShown ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

} // namespace rdgui
