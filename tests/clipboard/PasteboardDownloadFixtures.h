// What the clipboard download tests share: a trash of the test's own, a partner's file tree as
// the file group descriptor gives it, and a downloader that serves the partner's bytes from a
// table (by data index) in 4096-byte pieces, failing the indexes it is told to.
#pragma once

#include "clipboard/PasteboardDownloadItem.h"
#include "clipboard/PasteboardFileInformation.h"
#include "platform/Paths.h"
#include "platform/Trash.h"
#include "support/ScratchFolder.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace rdtest {

// $XDG_DATA_HOME in a scratch folder, so trashed files land in the test's own trash.
class ScopedDataHome {
public:
    ScopedDataHome() : m_saved(Saved())
    {
        rdplatform::SetEnvironmentValue("XDG_DATA_HOME", (m_folder.Path() / "data").string());
    }
    ~ScopedDataHome() { rdplatform::SetEnvironmentValue("XDG_DATA_HOME", m_saved); }
    ScopedDataHome(const ScopedDataHome&) = delete;
    ScopedDataHome& operator=(const ScopedDataHome&) = delete;

    std::filesystem::path TrashFiles() const { return rdplatform::Trash::HomeTrashFolder() / "files"; }
    // The names in the trash's files/.
    std::set<std::string> Trashed() const
    {
        std::set<std::string> names;
        std::error_code error;
        for (std::filesystem::directory_iterator it(TrashFiles(), error), end; !error && it != end; it.increment(error))
            names.insert(it->path().filename().string());
        return names;
    }

private:
    static std::optional<std::string> Saved()
    {
        const std::string value = rdplatform::EnvironmentValue("XDG_DATA_HOME");
        return value.empty() ? std::nullopt : std::optional<std::string>(value);
    }
    ScratchFolder m_folder;
    std::optional<std::string> m_saved;
};

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A node as the partner's list gives it: a regular file of that announced size, or a folder.
inline rddatatransceiver::PasteboardFileInformation::Ptr PartnerNode(const std::string& fileName, uint32_t index,
                                                                      std::optional<uint64_t> fileSize)
{
    using Info = rddatatransceiver::PasteboardFileInformation;
    Info::Attributes attributes;
    attributes.type = fileSize ? Info::FileType::Regular : Info::FileType::Folder;
    attributes.size = fileSize.value_or(0);
    std::string name, extension;
    Info::SplitFileName(fileName, name, extension);
    return std::make_shared<Info>(name, extension, attributes, index);
}

class FakeDownloader : public std::enable_shared_from_this<FakeDownloader> {
public:
    static constexpr uint32_t kPiece = 4096;

    void Serve(uint32_t index, std::string bytes)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bytes[index] = std::move(bytes);
    }
    void Fail(uint32_t index)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_failing.insert(index);
    }
    // Called with each file's data index before its bytes are served.
    void OnStart(std::function<void(uint32_t)> hook) { m_onStart = std::move(hook); }
    bool Stopped() const { return !m_shouldRun; }
    int Starts() const { return m_starts; }

    rddatatransceiver::PasteboardDownloadItem::Downloader AsDownloader()
    {
        std::shared_ptr<FakeDownloader> self = shared_from_this();
        return {[self](const rddatatransceiver::PasteboardDownloadItem::DataBlock& block, uint32_t index, uint64_t,
                       const std::string&) { return self->Start(block, index); },
                [self] { self->m_shouldRun = false; }};
    }

private:
    bool Start(const rddatatransceiver::PasteboardDownloadItem::DataBlock& block, uint32_t index)
    {
        ++m_starts;
        if (m_onStart)
            m_onStart(index);
        std::string bytes;
        bool failing = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            bytes = m_bytes[index];
            failing = m_failing.count(index) != 0;
        }
        // A failing file delivers its first piece, so there is a partial file to trash.
        for (size_t at = 0; at < bytes.size(); at += kPiece) {
            if (!m_shouldRun)
                return false;
            block(reinterpret_cast<const uint8_t*>(bytes.data()) + at, uint32_t(std::min<size_t>(kPiece, bytes.size() - at)));
            if (failing)
                return false;
        }
        return m_shouldRun && !failing;
    }

    std::mutex m_lock;
    std::map<uint32_t, std::string> m_bytes;
    std::set<uint32_t> m_failing;
    std::function<void(uint32_t)> m_onStart;
    std::atomic<bool> m_shouldRun{true};
    std::atomic<int> m_starts{0};
};

} // namespace rdtest
