#include "ui/qt/shell/NotificationWindow.h"

#include "platform/MonotonicClock.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace rdgui {

using rdplatform::MonotonicClock;

NotificationWindow::NotificationWindow(Actions actions, AccountPictureInterface* pictures)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      m_actions(std::move(actions)), m_pictures(pictures)
{
    setObjectName(QStringLiteral("notificationWindow"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedWidth(kWidth);

    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("picture"));
    m_picture->setFixedSize(kPictureSide, kPictureSide);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("title"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("text"));
    m_text->setWordWrap(true);
    // The texts come from partners: shown as they are, never as markup or links.
    m_title->setTextFormat(Qt::PlainText);
    m_text->setTextFormat(Qt::PlainText);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("close"));
    m_close->setText(QStringLiteral("\u00d7"));
    m_close->setAutoRaise(true);
    m_close->setFixedSize(kButtonSize, kButtonSize);
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_actions.closeClicked)
            m_actions.closeClicked();
    });
    m_cancel = new QToolButton(this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    // The theme's stop icon; a desktop without an icon theme shows the text.
    m_cancel->setIcon(QIcon::fromTheme(QString::fromLatin1(kCancelIcon)));
    m_cancel->setText(QStringLiteral("\u25a0"));
    m_cancel->setToolTip(QStringLiteral("Cancels what this notification shows in progress."));
    m_cancel->setAutoRaise(true);
    m_cancel->setFixedSize(kButtonSize, kButtonSize);
    m_cancel->hide();
    connect(m_cancel, &QToolButton::clicked, this, [this] {
        if (m_actions.cancelClicked)
            m_actions.cancelClicked();
    });

    auto* texts = new QVBoxLayout;
    texts->addWidget(m_title);
    texts->addWidget(m_text);
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(kSpacing);
    buttons->addWidget(m_close);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->addWidget(m_picture, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
    layout->addLayout(buttons);

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_deadline == 0)
            return;
        if (MonotonicClock::NowMilliseconds() < m_deadline) {
            ArmTimer();
            return;
        }
        m_deadline = 0;
        if (m_actions.expired)
            m_actions.expired();
    });
}

NotificationWindow::~NotificationWindow() = default;

void NotificationWindow::SetContent(const NotificationContent& content)
{
    m_title->setText(stringWithWString(content.title));
    m_text->setText(stringWithWString(content.text));
    // The window's name lets the desktop's tools (and the end-to-end tests) find it.
    setWindowTitle(stringWithWString(content.title));
    m_cancel->setVisible(content.cancelable);
    // The person's picture where there is one to load, else the program's icon.
    if (content.accountId != 0 && !content.accountPictureURL.empty()) {
        if (!m_pictureLoader)
            m_pictureLoader = std::make_unique<AccountPictureLoader>(this, m_pictures);
        m_pictureLoader->loadAccountPictureForAccountId(
            content.accountId, QString::fromStdString(content.accountPictureURL), kPictureSide, true);
    } else {
        m_pictureLoader.reset();
        m_picture->setPixmap(ApplicationIcon().pixmap(kPictureSide, kPictureSide));
    }
    adjustSize();
    m_timer->stop();
    m_deadline = 0;
    if (!(std::abs(content.timeoutSeconds) >= std::numeric_limits<double>::epsilon()))
        return;
    const double milliseconds = std::min(std::abs(content.timeoutSeconds) * 1000.0, double(1ull << 40));
    m_deadline = MonotonicClock::NowMilliseconds() + std::max<uint64_t>(1, uint64_t(milliseconds));
    ArmTimer();
}

void NotificationWindow::didLoadAccountPictureWithContainer(const AccountPictureLoaderContainer& container)
{
    const QImage image = container.image().isNull() ? container.placeholderImage() : container.image();
    m_picture->setPixmap(QPixmap::fromImage(
        image.scaled(kPictureSide, kPictureSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
}

void NotificationWindow::ArmTimer()
{
    const uint64_t now = MonotonicClock::NowMilliseconds();
    const uint64_t remaining = m_deadline > now ? m_deadline - now : 0;
    const uint64_t wait = MonotonicClock::IsManual() ? uint64_t(kManualClockPollMilliseconds)
                                                     : std::min<uint64_t>(remaining, std::numeric_limits<int>::max());
    m_timer->start(int(wait));
}

void NotificationWindow::PlaceBelow(const QWidget* previous)
{
    adjustSize();
    if (previous) {
        const QRect frame = previous->frameGeometry();
        move(frame.x(), frame.y() + frame.height() + kGap);
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    move(area.right() + 1 - kRightMargin - frameGeometry().width(), area.top() + kTopMargin);
}

void NotificationWindow::mousePressEvent(QMouseEvent* event)
{
    // The buttons' column is theirs: a press beside a button there acts on nothing.
    if (event->button() == Qt::LeftButton && event->position().x() < kActionWidth && m_actions.clicked)
        m_actions.clicked();
    else
        QWidget::mousePressEvent(event);
}

} // namespace rdgui
