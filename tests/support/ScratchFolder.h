// A private folder for one test, removed with everything in it when the test ends; and the
// program's configuration folders pointed into such a folder for the test's lifetime.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace rdtest {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::filesystem::path& parent = std::filesystem::temp_directory_path())
    {
        std::string pattern = (parent / "rd-folder-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Sets XDG_CONFIG_HOME and RONDELMARK_ROOT below a scratch folder and restores them afterwards,
// so the user's and the machine's preference files land in UserConfig() and MachineConfig().
class ScopedConfigFolders {
public:
    ScopedConfigFolders() : m_config(Save("XDG_CONFIG_HOME")), m_root(Save("RONDELMARK_ROOT"))
    {
        ::setenv("XDG_CONFIG_HOME", (m_folder.Path() / "config").c_str(), 1);
        ::setenv("RONDELMARK_ROOT", (m_folder.Path() / "root").c_str(), 1);
    }
    ~ScopedConfigFolders()
    {
        Restore("XDG_CONFIG_HOME", m_config);
        Restore("RONDELMARK_ROOT", m_root);
    }
    ScopedConfigFolders(const ScopedConfigFolders&) = delete;
    ScopedConfigFolders& operator=(const ScopedConfigFolders&) = delete;

    std::filesystem::path UserConfig() const { return m_folder.Path() / "config" / "rondelmark"; }
    std::filesystem::path MachineConfig() const { return m_folder.Path() / "root" / "etc" / "rondelmark"; }

private:
    static std::optional<std::string> Save(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void Restore(const char* name, const std::optional<std::string>& value)
    {
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }

    ScratchFolder m_folder;
    std::optional<std::string> m_config;
    std::optional<std::string> m_root;
};

} // namespace rdtest
