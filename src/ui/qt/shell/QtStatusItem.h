// The application delegate's status item as a tray icon: its menu on the icon, a click on it
// reported as the application's reopen. The desktop must offer a system tray; without one Create
// makes none and logs it once. The named images are drawn here; a template image becomes a mask
// icon, which the tray may tint, and the alternate image has no place in a tray.
#pragma once

#include "gui/shell/AppDelegateStatusItem.h"

#include <QIcon>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace rdgui {

class QtStatusItem : public IStatusItem {
public:
    static constexpr const wchar_t* kNoTrayLine = L"AppDelegate: the desktop offers no system tray; no status item";

    // None when the desktop has no system tray.
    static std::shared_ptr<QtStatusItem> Create(QMenu* menu, std::function<void()> activated);

    QtStatusItem(QMenu* menu, std::function<void()> activated);
    ~QtStatusItem() override;
    QtStatusItem(const QtStatusItem&) = delete;
    QtStatusItem& operator=(const QtStatusItem&) = delete;

    void SetImages(const StatusItemImages& images) override;
    QIcon Icon() const;

    // The picture of a named image of the status item; a null icon for an unknown name.
    static QIcon NamedImage(const std::string& name);

private:
    std::unique_ptr<QSystemTrayIcon> m_tray;
};

} // namespace rdgui
