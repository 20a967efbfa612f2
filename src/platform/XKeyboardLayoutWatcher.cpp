#include "platform/XKeyboardLayoutWatcher.h"

#include <xcb/xcb.h>
// The XKB protocol header names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace rdplatform {

namespace {

class XcbLayoutWatcher final : public XKeyboardLayoutWatcher {
public:
    static constexpr int kBurstMilliseconds = 100;

    XcbLayoutWatcher(xcb_connection_t* connection, uint8_t eventBase, int stopRead, int stopWrite,
                     std::function<void()> changed)
        : m_connection(connection), m_eventBase(eventBase), m_stopRead(stopRead), m_stopWrite(stopWrite),
          m_changed(std::move(changed))
    {
        m_thread = std::thread([this] { Run(); });
    }

    ~XcbLayoutWatcher() override
    {
        const char stop = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_stopWrite, &stop, 1);
        m_thread.join();
        ::close(m_stopRead);
        ::close(m_stopWrite);
        xcb_disconnect(m_connection);
    }

private:
    // One layout change comes as a burst of notices (one per keyboard device): they are told as
    // one change a moment after the first. The moment does not start again with each notice, or
    // a steady stream of them (another client's remaps, a flood of group switches) would hold the
    // change back for as long as it lasts.
    void Run()
    {
        std::optional<std::chrono::steady_clock::time_point> due;
        for (;;) {
            int timeout = -1;
            if (due) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
                timeout = int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
            }
            pollfd fds[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_stopRead, POLLIN, 0}};
            const int ready = ::poll(fds, 2, timeout);
            if (ready < 0)
                continue;
            if (fds[1].revents || xcb_connection_has_error(m_connection))
                return;
            bool changed = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                changed |= IsLayoutChange(event);
                std::free(event);
            }
            if (changed && !due)
                due = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBurstMilliseconds);
            if (due && std::chrono::steady_clock::now() >= *due) {
                due.reset();
                m_changed();
            }
        }
    }

    // A new keymap, a map change of more than one key, or another layout group. A single key's
    // symbols change when a key injector maps a spare key code to a character for a moment: that
    // is no change of layout.
    bool IsLayoutChange(const xcb_generic_event_t* event) const
    {
        if ((event->response_type & 0x7f) != m_eventBase)
            return false;
        switch (event->pad0) { // the XKB event type
        case XCB_XKB_NEW_KEYBOARD_NOTIFY:
            return true;
        case XCB_XKB_MAP_NOTIFY: {
            const auto* map = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event);
            return map->nKeySyms > 1 || map->nTypes > 0 || map->nModMapKeys > 0;
        }
        case XCB_XKB_STATE_NOTIFY: {
            const auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
            return (state->changed & XCB_XKB_STATE_PART_GROUP_STATE) != 0;
        }
        default:
            return false;
        }
    }

    xcb_connection_t* m_connection;
    uint8_t m_eventBase;
    int m_stopRead;
    int m_stopWrite;
    std::function<void()> m_changed;
    std::thread m_thread;
};

} // namespace

std::unique_ptr<XKeyboardLayoutWatcher> XKeyboardLayoutWatcher::Watch(const std::string& displayName,
                                                                      std::function<void()> changed)
{
    xcb_connection_t* connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return nullptr;
    }
    uint8_t eventBase = 0;
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &eventBase, nullptr)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                            XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    const uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
    xcb_xkb_select_events_details_t details = {};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
    details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_xkb_select_events_aux_checked(connection, xcb_xkb_device_spec_t(device), events, 0, 0,
                                                      mapParts, mapParts, &details));
    int stop[2] = {-1, -1};
    if (device < 0 || error || ::pipe2(stop, O_CLOEXEC) != 0) {
        std::free(error);
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::make_unique<XcbLayoutWatcher>(connection, eventBase, stop[0], stop[1], std::move(changed));
}

} // namespace rdplatform
