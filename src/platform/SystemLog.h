// Messages to the system log (syslog). Tests install a sink that receives the messages instead.
// The product's logger installs a mirror that receives them as well.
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
    // Called with every message besides the system log (or the sink); empty for none.
    static void SetMirror(Sink mirror);
};

} // namespace rdplatform
