/*
 * Draws a miniature of the shared screen and turns clicks into commands for the mediator, which is
 * held weakly and locked anew for each use. The view hands itself to the mediator at the end of
 * construction and withdraws in its destructor; in between the mediator asks it for repaints and
 * tells it of recording and aspect changes. The play and stop buttons don't follow the clicks
 * themselves but the session state in the settings, whose observer passes changes to the main
 * thread. Height follows width: a resize or a new aspect ratio fixes the picture's height and
 * notifies the enclosing frame.
 */
#include "ui/qt/widgets/QtBackMonitorView.h"

#include "gui/host/IRDWidgetBackmonitor.h"
#include "gui/shell/LocalizedStrings.h"
#include "settings/RDUserDefaults.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "ui/qt/remote/ApplicationSelectionController.h"
#include "ui/qt/widgets/QtWidgetFrame.h"
#include "ui/remote/ApplicationSelection.h"
#include "ui/remote/ImageBufferProcessor.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace rdgui {

namespace {

constexpr const wchar_t* kBackMonitorCurrentMonitor = L"Current_Monitor";
constexpr const char* kWidgetShowWindowNotification = "WidgetShowWindowNotification";
// Height changes below single precision's epsilon are not worth a new layout.
constexpr double kBackMonitorHeightEpsilon = 1.1920929e-7;

QString BackMonitorText(const wchar_t* key) { return QString::fromStdWString(GetLocalizedWString(key)); }

// Gives 0 without settings; as a session state that lies outside 1 to 3, so updateSendingButtons
// then leaves the buttons alone.
int64_t BackMonitorIntegerDefault(const wchar_t* key)
{
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    return defaults ? defaults->integerForKey(key) : 0;
}

// A monitor entry's picture, drawn inverted while the entry is highlighted.
QIcon MonitorEntryIcon()
{
    const QIcon theme = ThemeIcon("video-display");
    if (theme.isNull())
        return theme;
    QIcon icon;
    for (const int size : {16, 22, 32}) {
        const QPixmap plain = theme.pixmap(size);
        // ARGB32 keeps colour apart from alpha, so InvertRgb can flip the colours while the
        // transparent surroundings stay transparent. In a premultiplied format the flipped colours
        // could exceed their alpha.
        QImage inverted = plain.toImage().convertToFormat(QImage::Format_ARGB32);
        inverted.invertPixels(QImage::InvertRgb);
        icon.addPixmap(plain, QIcon::Normal);
        // Both modes get the inverted picture, so a style may ask for either one when it
        // highlights the entry.
        icon.addPixmap(QPixmap::fromImage(inverted), QIcon::Active);
        icon.addPixmap(QPixmap::fromImage(inverted), QIcon::Selected);
    }
    return icon;
}

class BackMonitorDefaultsObserver : public rdhelper::IKeyValueObserver {
public:
    explicit BackMonitorDefaultsObserver(QtBackMonitorView* view) : m_view(view) {}
    void ObserveValueForKeyPath(const std::wstring&, const rdhelper::KeyValueObservable&) override
    {
        // The settings tell from their own thread: the main thread's queue, which the thread
        // checker sees, hands the change over.
        CMainThreadCall::Post([view = m_view] {
            // The guarded pointer is null if the view was deleted between the post and this call,
            // which then does nothing.
            if (view)
                view->updateSendingButtons();
        });
    }

private:
    const QPointer<QtBackMonitorView> m_view;
};

} // namespace

QtBackMonitorPicture::QtBackMonitorPicture(std::weak_ptr<BackMonitorMediator> mediator, QWidget* parent)
    : QWidget(parent), m_mediator(std::move(mediator))
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag a layout would not ask for heightForWidth and would settle for the size
    // hint's height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Qt no longer erases the background before a paint, so paintEvent has to cover the whole
    // widget itself. Its black fill does so, even when it returns early.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

double QtBackMonitorPicture::aspectRatio() const
{
    const auto mediator = m_mediator.lock();
    return mediator ? double(mediator->Processor().AspectRatio()) : 1.0;
}

int QtBackMonitorPicture::heightForWidth(int width) const
{
    return int(std::lround(BackMonitorMediator::HeightForWidth(width, aspectRatio())));
}

