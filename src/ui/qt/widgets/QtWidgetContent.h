// What a widget's view half implements to give the common frame its own content. A widget without
// it shows an empty content area.
#pragma once

class QWidget;

namespace rdgui {

class QtWidgetContent {
public:
    virtual ~QtWidgetContent() = default;
    // Main thread; the frame takes ownership.
    virtual QWidget* CreateContentWidget() = 0;
};

} // namespace rdgui
