#include "ipc/LaunchJobUnit.h"

#include "platform/AtomicFile.h"
#include "platform/SystemdUnit.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace rdhelper {

namespace fs = std::filesystem;
using rdplatform::PreferenceArray;
using rdplatform::PreferenceDictionary;
using rdplatform::PreferenceValue;

namespace {

bool BoolOf(const PreferenceDictionary& list, const char* key)
{
    const auto found = list.find(key);
    const bool* value = found == list.end() ? nullptr : found->second.Get<bool>();
    return value && *value;
}

const std::string* TextOf(const PreferenceDictionary& list, const char* key)
{
    const auto found = list.find(key);
    return found == list.end() ? nullptr : found->second.Get<std::string>();
}

// The strings of an array value; empty for a missing key, nothing for anything else in it.
std::optional<std::vector<std::string>> TextsOf(const PreferenceDictionary& list, const char* key)
{
    const auto found = list.find(key);
    if (found == list.end())
        return std::vector<std::string>{};
    const PreferenceArray* array = found->second.Get<PreferenceArray>();
    if (!array)
        return std::nullopt;
    std::vector<std::string> texts;
    for (const PreferenceValue& element : *array) {
        const std::string* text = element.Get<std::string>();
        if (!text)
            return std::nullopt;
        texts.push_back(*text);
    }
    return texts;
}

bool Contains(const std::vector<std::string>& texts, const char* text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

} // namespace

std::optional<LaunchJobUnit> LaunchJobUnit::FromPropertyList(const PreferenceDictionary& list, Scope scope)
{
    const auto arguments = TextsOf(list, "ProgramArguments");
    const auto sessionTypes = TextsOf(list, "LimitLoadToSessionType");
    if (!arguments || arguments->empty() || !sessionTypes)
        return std::nullopt;

    rdplatform::SystemdUnit unit;
    bool ok = true;
    if (const std::string* label = TextOf(list, "Label"))
        ok &= unit.Add("Unit", "Description", *label);
    std::string target = scope == Scope::System ? kSystemTarget : kUserTarget;
    if (scope == Scope::User && Contains(*sessionTypes, "Aqua")) {
        target = kSessionTarget;
        ok &= unit.Add("Unit", "PartOf", kSessionTarget);
        ok &= unit.Add("Unit", "After", kSessionTarget);
    }
    if (scope == Scope::User && !sessionTypes->empty() && !Contains(*sessionTypes, "LoginWindow"))
        ok &= unit.Add("Unit", "ConditionUser", "!@system");

    const std::optional<std::string> command = rdplatform::SystemdUnit::CommandLine(*arguments);
    ok &= command && unit.Add("Service", "ExecStart", *command);
    if (const std::string* folder = TextOf(list, "WorkingDirectory"))
        ok &= unit.Add("Service", "WorkingDirectory", rdplatform::SystemdUnit::EscapeSpecifiers(*folder));
    ok &= unit.Add("Service", "Restart", BoolOf(list, "KeepAlive") ? "always" : "no");

    LaunchJobUnit result;
    if (BoolOf(list, "RunAtLoad")) {
        ok &= unit.Add("Install", "WantedBy", target);
        result.m_wantedBy = target;
    }
    if (!ok)
        return std::nullopt;
    result.m_text = unit.Text();
    result.m_disabled = BoolOf(list, "Disabled");
    return result;
}

int LaunchJobUnit::Write(const fs::path& unitPath) const
{
    rdplatform::AtomicFile::Options options;
    options.mode = 0644; // systemd warns about unit files marked executable
    if (::geteuid() == 0)
        options.owner = 0, options.group = 0;
    if (const int error = rdplatform::AtomicFile::Write(unitPath, m_text, options))
        return error;

    const fs::path name = unitPath.filename();
    for (const char* target : {kSystemTarget, kSessionTarget, kUserTarget}) {
        const fs::path link = unitPath.parent_path() / (std::string(target) + ".wants") / name;
        if (!m_disabled && target == m_wantedBy) {
            std::error_code ec;
            fs::create_directories(link.parent_path(), ec);
            if (ec)
                return ec.value();
            // Relative, so the link holds under a redirected root as well.
            if (const int error = rdplatform::AtomicFile::Symlink(link, fs::path("..") / name))
                return error;
        } else if (::unlink(link.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
            return errno;
        }
    }
    return 0;
}

} // namespace rdhelper
