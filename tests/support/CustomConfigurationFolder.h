// A scratch folder (or a given one) that holds one custom configuration for a test: its files
// written from texts and signed with the test signing key.
#pragma once

#include "core/TextConversion.h"
#include "support/ConfigurationSigner.h"
#include "support/ScratchFolder.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace rdtest {

class ConfigurationFolder {
public:
    explicit ConfigurationFolder(const std::filesystem::path& path) : m_path(path) { std::filesystem::create_directories(path); }
    ConfigurationFolder() : m_path(m_scratch.Path()) {}

    const std::filesystem::path& Path() const { return m_path; }
    std::wstring Wide() const { return rdhelper::Utf8ToWString(m_path.string()); }
    std::filesystem::path File(const std::string& name) const { return m_path / name; }

    ConfigurationFolder& Write(const std::string& name, const std::string& content)
    {
        std::ofstream(m_path / name, std::ios::binary | std::ios::trunc) << content;
        return *this;
    }
    // The document, then the signature over what the folder holds now.
    ConfigurationFolder& Signed(const std::string& json)
    {
        Write("Rondelmark.json", json);
        SignConfigurationFolder(m_path.string());
        return *this;
    }
    bool Has(const std::string& name) const { return std::filesystem::exists(std::filesystem::symlink_status(m_path / name)); }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(m_path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    ScratchFolder m_scratch;
    std::filesystem::path m_path;
};

// A document for the accepted module with a revision and further members.
inline std::string OrvatineDocument(int revision, const std::string& members = "")
{
    return "{\"module\": \"Orvatine\", \"id\": \"acme\", \"revision\": " + std::to_string(revision) +
           (members.empty() ? "" : ", " + members) + "}";
}

} // namespace rdtest
