#include "ui/qt/preferences/QtPreferencesWindow.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/preferences/PreferencesAudioConferencingViewController.h"
#include "ui/preferences/PreferencesGeneralOVPQViewController.h"
#include "ui/preferences/PreferencesVideoViewController.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/kit/QtRemoteInputKeeper.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "ui/qt/preferences/QtPreferencesAudioView.h"
#include "ui/qt/preferences/QtPreferencesGeneralOVPQView.h"
#include "ui/qt/preferences/PreferencesPasswordWindowController.h"
#include "ui/qt/preferences/QtPreferencesVideoView.h"
#include "ui/qt/preferences/RDViewCrossfader.h"

#include <QAction>
#include <QApplication>
#include <QActionGroup>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace rdgui {

namespace {

QString WindowText(const wchar_t* key) { return stringWithWString(GetLocalizedWString(key)); }

const char* ThemeNameOf(const std::string& imageName)
{
    if (imageName == "preferences_confcall")
        return "audio-input-microphone";
    if (imageName == "preferences_video")
        return "camera-web";
    return "preferences-system";
}

} // namespace

// Asks the controller before it lets the window close.
class QtPreferencesWindow::Window : public QWidget {
public:
    explicit Window(QtPreferencesWindow& owner) : m_owner(owner) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (!m_owner.m_closing && !m_owner.m_controller.windowShouldClose()) {
            event->ignore();
            return;
        }
        m_owner.m_controller.windowWillClose();
        QWidget::closeEvent(event);
    }

private:
    QtPreferencesWindow& m_owner;
};

