// A remote-control window view that records what its controller asks of it, with a screen and a
// border the test chooses.
#pragma once

#include "ui/remote/IClientWindowView.h"

#include <map>
#include <vector>

namespace rdtest {

// Setters write into the shared Record and most getters read from it, so a size or full-screen
// state that the controller sets is what it gets back. The test keeps its own pointer to the
// Record and can still read it after the controller has destroyed the view.
class FakeClientWindowView : public rdgui::IClientWindowView {
public:
    struct Record {
        int shows = 0;
        int centres = 0;
        int closes = 0;
        bool tabBar = false;
        bool fullScreen = false;
        rdgui::WindowRect frame{100, 100, 800, 600};
        rdgui::WindowSize minSize;
        rdgui::WindowSize maxSize;
        rdgui::WindowSize aspect;
        rdgui::WindowSize increments;
        std::map<uintptr_t, void*> pages;
        std::map<uintptr_t, std::wstring> pageTitles;
        std::wstring title;
        uintptr_t selected = 0;
        // Not owned: Close calls through it, so it must be reset to null or outlive the last
        // Close.
        rdgui::IClientWindowViewDelegate* delegate = nullptr;
        bool destroyed = false;
    };

    explicit FakeClientWindowView(std::shared_ptr<Record> record) : m_record(std::move(record)) {}
    ~FakeClientWindowView() override { m_record->destroyed = true; }

    void SetDelegate(rdgui::IClientWindowViewDelegate* delegate) override { m_record->delegate = delegate; }
    void SetPage(uintptr_t key, void* widget, const std::wstring& title) override
    {
        // A known key has its widget and title replaced, so a page set twice counts once.
        m_record->pages[key] = widget;
        m_record->pageTitles[key] = title;
    }
    void RemovePage(uintptr_t key) override
    {
        // Leaves `selected` alone, which may go on naming the removed page.
        m_record->pages.erase(key);
        m_record->pageTitles.erase(key);
    }
    void SetTitle(const std::wstring& title) override { m_record->title = title; }
    void SelectPage(uintptr_t key) override { m_record->selected = key; }
    void SetTabBarVisible(bool visible) override { m_record->tabBar = visible; }
    void Show() override { ++m_record->shows; }
    void Centre() override { ++m_record->centres; }
    void BringToFront() override {}
    // As a window does: it asks, then tells.
    void Close() override
    {
        // Counts the attempt even when the delegate refuses or there is none. The delegate hears
        // WindowWillClose only after it has agreed to close.
        ++m_record->closes;
        if (m_record->delegate && m_record->delegate->WindowShouldClose())
            m_record->delegate->WindowWillClose();
    }
    // True from the first Show on; Close does not reset it.
    bool IsVisible() const override { return m_record->shows > 0; }
    bool IsMiniaturized() const override { return false; }
    bool IsFullScreen() const override { return m_record->fullScreen; }
    void SetFullScreen(bool on) override { m_record->fullScreen = on; }
    uint64_t GetWindowNumber() const override { return 0x2a00001; }
    rdgui::WindowRect GetFrame() const override { return m_record->frame; }
    void SetFrame(const rdgui::WindowRect& frame) override { m_record->frame = frame; }
    rdgui::WindowSize GetContentSize() const override
    {
        // With the default frame of 800 x 600 and border of 0 x 20, the content is 800 x 580. The
        // toolbar height is not taken off.
        return {m_record->frame.width - border.width, m_record->frame.height - border.height};
    }
    void SetContentSize(const rdgui::WindowSize& size) override
    {
        // The inverse of GetContentSize: content of 800 x 580 gives a frame of 800 x 600 again.
        // The position stays, and the recorded minimum and maximum are not applied.
        m_record->frame.width = size.width + border.width;
        m_record->frame.height = size.height + border.height;
    }
    void SetContentMinSize(const rdgui::WindowSize& size) override { m_record->minSize = size; }
    void SetContentMaxSize(const rdgui::WindowSize& size) override { m_record->maxSize = size; }
    void SetContentAspectRatio(const rdgui::WindowSize& ratio) override { m_record->aspect = ratio; }
    void SetResizeIncrements(const rdgui::WindowSize& increments) override { m_record->increments = increments; }
    rdgui::WindowRect GetScreenFrame() const override { return screen; }
    rdgui::WindowRect GetScreenVisibleFrame() const override { return visible; }
    rdgui::WindowSize GetBorderSize() const override { return border; }
    double GetToolbarHeight() const override { return toolbarHeight; }

    rdgui::WindowRect screen{0, 0, 1920, 1080};
    // The lower 1050 of the screen's 1080 units, as if a bar took the first 30.
    rdgui::WindowRect visible{0, 30, 1920, 1050};
    rdgui::WindowSize border{0, 20};
    double toolbarHeight = 40;

private:
    std::shared_ptr<Record> m_record;
};

} // namespace rdtest
