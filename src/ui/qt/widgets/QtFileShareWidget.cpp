/*
 * Registers the file box together with the dialogs it asks for, and removes both again. Each box
 * made by the factory builds its own view, while the single dialogs object serves them all through
 * FileBoxDialogsInstance. The dialogs are thin adapters over the choosers, the save panel and the
 * sign-in window.
 */
#include "ui/qt/widgets/QtFileShareWidget.h"

#include "gui/account/IAccount.h"
#include "gui/widgets/WidgetClassRegistry.h"
#include "ui/qt/account/AccountWindows.h"
#include "ui/qt/kit/OpenPanelRunner.h"
#include "ui/qt/kit/SaveFilePanel.h"
#include "ui/qt/widgets/QtFileShareView.h"
#include "ui/qt/widgets/QtFileShareWidgetRegistration.h"
#include "ui/sessionwidgets/BackendRoot.h"

#include <QApplication>

namespace rdgui {

QtFileShareWidget::~QtFileShareWidget() = default;

void QtFileShareWidget::Register()
{
    WidgetClassRegistry::Instance().Register(kWidgetType, [](const auto& control, const auto&, bool collapsed) {
        return std::make_shared<QtFileShareWidget>(control, collapsed);
    });
    FileBoxDialogsInstance.Set(std::make_shared<QtFileBoxDialogs>());
}

void QtFileShareWidget::Unregister()
{
    WidgetClassRegistry::Instance().Unregister(kWidgetType);
    FileBoxDialogsInstance.Reset();
}

QWidget* QtFileShareWidget::CreateContentWidget()
{
    auto* view = new QtFileShareView(std::dynamic_pointer_cast<CRDWidgetFileShare>(LockViewSelf()));
    m_view = view;
    return view;
}

std::deque<std::wstring> QtFileBoxDialogs::ChooseFiles() { return ChooseDialog::ChooseFiles(); }

std::wstring QtFileBoxDialogs::ChooseFolder() { return ChooseDialog::ChooseFolder({}); }

std::wstring QtFileBoxDialogs::ChooseSavePath(const std::wstring& name, const std::wstring& folder)
{
    // Goes in as the suggested name and comes back as the chosen path; when the panel returns
    // false, the caller gets an empty string.
    std::wstring chosen = name;
    return ShowSaveFilePanel(chosen, folder, {}, QApplication::activeWindow()) ? chosen : std::wstring();
}

void QtFileBoxDialogs::RequestSignIn(std::function<void(bool signedIn)> done)
{
    ShowSignInDialogThen(QApplication::activeWindow(), [done = std::move(done)] {
        // Read after the dialog has finished, so the answer reflects its outcome; having no
        // account counts as not signed in.
        const auto account = rdviewmodel::GetAccount();
        done(account && account->IsLoggedIn());
    });
}

void RegisterQtFileShareWidget() { QtFileShareWidget::Register(); }
void UnregisterQtFileShareWidget() { QtFileShareWidget::Unregister(); }

} // namespace rdgui
