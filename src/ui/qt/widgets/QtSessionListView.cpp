#include "ui/qt/widgets/QtSessionListView.h"

#include "ui/qt/widgets/QtSessionListRow.h"
#include "ui/widgets/ISessionListParticipantEntry.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace rdgui {

QtSessionListView::QtSessionListView(uint32_t connectionMode, QWidget* parent)
    : QWidget(parent), m_connectionMode(connectionMode)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* header = new QHBoxLayout;
    m_invite = new QToolButton(this);
    m_invite->setObjectName(QStringLiteral("SessionListInvite"));
    m_invite->setIcon(ThemeIcon("mail-send"));
    m_invite->setToolTip(QString::fromStdWString(GetLocalizedWString(L"IDS_SESSIONLIST_INVITE_TIP")));
    m_invite->setAutoRaise(true);
    m_invite->hide();
    connect(m_invite, &QToolButton::clicked, this, &QtSessionListView::inviteRequested);
    header->addStretch(1);
    header->addWidget(m_invite);
    layout->addLayout(header);
    m_rowsLayout = new QVBoxLayout;
    m_pendingLayout = new QVBoxLayout;
    layout->addLayout(m_rowsLayout);
    layout->addLayout(m_pendingLayout);
    layout->addStretch(1);
}

void QtSessionListView::SetInviteButtonShown(bool shown) { m_invite->setVisible(shown); }

void QtSessionListView::AddEntry(const std::shared_ptr<ISessionListParticipantEntry>& entry)
{
    if (!entry)
        return;
    const rdhelper::ParticipantIdentifier id = entry->GetParticipantIdentifier();
    auto* row = new QtSessionListRow(entry, m_connectionMode, this);
    if (const auto found = m_rows.find(id); found != m_rows.end()) {
        delete m_rowsLayout->replaceWidget(found->second, row);
        delete found->second;
        found->second = row;
        return;
    }
    m_rowsLayout->addWidget(row);
    m_rows.emplace(id, row);
}

void QtSessionListView::RemoveEntry(const rdhelper::ParticipantIdentifier& id)
{
    const auto found = m_rows.find(id);
    if (found == m_rows.end())
        return;
    delete found->second;
    m_rows.erase(found);
}

void QtSessionListView::ReloadEntries()
{
    for (const auto& [id, row] : m_rows) {
        row->Refresh();
        row->setVisible(row->Entry()->IsVisible());
    }
}

void QtSessionListView::AddPendingParticipant(const rdhelper::ParticipantIdentifier& id,
                                              const rdclientbase::PendingParticipant& person)
{
    QLabel*& line = m_pending[id];
    if (!line) {
        line = new QLabel(this);
        line->setTextFormat(Qt::PlainText);
        m_pendingLayout->addWidget(line);
    }
    line->setText(tr("%1 waits to join the meeting.").arg(QString::fromStdWString(person.name)));
}

void QtSessionListView::RemovePendingParticipant(const rdhelper::ParticipantIdentifier& id)
{
    const auto found = m_pending.find(id);
    if (found == m_pending.end())
        return;
    delete found->second;
    m_pending.erase(found);
}

QtSessionListRow* QtSessionListView::Row(const rdhelper::ParticipantIdentifier& id) const
{
    const auto found = m_rows.find(id);
    return found == m_rows.end() ? nullptr : found->second;
}

QLabel* QtSessionListView::PendingLine(const rdhelper::ParticipantIdentifier& id) const
{
    const auto found = m_pending.find(id);
    return found == m_pending.end() ? nullptr : found->second;
}

} // namespace rdgui