QSize QtBackMonitorPicture::sizeHint() const
{
    return {230, heightForWidth(230)};
}

void QtBackMonitorPicture::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const auto mediator = m_mediator.lock();
    if (!mediator)
        return;
    ImageBufferProcessor& processor = mediator->Processor();
    // The lock is only tried, so the main thread doesn't wait for whoever holds the bitmap; when
    // it is taken, this paint ends with the black fill.
    if (!processor.TryLock())
        return;
    const NSSize size = processor.Size();
    const int width = int(size.width), height = int(size.height);
    // The 8, 16 and 32-bit cases wrap this memory in a QImage without copying it. The image must
    // therefore be drawn before Unlock, and a new early return in between would leave the
    // processor locked.
    const uchar* pixels = mediator->Buffer();
    const auto bytesPerRow = qsizetype(mediator->BytesPerRow());
    QImage image;
    switch (mediator->BitsPerPixel()) {
    case 8: {
        image = QImage(pixels, width, height, bytesPerRow, QImage::Format_Indexed8);
        const auto palette = processor.Palette();
        QList<QRgb> colours(ImageBufferProcessor::kPaletteEntries);
        // A palette entry takes four bytes in the order blue, green, red and one that is not read.
        // Entry 2 starts at byte 8: blue comes from byte 8, green from 9 and red from 10.
        for (uint32_t i = 0; i < ImageBufferProcessor::kPaletteEntries; ++i)
            colours[i] = qRgb(palette[4 * i + 2], palette[4 * i + 1], palette[4 * i]);
        image.setColorTable(colours);
        break;
    }
    case 16:
        image = QImage(pixels, width, height, bytesPerRow, QImage::Format_RGB555);
        break;
    case 32:
        image = QImage(pixels, width, height, bytesPerRow, QImage::Format_RGB32);
        break;
    default:
        // 4-bit copies come out of the processor as 32-bit pixels.
        if (const auto copy = processor.CopyImageInRect({{0, 0}, size}))
            image = QImage(copy->pixels, int(copy->width), int(copy->height), qsizetype(copy->bytesPerRow),
                           QImage::Format_RGB32);
        break;
    }
    // With no bitmap or an empty size the black fill stays. Otherwise the image is stretched over
    // the whole widget, whatever part asked for the repaint; the painter's clip keeps the drawing
    // to that part.
    if (pixels && !image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), image);
    }
    processor.Unlock();
}

// The initialisers depend on the order of the members in the class: the picture copies m_mediator,
// the member, because the parameter has been moved from, and the menu and the recording mark need
// their parents, the monitor button and the picture, to exist already.
QtBackMonitorView::QtBackMonitorView(std::weak_ptr<BackMonitorMediator> mediator, QWidget* parent)
    : QWidget(parent), m_mediator(std::move(mediator)), m_picture(new QtBackMonitorPicture(m_mediator, this)),
      m_monitorButton(new QToolButton(this)), m_monitorMenu(new QMenu(m_monitorButton)),
      m_playPause(new QToolButton(this)), m_stop(new QToolButton(this)), m_recording(new QLabel(m_picture))
{
    setObjectName("backMonitorView");
    m_monitorButton->setObjectName("monitorButton");
    m_monitorButton->setPopupMode(QToolButton::InstantPopup);
    m_monitorButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_monitorButton->setIcon(ThemeIcon("video-display"));
    m_monitorButton->setToolTip(tr("Choose the screen or the application that the others see"));
    m_monitorButton->setMenu(m_monitorMenu);
    connect(m_monitorMenu, &QMenu::aboutToShow, this, [this] { rebuildMonitorMenu(); });

    m_playPause->setObjectName("playPauseButton");
    connect(m_playPause, &QToolButton::clicked, this, [this] {
        if (const auto m = m_mediator.lock())
            m->StartOrPauseSendingScreen();
    });
    m_stop->setObjectName("stopButton");
    m_stop->setIcon(ThemeIcon("media-playback-stop"));
    m_stop->setToolTip(tr("Stop showing your screen"));
    connect(m_stop, &QToolButton::clicked, this, [this] {
        if (const auto m = m_mediator.lock())
            m->StopSendingScreen();
    });

    m_recording->setObjectName("recordingMark");
    m_recording->setPixmap(ThemeIcon("media-record").pixmap(16));
    m_recording->setToolTip(tr("This session is being recorded"));
    // The mark is a child of the picture and belongs to no layout, so it floats over the image and
    // keeps this place when the picture is resized.
    m_recording->move(4, 4);
    m_recording->hide();

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(m_monitorButton, 1);
    buttons->addWidget(m_playPause);
    buttons->addWidget(m_stop);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_picture);
    layout->addLayout(buttons);

    m_monitorButton->setText(BackMonitorText(L"IDS_PRESENTING_MONITOR"));
    updateSendingButtons();
    // The call above reads the present state once; from here on the observer reports changes. The
    // member keeps the observer because the destructor needs the same pointer to remove it.
    m_defaultsObserver = std::make_shared<BackMonitorDefaultsObserver>(this);
    if (const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults())
        defaults->addObserver(m_defaultsObserver, BackMonitorMediator::kSessionState);
    // Comes last: once the mediator knows the view, its calls use the picture and the recording
    // mark, which have to be there by then.
    if (const auto m = m_mediator.lock())
        m->SetView(this);
}

