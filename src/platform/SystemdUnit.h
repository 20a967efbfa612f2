// The text of a systemd unit file: sections of "Key=value" lines in the order they were added,
// with the quoting systemd's parser expects, so a path or an argument is read back as it was
// given. The launch-job writer builds its units with it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rdplatform {

class SystemdUnit {
public:
    // Appends the line to the section (created at the end when new). False, with nothing added,
    // for a key or value that holds a control character (a line break would start another key),
    // and for a value that begins or ends with a blank or ends with a backslash.
    bool Add(const std::string& section, const std::string& key, const std::string& value);
    std::string Text() const;

    // One argument of an Exec line: in double quotes, with backslash, quote and control
    // characters escaped, and "%" and "$" doubled so they are not expanded.
    static std::string QuoteArgument(const std::string& argument);
    // A command line of quoted arguments; empty when an argument holds a NUL, which no unit
    // line can carry.
    static std::optional<std::string> CommandLine(const std::vector<std::string>& arguments);
    // "%" doubled, for values such as paths that systemd expands specifiers in.
    static std::string EscapeSpecifiers(const std::string& value);

private:
    std::vector<std::pair<std::string, std::vector<std::string>>> m_sections;
};

} // namespace rdplatform
