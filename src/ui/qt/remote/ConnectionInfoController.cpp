#include "ui/qt/remote/ConnectionInfoController.h"

#include "gui/client/PartnerText.h"
#include "ui/kit/RDFoundation.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/remote/ConnectionInfoImpl.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QTimer>

namespace rdgui {

namespace {

struct ConnectionInfoRow {
    const char* key;
    const wchar_t* caption;
    std::wstring ConnectionInfoRecord::*text;
};

// The eleven shown texts; the VPN and share-files texts are gathered but not shown.
const ConnectionInfoRow kConnectionInfoRows[] = {
    {"connectionType", L"IDS_CONNECTIONINFO_TYPE", &ConnectionInfoRecord::connectionType},
    {"duration", L"IDS_CONNECTIONINFO_DURATION", &ConnectionInfoRecord::duration},
    {"traffic", L"IDS_CONNECTIONINFO_TRAFFIC", &ConnectionInfoRecord::traffic},
    {"display", L"IDS_CONNECTIONINFO_DISPLAY", &ConnectionInfoRecord::display},
    {"partnerVersion", L"IDS_CONNECTIONINFO_VERSION", &ConnectionInfoRecord::partnerVersion},
    {"remoteControl", L"IDS_CONNECTIONINFO_REMOTECONTROL", &ConnectionInfoRecord::remoteControl},
    {"fileTransfer", L"IDS_CONNECTIONINFO_FILETRANSFER", &ConnectionInfoRecord::fileTransfer},
    {"controlRemoteRD", L"IDS_CONNECTIONINFO_CONTROLREMOTE", &ConnectionInfoRecord::controlRemoteRD},
    {"blockRemoteInput", L"IDS_CONNECTIONINFO_BLOCKINPUT", &ConnectionInfoRecord::blockRemoteInput},
    {"changeSides", L"IDS_CONNECTIONINFO_CHANGESIDES", &ConnectionInfoRecord::changeSides},
    {"viewScreen", L"IDS_CONNECTIONINFO_VIEWSCREEN", &ConnectionInfoRecord::viewScreen},
};

} // namespace

ConnectionInfoController::ConnectionInfoController(std::weak_ptr<CServerClientBaseGUI> session,
                                                   std::weak_ptr<CRemoteDesktop> remoteDesktop,
                                                   ConnectionInfoControllerDelegate* parentController,
                                                   const QString& partnerName, QObject* parent)
    : DialogBaseWindowController(parent), m_session(std::move(session)), m_remoteDesktop(std::move(remoteDesktop)),
      m_parentController(parentController), m_partnerName(partnerName), m_update(&ConnectionInfoImpl::Update)
{
}

ConnectionInfoController::~ConnectionInfoController()
{
    // The base deletes the window after this object's members have gone.
    disconnect(m_dialogDestroyed);
    if (m_timer)
        m_timer->stop();
    if (m_dialog)
        m_dialog->removeEventFilter(this);
}

QLabel* ConnectionInfoController::label(const QString& key) const
{
    const auto found = m_labels.find(key);
    return found == m_labels.end() ? nullptr : found->second.data();
}

QDialog* ConnectionInfoController::loadWindow()
{
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("ConnectionInfo"));
    dialog->setWindowTitle(stringWithWString(TLC(L"IDS_CONNECTIONINFO_TITLE")));
    auto* layout = new QFormLayout(dialog);
    for (const ConnectionInfoRow& row : kConnectionInfoRows) {
        auto* value = new QLabel(dialog);
        value->setObjectName(QLatin1String(row.key));
        // The values include the partner's own texts: shown as they are, never read as markup.
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addRow(stringWithWString(TLC(row.caption)), value);
        m_labels.emplace(QLatin1String(row.key), value);
    }
    return dialog;
}

void ConnectionInfoController::awakeFromNib()
{
    QDialog* dialog = window();
    // A transient tool window stays above its parent and takes the focus only when clicked.
    QWidget* parentWindow = m_parentController ? m_parentController->window() : nullptr;
    if (parentWindow)
        dialog->setParent(parentWindow, Qt::Tool);
    dialog->setAttribute(Qt::WA_ShowWithoutActivating);
    dialog->installEventFilter(this);
    m_dialog = dialog;
    // Gone with its parent's window: nothing is refreshed any more.
    m_dialogDestroyed = connect(dialog, &QObject::destroyed, this, [this] {
        if (m_timer)
            m_timer->stop();
        m_labels.clear();
    });

    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &ConnectionInfoController::onTimer);
    m_timer->start();

    // The partner's own name: no direction control in it turns the title around.
    const QString name = stringWithWString(PartnerText(wstringFrom(m_partnerName), kMaxPartnerNameLength));
    if (!name.isEmpty())
        dialog->setWindowTitle(QStringLiteral("%1 (%2)").arg(dialog->windowTitle(), name));
    // The values show at once, not after the first second.
    onTimer();
}

void ConnectionInfoController::onTimer()
{
    ConnectionInfoRecord record;
    if (!m_update || !m_update(record, m_session, m_remoteDesktop)) {
        if (isWindowLoaded())
            window()->close();
        WindowWillClose();
        return;
    }
    for (const ConnectionInfoRow& row : kConnectionInfoRows) {
        const QString text = stringWithWString(record.*row.text);
        const QString key = QLatin1String(row.key);
        m_content.insert(key, text);
        if (QLabel* value = label(key))
            value->setText(text);
    }
}

bool ConnectionInfoController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched && watched == m_dialog.data() && event->type() == QEvent::Close)
        WindowWillClose();
    return DialogBaseWindowController::eventFilter(watched, event);
}

void ConnectionInfoController::WindowWillClose()
{
    if (!m_timer || !m_timer->isActive())
        return;
    m_timer->stop();
    // The parent releases the controller; not from inside the window's own close.
    if (m_parentController) {
        ConnectionInfoControllerDelegate* parentController = m_parentController;
        QMetaObject::invokeMethod(this, [parentController] { parentController->closeConnectionInfo(); },
                                  Qt::QueuedConnection);
    }
}

} // namespace rdgui