// Both registrations end while the child widgets still exist. A settings change already posted to
// the main thread is stopped by the observer's guarded pointer instead.
QtBackMonitorView::~QtBackMonitorView()
{
    if (const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults())
        defaults->removeObserver(m_defaultsObserver.get(), BackMonitorMediator::kSessionState);
    if (const auto m = m_mediator.lock())
        m->SetView(nullptr);
}

void QtBackMonitorView::SetNeedsDisplayInRect(const NSRect& rect)
{
    const auto m = m_mediator.lock();
    const NSSize size = m ? m->Processor().Size() : NSSize{};
    // Without a picture size there is no scale to convert with, so the whole miniature is
    // repainted.
    if (size.width <= 0 || size.height <= 0) {
        m_picture->update();
        return;
    }
    // Image pixels to the miniature's, rounded outwards.
    const double sx = m_picture->width() / double(size.width), sy = m_picture->height() / double(size.height);
    // For an image 1920 pixels wide in a miniature of 230, sx is about 0.12. A change from x 100
    // to 150 maps to 11.98 and 17.97, so left is 11 and right is 18. Rounding inwards would leave
    // stale pixels at the edges.
    const int left = int(std::floor(rect.origin.x * sx)), top = int(std::floor(rect.origin.y * sy));
    const int right = int(std::ceil((rect.origin.x + rect.size.width) * sx));
    const int bottom = int(std::ceil((rect.origin.y + rect.size.height) * sy));
    m_picture->update(QRect(QPoint(left, top), QPoint(right, bottom)));
}

void QtBackMonitorView::RecordingChanged()
{
    const auto m = m_mediator.lock();
    const bool recording = m && m->IsRecording();
    m_recording->setVisible(recording);
    if (recording)
        m_recording->raise();
}

void QtBackMonitorView::updateSendingButtons()
{
    const int64_t state = BackMonitorIntegerDefault(BackMonitorMediator::kSessionState);
    // Another value says nothing of the sending: the buttons stay as they are.
    if (state < IRDWidgetBackmonitor::kSending || state > IRDWidgetBackmonitor::kStopped)
        return;
    // Paused and stopped both offer the start icon; they differ in the stop button, which stays
    // enabled while paused and is disabled once stopped.
    const bool sending = state == IRDWidgetBackmonitor::kSending;
    m_playPause->setIcon(sending ? ThemeIcon("media-playback-pause")
                                 : ThemeIcon("media-playback-start"));
    m_playPause->setToolTip(sending ? tr("Pause showing your screen") : tr("Show your screen"));
    m_stop->setEnabled(state != IRDWidgetBackmonitor::kStopped);
}

