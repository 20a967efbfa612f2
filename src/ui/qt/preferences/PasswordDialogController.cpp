#include "ui/qt/preferences/PasswordDialogController.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/qt/kit/QtRemoteInputKeeper.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "ui/qt/preferences/RDViewCrossfader.h"
#include "ui/qt/remote/AccessControlDetailsCommonController.h"
#include "ui/qt/remote/AccessControlWrapper.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace rdgui {

namespace {

QString PasswordDialogText(const wchar_t* key) { return stringWithWString(GetLocalizedWString(key)); }

struct AccessChoice {
    unsigned type;
    const wchar_t* key;
};

// The access-control choices of each menu; the item's data is its type.
std::vector<AccessChoice> AccessChoicesOf(PasswordDialogModel::Menu menu)
{
    switch (menu) {
    case PasswordDialogModel::Menu::RemoteControl:
        return {{0, L"IDS_ACCESS_CONTROLTYPE_FULLACCESS"},
                {1, L"IDS_ACCESS_CONTROLTYPE_CONFIRMALL"},
                {2, L"IDS_ACCESS_CONTROLTYPE_VIEWANDSHOW"},
                {3, L"IDS_ACCESS_CUSTOM"}};
    case PasswordDialogModel::Menu::FileTransfer:
        return {{5, L"IDS_ACCESS_CONTROLTYPE_FTFULLACCESS"}, {6, L"IDS_ACCESS_CONTROLTYPE_FTCONFIRMALL"}};
    case PasswordDialogModel::Menu::Meeting:
        return {{4, L"IDS_ACCESS_PRESENTATION"}};
    case PasswordDialogModel::Menu::None:
        break;
    }
    return {};
}

} // namespace

PasswordDialogController::PasswordDialogController(const std::wstring& password, int lastAccessControlSelection,
                                                   QObject* parent)
    : DialogBaseWindowController(parent), m_model(password, lastAccessControlSelection, [this] {
          m_accessControl->pullAccessControls();
          return m_accessControl->fileTransferAccess() != 0;
      }),
      m_accessControl(std::make_unique<AccessControlWrapper>(AccessControlWrapper::Outgoing))
{
    if (lastAccessControlSelection > 0)
        m_accessControl->setAccessControlType(static_cast<unsigned>(lastAccessControlSelection));
}

PasswordDialogController::~PasswordDialogController() { delete m_detailsSheet.data(); }

QLineEdit* PasswordDialogController::NewPasswordField(QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setMaxLength(static_cast<int>(PasswordObfuscator::kMaxPasswordLength));
    // Every view's field edits the one password.
    connect(field, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_model.password.setDisplayPassword(wstringFrom(text));
        for (QLineEdit* other : {m_normalPassword, m_rondelmarkPassword, m_windowsPassword})
            if (other && other->text() != text)
                other->setText(text);
    });
    return field;
}

