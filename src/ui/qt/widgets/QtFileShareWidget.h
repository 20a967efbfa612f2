// The file box with its Qt content: the class the side panel makes for type 1024, and the dialogs
// it asks for (the open panel, the folder chooser, the save panel and the sign-in).
#pragma once

#include "ui/qt/widgets/QtWidgetContent.h"
#include "ui/widgets/CRDWidgetFileShare.h"
#include "ui/widgets/FileBoxDialogs.h"

#include <QPointer>

namespace rdgui {

class QtFileShareView;

class QtFileShareWidget : public CRDWidgetFileShare, public QtWidgetContent {
public:
    using CRDWidgetFileShare::CRDWidgetFileShare;
    ~QtFileShareWidget() override;

    static void Register();
    static void Unregister();

    QWidget* CreateContentWidget() override;
    // Main thread; null before the frame made it and after it went.
    QtFileShareView* View() const { return m_view; }

private:
    QPointer<QtFileShareView> m_view;
};

class QtFileBoxDialogs : public IFileBoxDialogs {
public:
    std::deque<std::wstring> ChooseFiles() override;
    std::wstring ChooseFolder() override;
    std::wstring ChooseSavePath(const std::wstring& name, const std::wstring& folder) override;
    void RequestSignIn(std::function<void(bool signedIn)> done) override;
};

} // namespace rdgui
