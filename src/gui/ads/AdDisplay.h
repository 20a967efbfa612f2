// One advertisement page of the advertisement list: its URL as a base and ordered query
// parameters, its display position (1 to 10), the state of its display and the callbacks of
// whoever asked for it. The display itself (the window that loads and shows the page) is a
// platform subclass; this program's factory makes none, so the handler keeps no pages.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdgui {

class AdDisplay {
public:
    using Callback = std::function<void()>;

    // The display's page loader: whether the load has finished, and the step that completes it.
    class Loader {
    public:
        virtual ~Loader() = default;
        virtual bool IsReady() = 0;
        virtual void Complete() = 0;
    };

    // The URL is split into its base (before "?") and one part per "&"-separated parameter.
    AdDisplay(uint32_t id, const std::wstring& url, int32_t displayPosition);
    virtual ~AdDisplay();
    AdDisplay(const AdDisplay&) = delete;
    AdDisplay& operator=(const AdDisplay&) = delete;

    // Called on loaded pages when the handler drops all of them.
    virtual void Close() {}

    // The parts joined: the base, then "?" and the first parameter, then "&" and each further one.
    std::wstring BuildUrl() const;
    // Sets the parameter `key` (a name; "=" is appended when missing) to the percent-encoded value.
    // The base is never matched; a parameter not yet present is appended when the URL has at least
    // one parameter already.
    void SetUrlParameter(std::wstring key, const std::wstring& value);
    void SetCallback(int32_t key, Callback callback);
    bool Show(bool show);
    // True when the page is loaded or the display took the request; false for a retired page.
    bool LoadAndShow(Callback callback);
    void SetToBeDeleted();
    bool IsToBeDeleted() const;
    bool IsLoaded();
    // Whether the page is open now.
    bool IsShowing() const { return DoIsShowing(); }
    bool IsReady() const { return m_ready; }
    int32_t GetDisplayPosition() const { return m_displayPosition; }
    uint32_t GetId() const { return m_id; }
    std::wstring GetUrl() const;
    std::vector<std::wstring> GetUrlParts() const;

protected:
    virtual bool DoLoadAndShow(bool show) = 0;
    virtual bool DoShow(bool show) = 0;
    virtual bool DoIsShowing() const { return false; }

    // Kept by the display.
    bool m_loadPending = false;
    bool m_showable = false;
    bool m_loaded = false;
    bool m_ready = false;
    std::shared_ptr<Loader> m_loader;
    std::map<int32_t, Callback> m_callbacks;
    Callback m_completion;

private:
    const uint32_t m_id;
    const int32_t m_displayPosition;
    mutable std::mutex m_urlLock;
    std::vector<std::wstring> m_parts;
    std::wstring m_url;
    std::atomic<bool> m_toBeDeleted{false};
    std::mutex m_lock;
};

// The platform's factory of displays: none in this program.
std::shared_ptr<AdDisplay> CreateAdDisplay(uint32_t id, const std::wstring& url, int32_t displayPosition);

} // namespace rdgui