QDialog* PasswordDialogController::loadWindow()
{
    auto* dialog = new QDialog();
    dialog->setObjectName(QStringLiteral("PasswordDialog"));
    dialog->setWindowTitle(QString::fromLatin1(kWindowTitle));
    QtRemoteInputKeeper::MarkKept(*dialog);
    auto* layout = new QVBoxLayout(dialog);
    m_info = new QLabel(dialog);
    m_info->setObjectName(QStringLiteral("infoText"));
    m_info->setTextFormat(Qt::PlainText);
    m_info->setWordWrap(true);
    layout->addWidget(m_info);

    m_views = new QStackedWidget(dialog);
    m_crossfader = new RDViewCrossfader(*m_views, dialog);
    layout->addWidget(m_views);

    m_normalView = new QWidget();
    m_normalView->setObjectName(QStringLiteral("normalView"));
    auto* normal = new QFormLayout(m_normalView);
    m_normalPassword = NewPasswordField(m_normalView);
    normal->addRow(PasswordDialogText(L"IDS_PROXY_PASSWORD") + QLatin1Char(':'), m_normalPassword);

    m_rondelmarkView = new QWidget();
    m_rondelmarkView->setObjectName(QStringLiteral("passwordRondelmarkView"));
    auto* rondelmark = new QFormLayout(m_rondelmarkView);
    m_rondelmarkPassword = NewPasswordField(m_rondelmarkView);
    m_popupRondelmark = new QComboBox(m_rondelmarkView);
    m_details = new QPushButton(ThemeIcon("document-properties"), QStringLiteral("Details…"), m_rondelmarkView);
    m_details->setToolTip(QStringLiteral("Show what the partner may do in this session."));
    auto* access = new QHBoxLayout();
    access->addWidget(m_popupRondelmark, 1);
    access->addWidget(m_details);
    rondelmark->addRow(PasswordDialogText(L"IDS_PROXY_PASSWORD") + QLatin1Char(':'), m_rondelmarkPassword);
    rondelmark->addRow(QStringLiteral("Access control:"), access);

    m_windowsView = new QWidget();
    m_windowsView->setObjectName(QStringLiteral("passwordWindowView"));
    auto* windows = new QFormLayout(m_windowsView);
    m_user = new QLineEdit(m_windowsView);
    m_user->setMaxLength(static_cast<int>(PasswordObfuscator::kMaxPasswordLength));
    m_windowsPassword = NewPasswordField(m_windowsView);
    m_popupWindows = new QComboBox(m_windowsView);
    windows->addRow(PasswordDialogText(L"IDS_PROXY_USER") + QLatin1Char(':'), m_user);
    windows->addRow(PasswordDialogText(L"IDS_PROXY_PASSWORD") + QLatin1Char(':'), m_windowsPassword);
    windows->addRow(QStringLiteral("Access control:"), m_popupWindows);

    auto* bottom = new QHBoxLayout();
    m_authentication = new QComboBox(dialog);
    m_authentication->addItem(QStringLiteral("Rondelmark authentication"), PasswordDialogModel::kAuthenticationProduct);
    m_authentication->addItem(QStringLiteral("Windows login"), PasswordDialogModel::kAuthenticationWindows);
    m_authentication->setToolTip(QStringLiteral("Choose how you log in at the partner."));
    m_advanced = new QPushButton(ThemeIcon("go-down"), QStringLiteral("Advanced"), dialog);
    m_advanced->setCheckable(true);
    m_advanced->setToolTip(QStringLiteral("Show the login's advanced settings."));
    bottom->addWidget(m_advanced);
    bottom->addWidget(m_authentication, 1);
    layout->addLayout(bottom);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, [this] { closeDialogOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { closeDialogCancel(); });
    connect(m_advanced, &QPushButton::toggled, this, [this](bool on) { setAdvancedState(on ? 1 : 0); });
    connect(m_authentication, &QComboBox::activated, this,
            [this](int index) { changeAuthentication(m_authentication->itemData(index).toUInt()); });
    connect(m_details, &QPushButton::clicked, this, [this] { clickACDetails(); });
    connect(m_user, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.username = wstringFrom(text); });
    for (QComboBox* popup : {m_popupRondelmark, m_popupWindows})
        connect(popup, &QComboBox::activated, this, [this, popup](int index) {
            const unsigned type = popup->itemData(index).toUInt();
            m_model.setAccessControlType(type);
            m_accessControl->setAccessControlType(type);
            ShowAccessControl();
        });
    return dialog;
}

void PasswordDialogController::awakeFromNib()
{
    for (QComboBox* popup : {m_popupRondelmark, m_popupWindows})
        FillMenu(*popup);
    const QString password = stringWithWString(m_model.password.privatePassword());
    for (QLineEdit* field : {m_normalPassword, m_rondelmarkPassword, m_windowsPassword})
        field->setText(password);
    m_authentication->setEnabled(m_authenticationTypeCanBeChanged);
    ShowAccessControl();
    ShowInfo();
    if (QWidget* view = viewForState())
        m_crossfader->showView(*view, false, 500);
}

void PasswordDialogController::FillMenu(QComboBox& popup) const
{
    popup.clear();
    for (const AccessChoice& choice : AccessChoicesOf(m_model.menuForConnectionMode()))
        popup.addItem(PasswordDialogText(choice.key), choice.type);
}

void PasswordDialogController::ShowAccessControl()
{
    if (!isWindowLoaded())
        return;
    for (QComboBox* popup : {m_popupRondelmark, m_popupWindows}) {
        popup->setCurrentIndex(popup->findData(m_model.accessControlType()));
        popup->setEnabled(m_model.accessControlEnabled());
    }
    m_details->setEnabled(m_model.accessControlEnabled() || m_model.accessControlType() == 3);
}

