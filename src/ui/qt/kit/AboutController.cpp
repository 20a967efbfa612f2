#include "ui/qt/kit/AboutController.h"

#include "ui/kit/CAboutInfo.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace rdgui {

namespace {

// Up to the first NUL, as a text copied from a fixed buffer would be.
QString ToQString(const std::wstring& text) { return QString::fromStdWString(text.substr(0, text.find(L'\0'))); }

QLabel* AddLabel(QWidget& parent, const char* name, const QString& text = QString())
{
    auto* label = new QLabel(text, &parent);
    label->setObjectName(QString::fromLatin1(name));
    // Version and ID are read out to a supporter: they can be selected and copied.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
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
    controller->showWindow();
    return controller;
}

std::unique_ptr<QWidget> AboutController::makeWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("AboutController"));
    window->setWindowTitle(QStringLiteral("About Rondelmark"));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(24, 20, 24, 20);
    auto* title = AddLabel(*window, "product", QStringLiteral("Rondelmark"));
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    m_versionLabel = AddLabel(*window, "version");
    m_dateLabel = AddLabel(*window, "date");
    layout->addWidget(m_versionLabel, 0, Qt::AlignHCenter);
    layout->addWidget(m_dateLabel, 0, Qt::AlignHCenter);
    auto* ids = new QGridLayout;
    m_idCaption = AddLabel(*window, "rondelmarkIDLabel", QStringLiteral("IDS_ABOUT_ID_LABEL"));
    m_idLabel = AddLabel(*window, "rondelmarkID");
    m_serverIdCaption = AddLabel(*window, "serverIDLabel", QStringLiteral("IDS_ABOUT_SERVER_ID_LABEL"));
    m_serverIdLabel = AddLabel(*window, "serverID");
    ids->addWidget(m_idCaption, 0, 0, Qt::AlignRight);
    ids->addWidget(m_idLabel, 0, 1, Qt::AlignLeft);
    ids->addWidget(m_serverIdCaption, 1, 0, Qt::AlignRight);
    ids->addWidget(m_serverIdLabel, 1, 1, Qt::AlignLeft);
    layout->addSpacing(8);
    layout->addLayout(ids);
    window->setFixedSize(360, 190);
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
    m_serverIdCaption->setVisible(!m_hideServerID);
    m_serverIdLabel->setVisible(!m_hideServerID);
}

void AboutController::windowWillClose()
{
    // Released after the close, never inside it.
    std::weak_ptr<RDWindowController> self = instance();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
            if (const auto kept = self.lock())
                kept->setInstance(nullptr);
        },
        Qt::QueuedConnection);
}

} // namespace rdgui
