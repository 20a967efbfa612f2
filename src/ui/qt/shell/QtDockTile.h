// The dock tile's badge where the desktop has no launcher entry to carry it: the badge goes in
// parentheses after the window's title, and the attention request is the window system's urgency
// hint. The application delegate raises and clears it (gui/shell/AppDelegateStatusItem).
#pragma once

#include "gui/shell/AppDelegateStatusItem.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>

namespace rdgui {

class QtDockTile : public IDockTile {
public:
    // The window whose title shows the badge after the title it has at the time.
    explicit QtDockTile(QWidget* window);

    std::string BadgeLabel() const override { return m_label; }
    void SetBadgeLabel(const std::string& label) override;
    void RequestUserAttention() override;

private:
    QPointer<QWidget> m_window;
    std::string m_label;
};

} // namespace rdgui
