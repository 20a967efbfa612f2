// A recording mail program for the built programs: an xdg-open first on their PATH that writes
// each link it is given as one line and opens nothing, in a folder the programs' user reaches; and
// a mailto link read back into its parts, each decoded.
#pragma once

#include "core/PercentEncoding.h"
#include "support/Eventually.h"
#include "support/ProgramProcess.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace rdtest {

class RecordedMailLinks {
public:
    // The opener lies in its own folder under `parent`.
    explicit RecordedMailLinks(const std::filesystem::path& parent) : m_folder(parent / "opener")
    {
        namespace fs = std::filesystem;
        fs::create_directories(m_folder);
        fs::permissions(m_folder, fs::perms::all);
        std::ofstream(m_folder / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << Record().string() << "\"\n";
        fs::permissions(m_folder / "xdg-open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
    }

    // For a program's environment.
    std::string Path() const { return "PATH=" + m_folder.string() + ":/usr/bin:/bin"; }
    std::filesystem::path Record() const { return m_folder / "links"; }

    // Each line the opener wrote, once `count` are there; fewer when they did not come in time.
    std::vector<std::string> WaitForLinks(std::size_t count = 1) const
    {
        std::vector<std::string> links;
        Eventually(
            [&] {
                links = Lines();
                return links.size() >= count;
            },
            ProgramProcess::kWaitLimit);
        return links;
    }

    // A mailto link's parts, as its builder writes them: the address part and the four fields in
    // their fixed order.
    struct Parts {
        std::string to;
        std::string subject;
        std::string body;
        std::string cc;
        std::string bcc;
        // Each part as it stands in the link, before decoding.
        std::string encodedTo;
    };
    static std::optional<Parts> Read(const std::string& link)
    {
        static constexpr const char* kFields[] = {"?subject=", "&body=", "&cc=", "&bcc="};
        if (link.rfind("mailto:", 0) != 0)
            return std::nullopt;
        std::vector<std::string> pieces;
        std::size_t at = 7;
        for (const char* field : kFields) {
            const std::size_t next = link.find(field, at);
            if (next == std::string::npos)
                return std::nullopt;
            pieces.push_back(link.substr(at, next - at));
            at = next + std::string(field).size();
        }
        pieces.push_back(link.substr(at));
        std::vector<std::string> decoded;
        for (const std::string& piece : pieces) {
            const auto text = rdhelper::PercentDecodedStrict(piece);
            if (!text)
                return std::nullopt;
            decoded.push_back(*text);
        }
        return Parts{decoded[0], decoded[1], decoded[2], decoded[3], decoded[4], pieces[0]};
    }

private:
    std::vector<std::string> Lines() const
    {
        std::ifstream in(Record());
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A line the opener is still writing is not one yet.
        std::vector<std::string> lines;
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(text.substr(at, end - at));
        return lines;
    }

    std::filesystem::path m_folder;
};

} // namespace rdtest