void PasswordDialogController::ShowInfo()
{
    if (isWindowLoaded())
        m_info->setText(stringWithWString(m_model.infoText()));
}

void PasswordDialogController::setConnectionMode(int mode)
{
    m_model.setConnectionMode(mode);
    m_accessControl->setAccessControlType(m_model.accessControlType());
    if (isWindowLoaded()) {
        for (QComboBox* popup : {m_popupRondelmark, m_popupWindows})
            FillMenu(*popup);
        ShowAccessControl();
    }
}

void PasswordDialogController::setAuthenticationTypeCanBeChanged(bool canBeChanged)
{
    m_authenticationTypeCanBeChanged = canBeChanged;
    if (isWindowLoaded())
        m_authentication->setEnabled(canBeChanged);
}

void PasswordDialogController::setAdvancedState(int state)
{
    m_model.setAdvancedState(state);
    if (isWindowLoaded() && m_advanced->isChecked() != (state == 1)) {
        const QSignalBlocker quiet(m_advanced);
        m_advanced->setChecked(state == 1);
    }
    updateSubviews();
}

void PasswordDialogController::changeAuthentication(unsigned type)
{
    m_model.changeAuthentication(type, m_windowsLoginType);
    if (isWindowLoaded())
        m_authentication->setCurrentIndex(m_authentication->findData(type));
    ShowInfo();
    updateSubviews();
}

void PasswordDialogController::setInfoText(const std::wstring& text)
{
    m_model.setInfoText(text);
    ShowInfo();
}

QWidget* PasswordDialogController::viewForState() const
{
    switch (m_model.viewForState()) {
    case PasswordDialogModel::View::Normal:
        return m_normalView;
    case PasswordDialogModel::View::PasswordRondelmark:
        return m_rondelmarkView;
    case PasswordDialogModel::View::PasswordWindows:
        return m_windowsView;
    case PasswordDialogModel::View::None:
        break;
    }
    return nullptr;
}

QWidget* PasswordDialogController::shownView() const { return m_crossfader ? m_crossfader->currentView() : nullptr; }

QLineEdit* PasswordDialogController::passwordField() const
{
    const QWidget* shown = shownView();
    if (shown == m_rondelmarkView)
        return m_rondelmarkPassword;
    if (shown == m_windowsView)
        return m_windowsPassword;
    return m_normalPassword;
}

// Only a loaded, visible window cross-fades; before that the window opens on the right view.
void PasswordDialogController::updateSubviews()
{
    if (!isWindowLoaded() || !window()->isVisible())
        return;
    if (QWidget* view = viewForState())
        m_crossfader->showView(*view, true, 500);
}

void PasswordDialogController::closeDialogOK()
{
    if (!isWindowLoaded())
        return;
    // What is typed counts, even before the field's edit has ended.
    m_model.password.setDisplayPassword(wstringFrom(passwordField()->text()));
    m_model.username = wstringFrom(m_user->text());
    const bool normalRemoteControl =
        m_model.advancedState() != 1 && m_model.connectionMode() == PasswordDialogModel::kModeRemoteControl;
    if (normalRemoteControl) {
        m_accessControl->pullAccessControls();
        m_model.setAccessControlType(m_accessControl->accessControlType());
    }
    const bool accepted = m_model.closeDialogOK();
    ShowInfo();
    if (accepted)
        DialogBaseWindowController::closeDialogOK();
}

void PasswordDialogController::clickACDetails()
{
    if (m_detailsSheet || !isWindowLoaded())
        return;
    m_detailsSheet = new AccessControlDetailsCommonController(this);
    m_detailsSheet->setAccessControl(*m_accessControl);
    connect(m_detailsSheet, &DialogBaseWindowController::dialogEnded, this, [this](int code) {
        AccessControlDetailsCommonController* sheet = m_detailsSheet;
        if (!sheet)
            return;
        if (code == kResultOK) {
            m_accessControl->setAccessControl(*sheet->accessControl()->accessControl());
            m_model.setAccessControlType(m_accessControl->accessControlType());
            ShowAccessControl();
        }
        sheet->deleteLater();
    });
    m_detailsSheet->beginSheet(window());
}

} // namespace rdgui
