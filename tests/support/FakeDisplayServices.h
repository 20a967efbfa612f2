// Displays made up by a test: the displays in the order the platform would list them, the work
// area, and a reconfiguration callback that the test calls through Reconfigure.
#pragma once

#include "platform/DisplayServices.h"

#include <mutex>
#include <utility>

namespace rdtest {

// Keeps a display list, a work area and one callback slot, and answers the display queries from
// them. A test fills the list and the frame, the code under test reads them, and Reconfigure plays
// the platform's notification. Each access takes the one mutex, so setters and queries may run on
// different threads. Changing the list does not notify anyone; call Reconfigure afterwards for
// that.
class FakeDisplayServices : public rdplatform::DisplayServices {
public:
    struct Display {
        uint32_t id = 0;
        DisplayState state;
    };

    // A display with a current mode of its bounds' size at 32 bits.
    static Display MakeDisplay(uint32_t id, Bounds bounds, bool isMain = false, std::string name = {})
    {
        // The mode follows the bounds: 1920 by 1080 gives a mode of 1920, 1080, 32. The display
        // starts active, so it shows up in both lists.
        Display display{id, {}};
        display.state.bounds = bounds;
        display.state.mode = Mode{uint32_t(bounds.width), uint32_t(bounds.height), 32};
        display.state.isMain = isMain;
        display.state.isActive = true;
        if (!name.empty())
            display.state.productName = std::move(name);
        return display;
    }

    void SetDisplays(std::vector<Display> displays)
    {
        std::lock_guard lock(m_mutex);
        m_displays = std::move(displays);
    }
    void SetVisibleFrame(std::optional<Bounds> frame)
    {
        std::lock_guard lock(m_mutex);
        m_frame = frame;
    }
    // Calls the registered callback as the platform's thread would.
    void Reconfigure(uint32_t displayID, uint32_t flags)
    {
        // The callback is copied under the lock and called after its release, because it may query
        // this object again and the mutex is not recursive.
        ReconfigurationCallback callback;
        {
            std::lock_guard lock(m_mutex);
            callback = m_callback;
        }
        if (callback)
            callback(displayID, flags);
    }
    bool HasCallback() const
    {
        std::lock_guard lock(m_mutex);
        return bool(m_callback);
    }

    int32_t GetOnlineDisplayList(std::vector<uint32_t>& displayIDs) override
    {
        std::lock_guard lock(m_mutex);
        displayIDs.clear();
        for (const Display& display : m_displays)
            displayIDs.push_back(display.id);
        return 0;
    }
    int32_t GetActiveDisplayList(std::vector<uint32_t>& displayIDs) override
    {
        std::lock_guard lock(m_mutex);
        // Only displays marked active are listed: with 1 active and 2 inactive, the online list is
        // 1, 2 and this one is 1.
        displayIDs.clear();
        for (const Display& display : m_displays)
            if (display.state.isActive)
                displayIDs.push_back(display.id);
        return 0;
    }
    std::optional<DisplayState> GetDisplayState(uint32_t displayID) override
    {
        std::lock_guard lock(m_mutex);
        // The first entry with the id wins if a test sets duplicates; an unknown id gives no
        // state.
        for (const Display& display : m_displays)
            if (display.id == displayID)
                return display.state;
        return std::nullopt;
    }
    std::optional<Bounds> GetMainScreenVisibleFrame() override
    {
        std::lock_guard lock(m_mutex);
        return m_frame;
    }
    std::unique_ptr<Registration> RegisterReconfigurationCallback(ReconfigurationCallback callback) override
    {
        std::lock_guard lock(m_mutex);
        // There is a single slot, so a later registration replaces the earlier callback.
        m_callback = std::move(callback);
        return std::make_unique<Removal>(*this);
    }

private:
    // Ends the registration when destroyed. It locks the mutex of the services it refers to, so it
    // must be destroyed before them.
    struct Removal : Registration {
        explicit Removal(FakeDisplayServices& services) : services(services) {}
        ~Removal() override
        {
            std::lock_guard lock(services.m_mutex);
            services.m_callback = nullptr;
        }
        FakeDisplayServices& services;
    };

    mutable std::mutex m_mutex;
    std::vector<Display> m_displays;
    // Empty until a test sets it, in which case callers get no work area.
    std::optional<Bounds> m_frame;
    ReconfigurationCallback m_callback;
};

} // namespace rdtest
