#include "ui/qt/remote/QtWaitingRoomView.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/qt/kit/EventNotificationNames.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/remote/RemoteControlWaitingRoom.h"

#include <QDesktopServices>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace rdgui {

QtWaitingRoomView::QtWaitingRoomView(const QString& title, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("WaitingRoom"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    m_slot = new QWidget(this);
    m_slotLayout = new QVBoxLayout(m_slot);
    m_slotLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_slot, 1);
    auto* link = new QLabel(this);
    link->setTextFormat(Qt::RichText);
    const QString url = stringWithWString(GetLocalizedWString(L"IDS_HOMEPAGE_LINK"));
    link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), tr("Visit the home page.")));
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(link, &QLabel::linkActivated, this, [](const QString& target) { QDesktopServices::openUrl(QUrl(target)); });
    link->setAlignment(Qt::AlignCenter);
    layout->addWidget(link);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
}

void QtWaitingRoomView::SetContent(QWidget* content)
{
    if (m_content == content)
        return;
    if (m_content) {
        m_slotLayout->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        content->setParent(m_slot);
        m_slotLayout->addWidget(content);
        content->show();
    }
}

QtRemoteControlWaitingRoomView::QtRemoteControlWaitingRoomView(std::shared_ptr<RemoteControlWaitingRoom> room,
                                                               QWidget* parent)
    : QWidget(parent), m_room(std::move(room))
{
    auto* layout = new QVBoxLayout(this);
    m_status = new QLabel(this);
    m_progress = new QLabel(this);
    for (QLabel* label : {m_status, m_progress}) {
        // The partner's name is the partner's text.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    layout->addStretch(1);
    m_status->setText(stringWithWString(m_room->StatusText()));
    const QPointer<QtRemoteControlWaitingRoomView> self(this);
    m_room->SetChanged([self] {
        if (self)
            self->m_progress->setText(stringWithWString(self->m_room->ProgressText()));
    });
    m_observer = NamedNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kRDEventUpdateRemoteControlWaitingRoomTextNotification),
        [room = std::weak_ptr<RemoteControlWaitingRoom>(m_room)](const QString&, const QVariantMap& info) {
            const auto held = room.lock();
            bool ok = false;
            const uint32_t session = info.value(QString::fromLatin1(kUserInfoRDSessionID)).toUInt(&ok);
            if (held && ok)
                held->OnProgressText(session, wstringFrom(info.value(QString::fromLatin1(kUserInfoWaitingRoomText)).toString()));
        });
}

QtRemoteControlWaitingRoomView::~QtRemoteControlWaitingRoomView()
{
    NamedNotificationCenter::defaultCenter().removeObserver(m_observer);
    m_room->SetChanged({});
}

QString QtRemoteControlWaitingRoomView::StatusText() const
{
    return m_status->text();
}

QString QtRemoteControlWaitingRoomView::ProgressText() const
{
    return m_progress->text();
}

} // namespace rdgui
