// What a program tells the person at the incoming side's terminal about its incoming sessions:
// a partner connects, logs in, is refused (each refused attempt, in words) and leaves. The login
// runs in another process; its outcome is read from what it tells the network side (the
// authenticated notice) and from the login's answers to the partner, which pass through here.
// Nobody listens unless a program sets a listener; no line holds a password.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

// A line without the program's name ("partner 123456789 connects"); any thread.
using IncomingSessionListener = std::function<void(const std::string& line)>;
void SetIncomingSessionListener(IncomingSessionListener listener);

// The partner is its ID, or on the LAN its address.
void ReportPartnerConnects(const std::string& partner);
void ReportPartnerLoggedIn(const std::string& partner);
void ReportPartnerRefused(const std::string& partner, const std::string& why);
// endedHere: this side ended the session, not the partner.
void ReportPartnerLeft(const std::string& partner, bool endedHere);

// What a login's command to the partner says of the partner's login: why an attempt or the
// login was refused, in words; "" once the partner is authenticated; nothing for any other
// command.
std::optional<std::string> LoginAnswerWords(const rdhelper::BCommand& command);

} // namespace rdnetwork
