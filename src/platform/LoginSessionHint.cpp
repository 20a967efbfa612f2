#include "platform/LoginSessionHint.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace rdplatform {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
// logind resolves "auto" to the caller's own session, or else to its user's display session.
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/auto";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

// One connection for the process, made on the first read and again after it broke: opening one
// costs a handshake with the bus on every read. sd-bus objects are not for several threads at once.
std::mutex g_busLock;
sd_bus* g_bus = nullptr;

sd_bus* ConnectedBus()
{
    const int open = g_bus != nullptr ? sd_bus_is_open(g_bus) : 0;
    if (open > 0)
        return g_bus;
    // A connection inherited through fork belongs to the parent: left alone, not closed.
    g_bus = open == -ECHILD ? nullptr : sd_bus_flush_close_unref(g_bus);
    if (sd_bus_open_system(&g_bus) < 0) {
        g_bus = sd_bus_flush_close_unref(g_bus);
        return nullptr;
    }
    sd_bus_set_method_call_timeout(g_bus, LoginSessionHint::kReplyMicroseconds);
    return g_bus;
}

} // namespace

std::optional<LoginSessionHint::State> LoginSessionHint::Read()
{
    std::lock_guard lock(g_busLock);
    sd_bus* const bus = ConnectedBus();
    if (bus == nullptr)
        return std::nullopt;

    sd_bus_error error = SD_BUS_ERROR_NULL;
    int locked = 0;
    const int lockedResult = sd_bus_get_property_trivial(bus, kService, kSessionPath, kSessionInterface,
                                                         "LockedHint", &error, 'b', &locked);
    sd_bus_error_free(&error);
    if (lockedResult < 0)
        return std::nullopt;

    State state;
    state.locked = locked != 0;
    char* text = nullptr;
    error = SD_BUS_ERROR_NULL;
    if (sd_bus_get_property_string(bus, kService, kSessionPath, kSessionInterface, "State", &error,
                                   &text) >= 0 &&
        text)
        state.loggedOn = std::strcmp(text, "closing") != 0;
    sd_bus_error_free(&error);
    std::free(text);
    return state;
}

} // namespace rdplatform
