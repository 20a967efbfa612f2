#include "platform/LoginSessionHint.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>

namespace rdplatform {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
// logind resolves "auto" to the caller's own session, or else to its user's display session.
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/auto";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

struct Bus {
    sd_bus* bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

} // namespace

std::optional<LoginSessionHint::State> LoginSessionHint::Read()
{
    Bus connection;
    if (sd_bus_open_system(&connection.bus) < 0)
        return std::nullopt;
    sd_bus_set_method_call_timeout(connection.bus, kReplyMicroseconds);

    sd_bus_error error = SD_BUS_ERROR_NULL;
    int locked = 0;
    const int lockedResult = sd_bus_get_property_trivial(connection.bus, kService, kSessionPath, kSessionInterface,
                                                         "LockedHint", &error, 'b', &locked);
    sd_bus_error_free(&error);
    if (lockedResult < 0)
        return std::nullopt;

    State state;
    state.locked = locked != 0;
    char* text = nullptr;
    error = SD_BUS_ERROR_NULL;
    if (sd_bus_get_property_string(connection.bus, kService, kSessionPath, kSessionInterface, "State", &error,
                                   &text) >= 0 &&
        text)
        state.loggedOn = std::strcmp(text, "closing") != 0;
    sd_bus_error_free(&error);
    std::free(text);
    return state;
}

} // namespace rdplatform
