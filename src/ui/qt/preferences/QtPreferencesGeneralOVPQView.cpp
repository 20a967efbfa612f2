#include "ui/qt/preferences/QtPreferencesGeneralOVPQView.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/preferences/PreferencesGeneralOVPQViewController.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/preferences/QtProxyDialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace rdgui {

namespace {
QString GeneralText(const wchar_t* key) { return stringWithWString(GetLocalizedWString(key)); }
} // namespace

QtPreferencesGeneralOVPQView::QtPreferencesGeneralOVPQView(std::shared_ptr<PreferencesGeneralOVPQViewController> pane,
                                                           QWidget* parent)
    : QtPreferencesPaneView(pane, parent), m_general(std::move(pane))
{
    m_logging = new QCheckBox(QStringLiteral("Write a log file"), this);
    m_showLogFiles = new QPushButton(QStringLiteral("Show log files"), this);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("optionsPassword"));
    m_confirm = new QLineEdit(this);
    m_confirm->setObjectName(QStringLiteral("optionsPasswordConfirm"));
    m_proxy = new QPushButton(GeneralText(L"IDS_PROXY_SETTINGS"), this);
    m_proxy->setToolTip(QStringLiteral("Choose how Rondelmark reaches the internet."));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_logging);
    layout->addWidget(m_showLogFiles, 0, Qt::AlignLeft);
    auto* form = new QFormLayout();
    form->addRow(GeneralText(L"IDS_OPTIONS_PASSWORD") + QLatin1Char(':'), m_password);
    form->addRow(GeneralText(L"IDS_OPTIONS_PASSWORD_CONFIRM") + QLatin1Char(':'), m_confirm);
    layout->addLayout(form);
    layout->addWidget(m_proxy, 0, Qt::AlignLeft);
    layout->addStretch();

    BindCheckBox(*m_logging, m_general->LoggingEnabledProperty());
    BindPassword(*m_password, m_general->OptionsPasswordPreference(), false);
    BindPassword(*m_confirm, m_general->OptionsPasswordPreference(), true);
    connect(m_showLogFiles, &QPushButton::clicked, this, [this] { m_general->ShowLogFiles(); });
    connect(m_proxy, &QPushButton::clicked, this, [this] { ClickProxySettings(); });
}

QtPreferencesGeneralOVPQView::~QtPreferencesGeneralOVPQView() { delete m_proxyDialog.data(); }

void QtPreferencesGeneralOVPQView::ClickProxySettings()
{
    if (m_proxyDialog) {
        m_proxyDialog->window()->raise();
        return;
    }
    m_proxyDialog = new QtProxyDialog(this);
    connect(m_proxyDialog, &DialogBaseWindowController::dialogEnded, m_proxyDialog, &QObject::deleteLater);
    m_proxyDialog->beginSheet(window());
}

} // namespace rdgui
