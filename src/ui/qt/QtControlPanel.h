// The control panel of a session in Qt Widgets: a narrow tool window with a header (the panel's
// name and a button that closes all connections), a bar of buttons that open widgets with a
// functions menu as the last, and a column of widget views. It reports the user's actions to its
// mediator. Main thread.
#pragma once

#include "gui/remote/BaseControlWindowController.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace rdgui {

class QtControlPanel : public QWidget, public BaseControlWindowController {
    Q_OBJECT
public:
    static constexpr int kWidth = 281;
    static constexpr int kButtonSize = 28;
    // The functions menu's button and the header's close-all button.
    static constexpr int kButtonFunctions = 6;
    static constexpr int kButtonCloseAll = 0;

    explicit QtControlPanel(BaseControlMediator& mediator);
    ~QtControlPanel() override;

    void SetName(const std::string& utf8Name) override;
    void ShowWindow() override;
    void CloseWindow() override { close(); }
    void UpdateControlHeader() override;
    bool IsVisible() const override { return isVisible(); }
    bool IsMinimized() const override { return isMinimized(); }
    int32_t GetWindowNumber() const override;
    void SetButtonTypes(const std::vector<int>& buttons) override { m_buttonTypes = buttons; }
    void CreateButtons() override;
    void AddWidget(const ViewPtr& view) override;
    void AddWidgetInFront(const ViewPtr& view) override;
    void RemoveWidget(const ViewPtr& view) override;
    void HideWidget(const ViewPtr& view) override;
    void UnhideWidget(const ViewPtr& view) override;
    void SortWidgetsWithOrder(const std::vector<ViewPtr>& order) override;
    std::vector<std::weak_ptr<IRDWidgetView>> WidgetViews() const override;

    // The panel's parts as a person sees them, for tests.
    QString Name() const;
    QString Header() const;
    // The bar's buttons by their type, in bar order.
    std::vector<int> BarButtonTypes() const;
    QToolButton* BarButton(int type) const;
    QToolButton* CloseAllButton() const { return m_closeAll; }
    // The functions menu as it is about to open: filled from the mediator's entries.
    QMenu* PrepareFunctionsMenu();
    // Moves the view to the position in the column and reports the drop to the mediator.
    void DropWidget(const ViewPtr& view, int index);

private:
    struct Entry {
        std::weak_ptr<IRDWidgetView> view;
        QPointer<QWidget> widget;
    };
    static QWidget* WidgetOf(const ViewPtr& view);
    void Insert(const ViewPtr& view, int index);
    int IndexOf(const IRDWidgetView* view) const;
    void Relayout();

    BaseControlMediator& m_mediator;
    QLabel* m_name = nullptr;
    QLabel* m_header = nullptr;
    QToolButton* m_closeAll = nullptr;
    QHBoxLayout* m_bar = nullptr;
    QVBoxLayout* m_column = nullptr;
    QMenu* m_functions = nullptr;
    std::vector<int> m_buttonTypes;
    std::vector<Entry> m_entries;
};

// What a control holds of its Qt panel: the panel lives until the control lets it go or the
// application quits, whichever comes first; a control that outlives the application (the host
// control lives to the process's end) then finds no panel and its requests do nothing.
class QtControlPanelHandle : public BaseControlWindowController {
public:
    explicit QtControlPanelHandle(BaseControlMediator& mediator);
    ~QtControlPanelHandle() override;

    void SetName(const std::string& utf8Name) override;
    void ShowWindow() override;
    void CloseWindow() override;
    void UpdateControlHeader() override;
    bool IsVisible() const override;
    bool IsMinimized() const override;
    int32_t GetWindowNumber() const override;
    void SetButtonTypes(const std::vector<int>& buttons) override;
    void CreateButtons() override;
    void AddWidget(const ViewPtr& view) override;
    void AddWidgetInFront(const ViewPtr& view) override;
    void RemoveWidget(const ViewPtr& view) override;
    void HideWidget(const ViewPtr& view) override;
    void UnhideWidget(const ViewPtr& view) override;
    void SortWidgetsWithOrder(const std::vector<ViewPtr>& order) override;
    std::vector<std::weak_ptr<IRDWidgetView>> WidgetViews() const override;

    // Null once the application has quit.
    QtControlPanel* Panel() const { return m_panel.data(); }

private:
    QPointer<QtControlPanel> m_panel;
    QMetaObject::Connection m_quit;
};

} // namespace rdgui