void QtBackMonitorView::rebuildMonitorMenu()
{
    // Clearing also deletes the actions of the previous opening together with their connections.
    // If the mediator is gone, the menu stays empty.
    m_monitorMenu->clear();
    const auto m = m_mediator.lock();
    if (!m)
        return;
    const QIcon icon = MonitorEntryIcon();
    for (const auto& entry : m->MonitorMenu(BackMonitorIntegerDefault(kBackMonitorCurrentMonitor),
                                            m_applicationSelection != nullptr)) {
        QAction* action = m_monitorMenu->addAction(icon, QString::fromStdWString(entry.title));
        action->setData(entry.tag);
        action->setCheckable(true);
        action->setChecked(entry.on);
        // The tag is captured by value because the entry is gone by the time the user picks the
        // action. The check mark needs no update then, as the next opening rebuilds the menu.
        connect(action, &QAction::triggered, this, [this, tag = entry.tag] { chooseMonitor(tag); });
    }
}

// Choosing the application entry keeps an ApplicationSelection alive and leaves the stored monitor
// number untouched; choosing a monitor drops that selection and stores the number. The existence
// of the object is what isSelectingApplication and the menu's check marks go by.
void QtBackMonitorView::chooseMonitor(uint32_t tag)
{
    const auto m = m_mediator.lock();
    if (tag == BackMonitorMediator::kApplicationSelection) {
        // A selection already under way is reused, and Start runs on it again.
        if (!m_applicationSelection)
            m_applicationSelection = MakeApplicationSelection();
        m_applicationSelection->Start();
        if (m)
            m_monitorButton->setText(QString::fromStdWString(m->NameOfMonitorWithNumber(tag)));
        // The session window comes forward, where the choice is made.
        Post(kWidgetShowWindowNotification);
        return;
    }
    m_applicationSelection.reset();
    if (const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults())
        defaults->setInteger(tag, kBackMonitorCurrentMonitor);
    // The monitor's own name appears only when there are at least two to tell apart; with one, or
    // without a mediator, the general text is shown.
    m_monitorButton->setText(m && m->NumberOfMonitors() > 1 ? QString::fromStdWString(m->NameOfMonitorWithNumber(tag))
                                                            : BackMonitorText(L"IDS_PRESENTING_MONITOR"));
}

void QtBackMonitorView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (const auto m = m_mediator.lock())
        m->SetWidgetContentWidth(width());
    // Fixing the picture's height can itself resize this view. Such a resize keeps the width, so
    // it ends here instead of starting another round.
    if (event->size().width() != event->oldSize().width())
        updateWidgetSize();
}

void QtBackMonitorView::Post(const char* name)
{
    QObject* object = this;
    // The search begins at the parent and stops at the first frame, so the innermost one becomes
    // the notification's object.
    for (QWidget* parent = parentWidget(); parent; parent = parent->parentWidget())
        if (dynamic_cast<QtWidgetFrame*>(parent)) {
            object = parent;
            break;
        }
    NamedNotificationCenter::defaultCenter().postNotification(
        QString::fromLatin1(name),
        {{QString::fromLatin1(QtWidgetFrame::kNotificationObjectKey), QVariant::fromValue<QObject*>(object)}});
}

void QtBackMonitorView::updateWidgetSize()
{
    const double width = this->width();
    // Before the first layout the width may be 0, which would give a height of 0 and announce it.
    if (!(width > 0))
        return;
    // In single precision, as the picture's aspect ratio is kept.
    const double height = float(width) / float(m_picture->aspectRatio());
    // The picture gets whole pixels while the stored height keeps its fraction: width 230 at a
    // ratio of 1.6 gives 143.75, so the picture is 144 high and m_contentHeight is 143.75.
    m_picture->setFixedHeight(int(std::lround(height)));
    // An unchanged height is not announced. Otherwise a new layout made in answer to the
    // notification could lead back here and post again.
    if (std::fabs(height - m_contentHeight) < kBackMonitorHeightEpsilon)
        return;
    // Stored before the post, so that a listener asking for the height while it handles the
    // notification gets the new one.
    m_contentHeight = height;
    m_standaloneHeight = height;
    Post(QtWidgetFrame::kSizeChangedNotification);
}

void QtBackMonitorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each showing reads the session and recording states afresh, whatever changed while the view
    // was hidden.
    updateSendingButtons();
    RecordingChanged();
}

} // namespace rdgui
