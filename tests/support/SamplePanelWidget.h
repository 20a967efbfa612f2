// A side-panel widget of the tests' own: model and view half in one, with a content of a fixed size
// and colour and a menu of two entries, one of them in a submenu. What the frame and the panels do
// with a widget can be driven with it before the real widgets exist.
#pragma once

#include "gui/widgets/RDWidgetModel.h"
#include "gui/widgets/RDWidgetViewBridge.h"
#include "gui/widgets/WidgetClassRegistry.h"
#include "ui/qt/widgets/QtWidgetContent.h"

#include <QColor>
#include <QLabel>
#include <QPalette>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace rdtest {

class SamplePanelWidget : public rdgui::RDWidgetModel, public rdgui::RDWidgetViewBridge, public rdgui::QtWidgetContent {
public:
    static constexpr int kContentWidth = 220;
    static constexpr int kContentHeight = 120;
    static constexpr uint32_t kGreetingEntry = 101;
    static constexpr uint32_t kNestedEntry = 102;

    SamplePanelWidget(uint32_t type, const std::shared_ptr<rdgui::IControl>& control, bool collapsed)
        : RDWidgetViewBridge(control, 0, collapsed), m_type(type)
    {
    }
    uint32_t GetWidgetType() const override { return m_type; }
    std::shared_ptr<rdgui::IRDWidgetView> GetView() const override { return LockViewSelf(); }
    std::wstring GetTitle() const override { return m_type == 1 ? L"First sample" : L"Second sample"; }
    std::vector<rdgui::RDWidgetMenuItem> GetWidgetMenuItems() override
    {
        return {{kGreetingEntry, L"Show the greeting", true, false},
                rdgui::RDWidgetMenuItem::Separator(),
                {rdgui::RDWidgetMenuItem::kSubmenuBegin, L"More", true, false},
                {kNestedEntry, L"Show the nested entry", true, true},
                {rdgui::RDWidgetMenuItem::kSubmenuEnd, L"", false, false}};
    }
    void OnWidgetMenuItem(uint32_t id) override { lastMenuEntry = id; }
    QWidget* CreateContentWidget() override
    {
        auto* content = new QLabel(QStringLiteral("The sample widget's content."));
        content->setAlignment(Qt::AlignCenter);
        content->setAutoFillBackground(true);
        QPalette palette = content->palette();
        palette.setColor(QPalette::Window, m_type == 1 ? QColor(0x9f, 0xc5, 0xe8) : QColor(0xb6, 0xd7, 0xa8));
        content->setPalette(palette);
        content->setMinimumWidth(kContentWidth);
        content->setFixedHeight(kContentHeight);
        return content;
    }

    // Registers the class for the type; Unregister with the same type.
    static void Register(uint32_t type)
    {
        rdgui::WidgetClassRegistry::Instance().Register(type, [type](const auto& control, const auto&, bool collapsed) {
            return std::make_shared<SamplePanelWidget>(type, control, collapsed);
        });
    }

    std::atomic<uint32_t> lastMenuEntry{0};

private:
    const uint32_t m_type;
};

} // namespace rdtest
