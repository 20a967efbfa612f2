// A file with given content in the temporary folder, removed when the test ends.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace rdtest {

class ScratchFile {
public:
    explicit ScratchFile(const std::string& content)
        : m_path(std::filesystem::temp_directory_path() / ("rd-scratch-" + std::to_string(getpid()) + "-" + std::to_string(s_counter++)))
    {
        std::ofstream(m_path, std::ios::binary) << content;
    }
    ~ScratchFile() { std::filesystem::remove(m_path); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    std::string Path() const { return m_path.string(); }

private:
    static inline std::atomic<int> s_counter{0};
    std::filesystem::path m_path;
};

} // namespace rdtest
