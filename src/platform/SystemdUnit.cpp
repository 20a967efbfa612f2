#include "platform/SystemdUnit.h"

#include <algorithm>
#include <cstdio>

namespace rdplatform {

namespace {

bool HasControlCharacter(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// systemd strips the blanks around a value and joins a line that ends in a backslash with the
// next one, so such a value would not be read back as written.
bool ReadsBackAsWritten(const std::string& value)
{
    if (value.empty())
        return true;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return !blank(value.front()) && !blank(value.back()) && value.back() != '\\';
}

} // namespace

bool SystemdUnit::Add(const std::string& section, const std::string& key, const std::string& value)
{
    if (HasControlCharacter(section) || HasControlCharacter(key) || HasControlCharacter(value) ||
        !ReadsBackAsWritten(value))
        return false;
    auto found = std::find_if(m_sections.begin(), m_sections.end(), [&](const auto& s) { return s.first == section; });
    if (found == m_sections.end())
        found = m_sections.insert(m_sections.end(), {section, {}});
    found->second.push_back(key + "=" + value);
    return true;
}

std::string SystemdUnit::Text() const
{
    std::string text;
    for (const auto& [section, lines] : m_sections) {
        if (!text.empty())
            text += "\n";
        text += "[" + section + "]\n";
        for (const std::string& line : lines)
            text += line + "\n";
    }
    return text;
}

std::string SystemdUnit::QuoteArgument(const std::string& argument)
{
    std::string quoted = "\"";
    for (const char c : argument) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%' || c == '$') {
            quoted += c;
            quoted += c;
        } else if (u < 0x20 || u == 0x7f) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", u);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::optional<std::string> SystemdUnit::CommandLine(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const std::string& argument : arguments) {
        if (argument.find('\0') != std::string::npos)
            return std::nullopt; // systemd takes "\x00" for the four characters
        if (!line.empty())
            line += ' ';
        line += QuoteArgument(argument);
    }
    return line;
}

std::string SystemdUnit::EscapeSpecifiers(const std::string& value)
{
    std::string escaped;
    for (const char c : value) {
        escaped += c;
        if (c == '%')
            escaped += '%';
    }
    return escaped;
}

} // namespace rdplatform