QtPreferencesWindow::QtPreferencesWindow(PreferenceController& controller)
    : m_controller(controller), m_window(new Window(*this))
{
    m_window->setObjectName(QStringLiteral("Preferences"));
    m_window->setWindowTitle(QString::fromLatin1(kTitle));
    // Its options are this computer's: a partner controlling it must not change them.
    QtRemoteInputKeeper::MarkKept(*m_window);
    auto* layout = new QVBoxLayout(m_window);
    m_toolbar = new QToolBar(m_window);
    m_toolbar->setObjectName(QStringLiteral("PreferencesToolbar"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setMovable(false);
    m_actions = new QActionGroup(m_toolbar);
    m_actions->setExclusive(true);
    layout->addWidget(m_toolbar);
    m_paneArea = new QStackedWidget(m_window);
    m_crossfader = new RDViewCrossfader(*m_paneArea, m_window);
    layout->addWidget(m_paneArea);
    m_hint = new QLabel(m_window);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setWordWrap(true);
    m_hint->hide();
    layout->addWidget(m_hint);
    auto* buttons = new QHBoxLayout();
    m_revert = new QPushButton(ThemeIcon("edit-undo"), WindowText(L"IDS_REVERT"), m_window);
    m_revert->setToolTip(QStringLiteral("Go back to the stored settings."));
    m_apply = new QPushButton(ThemeIcon("dialog-ok-apply"), WindowText(L"IDS_APPLY"), m_window);
    m_apply->setToolTip(QStringLiteral("Store the changed settings."));
    m_apply->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(m_revert);
    buttons->addWidget(m_apply);
    layout->addLayout(buttons);
    QObject::connect(m_apply, &QPushButton::clicked, m_window, [this] { m_controller.apply(); });
    QObject::connect(m_revert, &QPushButton::clicked, m_window, [this] { m_controller.revert(); });
    m_changed = m_controller.ConnectChanged([this](const std::string& what) {
        if (what == "dirty" || what == "enforcedForAnyKey")
            UpdateButtons();
    });
    UpdateButtons();
}

QtPreferencesWindow::~QtPreferencesWindow()
{
    m_changed.disconnect();
    delete m_window.data();
}

void QtPreferencesWindow::Show()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

bool QtPreferencesWindow::IsVisible() const { return m_window && m_window->isVisible(); }

void QtPreferencesWindow::Close()
{
    if (!m_window)
        return;
    m_closing = true;
    m_window->close();
    m_closing = false;
}

void QtPreferencesWindow::EndEditing()
{
    // Fields write their property on every edit: nothing is held back.
}

void QtPreferencesWindow::SetTitle(const std::wstring& title)
{
    if (m_window)
        m_window->setWindowTitle(stringWithWString(title));
}

void QtPreferencesWindow::SetToolbar(const std::vector<ToolbarItem>& items, bool visible)
{
    m_toolbar->clear();
    for (QAction* action : m_actions->actions())
        m_actions->removeAction(action);
    for (const ToolbarItem& item : items) {
        QAction* action = m_toolbar->addAction(ThemeIcon(ThemeNameOf(item.imageName)), stringWithWString(item.label));
        action->setCheckable(true);
        action->setData(QString::fromStdString(item.identifier));
        action->setToolTip(stringWithWString(item.label));
        m_actions->addAction(action);
        const std::string identifier = item.identifier;
        QObject::connect(action, &QAction::triggered, m_window,
                         [this, identifier] { m_controller.selectTabWithIdentifier(identifier, true); });
    }
    m_toolbar->setVisible(visible);
}

void QtPreferencesWindow::SelectToolbarItem(const std::string& identifier)
{
    for (QAction* action : m_actions->actions())
        action->setChecked(action->data().toString().toStdString() == identifier);
}

QWidget* QtPreferencesWindow::ViewFor(PreferencesBaseViewController& pane)
{
    auto& view = m_views[pane.tabIdentifier()];
    if (view)
        return view;
    const auto shared = m_controller.viewControllerWithIdentifier(pane.tabIdentifier());
    if (auto general = std::dynamic_pointer_cast<PreferencesGeneralOVPQViewController>(shared))
        view = new QtPreferencesGeneralOVPQView(general);
    else if (auto audio = std::dynamic_pointer_cast<PreferencesAudioConferencingViewController>(shared))
        view = new QtPreferencesAudioView(audio);
    else if (auto video = std::dynamic_pointer_cast<PreferencesVideoViewController>(shared))
        view = new QtPreferencesVideoView(video);
    else
        view = new QWidget();
    return view;
}

QWidget* QtPreferencesWindow::PaneView(const std::string& identifier) const
{
    const auto found = m_views.find(identifier);
    return found == m_views.end() ? nullptr : found->second.data();
}

QWidget* QtPreferencesWindow::ShownView() const { return m_crossfader->currentView(); }

void QtPreferencesWindow::ShowPane(PreferencesBaseViewController& pane, bool crossfade)
{
    if (QWidget* view = ViewFor(pane))
        m_crossfader->showView(*view, crossfade && IsVisible(), kMaximumPaneHeight);
}

void QtPreferencesWindow::PresentError(const std::wstring& error)
{
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kTitle), stringWithWString(error),
                                QMessageBox::Ok, m_window);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void QtPreferencesWindow::AskBeforeClosing(const CloseQuestion& question, std::function<void(int)> answer)
{
    auto* box = new QMessageBox(QMessageBox::Question, QString::fromLatin1(kTitle), stringWithWString(question.message),
                                QMessageBox::NoButton, m_window);
    box->setObjectName(QStringLiteral("PreferencesCloseQuestion"));
    box->setInformativeText(stringWithWString(question.informative));
    QPushButton* apply = box->addButton(stringWithWString(question.defaultButton), QMessageBox::AcceptRole);
    QPushButton* dontApply = box->addButton(stringWithWString(question.alternateButton), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(stringWithWString(question.otherButton), QMessageBox::RejectRole);
    box->setDefaultButton(apply);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, m_window, [box, apply, dontApply, answer](int) {
        const QAbstractButton* clicked = box->clickedButton();
        const int code = clicked == apply       ? kCodeDefault
                         : clicked == dontApply ? kCodeAlternate
                                                : kCodeOther;
        // After the box has gone: the answer may close the window.
        QMetaObject::invokeMethod(
            qApp, [answer, code] { answer(code); }, Qt::QueuedConnection);
    });
    box->open();
}

void QtPreferencesWindow::AskForOptionsPassword(std::function<void(int, const std::wstring&)> answer)
{
    auto* dialog = new PreferencesPasswordWindowController([answer](const std::wstring& password, int code) {
        // After the dialog has gone: a wrong password asks again.
        QMetaObject::invokeMethod(
            qApp, [answer, code, password] { answer(code == kCodeDefault ? kCodeDefault : kCodeAlternate, password); },
            Qt::QueuedConnection);
    });
    dialog->showKeptAlive();
}

void QtPreferencesWindow::UpdateButtons()
{
    const bool dirty = m_controller.isDirty();
    m_apply->setEnabled(dirty);
    m_revert->setEnabled(dirty);
    const std::wstring hint = m_controller.enforcedByText();
    m_hint->setVisible(!hint.empty());
    m_hint->setText(stringWithWString(hint));
}

void QtPreferencesWindow::Register()
{
    PreferenceController::RegisterWindowFactory(
        [](PreferenceController& controller) { return std::make_shared<QtPreferencesWindow>(controller); });
    PreferenceController::SetNotificationPoster([](const std::string& name, const void*) {
        NamedNotificationCenter::defaultCenter().postNotification(QString::fromStdString(name), {});
    });
}

void QtPreferencesWindow::Unregister()
{
    PreferenceController::RegisterWindowFactory({});
    PreferenceController::SetNotificationPoster({});
}

} // namespace rdgui
