// Messages to the system log (syslog). Tests install a sink that receives the messages instead.
#pragma once

#include <functional>
#include <string>

namespace rdplatform {

class SystemLog {
public:
    using Sink = std::function<void(int priority, const std::string& text)>;

    // The text is passed as an argument of "%s", never as the format.
    static void Write(int priority, const std::string& text);
    static void Critical(const std::string& text);

    // An empty sink restores the system log.
    static void SetSinkForTesting(Sink sink);
};

} // namespace rdplatform
