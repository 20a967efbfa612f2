/*
 * Builds a fixed-size window of centred text rows and fills it with the program's version, date
 * and IDs. showAbout makes a controller that holds a reference to itself, so it outlives the
 * caller's pointer; makeWindow creates the labels, and awakeFromNib, which needs them, then writes
 * the texts. The self-reference is dropped either by a call queued from windowWillClose or when
 * the application is about to quit.
 */
#include "ui/qt/kit/AboutController.h"

#include "ui/kit/CAboutInfo.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace rdgui {

using namespace aboutwindow;

namespace {

// Up to the first NUL, as a text copied from a fixed buffer would be.
QString ToQString(const std::wstring& text) { return QString::fromStdWString(text.substr(0, text.find(L'\0'))); }

QLabel* AddLabel(QWidget& parent, const char* name, const QString& text = QString())
{
    auto* label = new QLabel(text, &parent);
    label->setObjectName(QString::fromLatin1(name));
    // Version and ID are read out to a supporter: they can be selected and copied.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain text keeps Qt from reading a value that looks like markup as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

std::shared_ptr<AboutController> AboutController::showAbout()
{
    if (!assertMainThread())
        return nullptr;
    auto controller = std::make_shared<AboutController>();
    controller->setInstance(controller);
    // A window still open when the program quits goes with the loop, and its controller with it.
    const std::weak_ptr<RDWindowController> self = controller;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, QCoreApplication::instance(),
                     [self] {
                         // The connection can outlive the controller, so it holds only a weak
                         // pointer; once the window has closed and the controller is gone, lock()
                         // gives null and nothing happens.
                         if (const auto kept = self.lock())
                             kept->setInstance(nullptr);
                     });
    controller->showWindow();
    return controller;
}

std::unique_ptr<QWidget> AboutController::makeWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("AboutController"));
    window->setWindowTitle(QStringLiteral("About Rondelmark"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kSpacing);
    // Rows of fixed heights, the ID's full width: a person finds each line at the same place.
    const auto row = [&](QLabel* label, int height, double scale = 1.0, bool bold = false) {
        label->setFixedHeight(height);
        label->setAlignment(Qt::AlignCenter);
        // Other rows keep the label's own font; a scale of 1.6 turns 10 points into 16.
        if (scale != 1.0 || bold) {
            QFont font = label->font();
            font.setPointSizeF(font.pointSizeF() * scale);
            font.setBold(bold);
            label->setFont(font);
        }
        layout->addWidget(label);
        return label;
    };
    row(AddLabel(*window, "product", QStringLiteral("Rondelmark")), kProductHeight, 1.6, true);
    m_versionLabel = row(AddLabel(*window, "version"), kLineHeight);
    m_dateLabel = row(AddLabel(*window, "date"), kLineHeight);
    layout->addSpacing(kGap);
    m_idCaption = row(AddLabel(*window, "rondelmarkIDLabel", QStringLiteral("IDS_ABOUT_ID_LABEL")), kLineHeight);
    m_idLabel = row(AddLabel(*window, "rondelmarkID"), kIdHeight, 1.3, true);
    m_serverIdCaption =
        row(AddLabel(*window, "serverIDLabel", QStringLiteral("IDS_ABOUT_SERVER_ID_LABEL")), kLineHeight);
    m_serverIdLabel = row(AddLabel(*window, "serverID"), kLineHeight);
    layout->addStretch(1);
    window->setFixedSize(kWidth, kHeight);
    return window;
}

void AboutController::awakeFromNib()
{
    RDWindowController::awakeFromNib();
    const CAboutInfo info;
    m_version = ToQString(info.version);
    m_date = ToQString(info.date);
    m_serverID = ToQString(info.serverID);
    m_hideUserID = m_hideServerID = !info.separateServerID;
    m_rondelmarkID = ToQString(info.ID);
    m_hideUserID = false;

    m_versionLabel->setText(m_version);
    m_dateLabel->setText(m_date);
    m_idLabel->setText(m_rondelmarkID);
    m_serverIdLabel->setText(m_serverID);
    m_idCaption->setVisible(!m_hideUserID);
    m_idLabel->setVisible(!m_hideUserID);
    // Hidden labels take no room in the layout. These rows come last before the stretch, so
    // leaving them out moves no row above.
    m_serverIdCaption->setVisible(!m_hideServerID);
    m_serverIdLabel->setVisible(!m_hideServerID);
}

void AboutController::windowWillClose()
{
    // Released after the close, never inside it.
    std::weak_ptr<RDWindowController> self = instance();
    // The call waits in the application's event queue until the close handler has returned. Run at
    // once, it could destroy the controller while its own method is still on the stack.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
            // The locked pointer keeps the controller alive until setInstance has returned;
            // destruction can come only after that.
            if (const auto kept = self.lock())
                kept->setInstance(nullptr);
        },
        Qt::QueuedConnection);
}

} // namespace rdgui
