// Another application at a program's display, and the files a paste leaves in a folder, for the
// end-to-end tests of the clipboard between two programs.
#pragma once

#include "app/ProgramRun.h"
#include "app/SessionPrograms.h"
#include "support/Eventually.h"
#include "support/FileSha256.h"
#include "support/ProgramProcess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if defined(RD_CLIPBOARD_PEER_PATH)

namespace rdtest {

// Another application at one program's display, run as the programs' user with its files in that
// program's home: it copies by holding the selection and pastes by asking the holder.
class ClipboardPeerAt {
public:
    ClipboardPeerAt(const rdtest::XvfbServer& display, std::filesystem::path home, std::string name)
        : m_display(display.Name()), m_home(std::move(home)), m_name(std::move(name))
    {
    }
    ~ClipboardPeerAt()
    {
        if (m_holder && m_holder->Running())
            m_holder->Stop();
    }

    // Takes the clipboard with these formats (target, bytes); true once it holds it. The holder
    // before it is ended first.
    bool Copy(const std::vector<std::pair<std::string, std::string>>& formats)
    {
        if (Holds())
            StopHolder();
        const std::string run = Next();
        const std::filesystem::path ready = m_home / (run + ".ready");
        std::vector<std::string> words = {"--display", m_display, "own", "--requests", (m_home / (run + ".requests")).string(),
                                          "--ready", ready.string()};
        for (std::size_t i = 0; i < formats.size(); ++i) {
            const std::filesystem::path data = m_home / (run + "." + std::to_string(i));
            std::ofstream(data, std::ios::binary) << formats[i].second;
            words.insert(words.end(), {"--offer", formats[i].first, data.string()});
        }
        m_holder = Start(run, words);
        return Eventually([&] { return std::filesystem::exists(ready) || !m_holder->Running(); }, ProgramProcess::kWaitLimit) &&
               std::filesystem::exists(ready);
    }
    // The holder still holds the clipboard: nobody else took it.
    bool Holds() { return m_holder && m_holder->Running(); }
    // Ends the holder with SIGTERM: it ends with 0 and without a sanitizer report.
    void StopHolder()
    {
        if (!m_holder)
            return;
        EXPECT_EQ(m_holder->Stop(), 0) << m_holder->Output();
        EXPECT_EQ(m_holder->SanitizerReport(), "");
    }

    // The bytes that the clipboard's holder gives for the target; nothing when it refuses.
    std::optional<std::string> Paste(const std::string& target)
    {
        const std::string run = Next();
        const std::filesystem::path out = m_home / (run + ".out");
        const auto peer = Start(run, {"--display", m_display, "read", "--target", target, "--out", out.string()});
        if (peer->WaitForExit() != 0)
            return std::nullopt;
        return FileText(out);
    }
    // The targets the holder offers.
    std::vector<std::string> Targets()
    {
        const std::string run = Next();
        const std::filesystem::path out = m_home / (run + ".out");
        const auto peer = Start(run, {"--display", m_display, "targets", "--out", out.string()});
        if (peer->WaitForExit() != 0)
            return {};
        return rdtest::RecordLines(out, "");
    }
    // Pastes the copied files into the folder as a file manager does: the exit status; `copied`
    // gets the peer's lines.
    int PasteFiles(const std::filesystem::path& into, std::string& copied)
    {
        const std::string run = Next();
        const std::filesystem::path out = m_home / (run + ".out");
        const auto peer = Start(run, {"--display", m_display, "paste-files", "--into", into.string(), "--out", out.string()});
        const int status = peer->WaitForExit();
        copied = FileText(out);
        return status;
    }

private:
    std::string Next() { return "clipboard-peer-" + m_name + "-" + std::to_string(++m_runs); }

    std::unique_ptr<ProgramProcess> Start(const std::string& run, const std::vector<std::string>& words)
    {
        ProgramProcess::Options options;
        options.outputName = run + ".output";
        options.user = SessionProgram::User();
        return std::make_unique<ProgramProcess>(RD_CLIPBOARD_PEER_PATH, m_home, words, options);
    }

    std::string m_display;
    std::filesystem::path m_home;
    std::string m_name;
    unsigned m_runs = 0;
    std::unique_ptr<ProgramProcess> m_holder;
};

// The files under the folder, relative name to SHA-256. A download's temporary file that takes
// its final name meanwhile is left out; the next look finds it under that name.
inline std::map<std::string, std::string> FilesUnder(const std::filesystem::path& root)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        try {
            files[std::filesystem::relative(it->path(), root).string()] = rdtest::Sha256Of(it->path());
        } catch (const CryptoPP::Exception&) {
            files[std::filesystem::relative(it->path(), root).string()] = "(gone)";
        }
    }
    return files;
}

// A file of that many random bytes.
inline void WriteRandomFile(const std::filesystem::path& path, std::size_t size, std::mt19937_64& random)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> words(1 << 16);
    for (std::size_t left = size; left > 0;) {
        for (uint64_t& word : words)
            word = random();
        const std::size_t piece = std::min(left, words.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(words.data()), std::streamsize(piece));
        left -= piece;
    }
}

} // namespace rdtest

#endif
