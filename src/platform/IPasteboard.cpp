#include "platform/IPasteboard.h"

#include "core/PercentEncoding.h"

#include <mutex>
#include <string_view>

namespace rdplatform {

namespace {

class EmptyPasteboard : public IPasteboard {
public:
    std::vector<std::string> Types() const override { return {}; }
    bool HasType(const std::string&) const override { return false; }
    std::optional<Bytes> Data(const std::string&) const override { return std::nullopt; }
    std::optional<std::string> Text() const override { return std::nullopt; }
    std::optional<Bytes> ImageAsPng(const std::string&) const override { return std::nullopt; }
    int64_t ChangeCount() const override { return 1; }
    void WriteText(const std::string&) override {}
    void WriteItem(Item) override {}
    void Clear() override {}
};

std::mutex& GeneralLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<IPasteboard>& GeneralSlot()
{
    static std::shared_ptr<IPasteboard> pasteboard;
    return pasteboard;
}

// Nothing when an escape is malformed or decodes to NUL, which no path can hold.
std::optional<std::string> PercentDecoded(const std::string& text)
{
    std::optional<std::string> decoded = rdhelper::PercentDecodedStrict(text);
    if (decoded && decoded->find('\0') != std::string::npos)
        return std::nullopt;
    return decoded;
}

} // namespace

std::vector<std::string> IPasteboard::FilePaths() const
{
    const std::optional<Bytes> list = Data(kUriListType);
    if (!list)
        return {};
    return FilePathsFromUriList(std::string(list->begin(), list->end()));
}

std::shared_ptr<IPasteboard> IPasteboard::General()
{
    std::lock_guard lock(GeneralLock());
    if (!GeneralSlot())
        GeneralSlot() = std::make_shared<EmptyPasteboard>();
    return GeneralSlot();
}

void IPasteboard::SetGeneral(std::shared_ptr<IPasteboard> pasteboard)
{
    std::lock_guard lock(GeneralLock());
    GeneralSlot() = std::move(pasteboard);
}

std::vector<std::string> FilePathsFromUriList(const std::string& uriList)
{
    static constexpr std::string_view kScheme = "file://";
    static constexpr std::string_view kLocalhost = "localhost";
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < uriList.size()) {
        size_t end = uriList.find('\n', start);
        if (end == std::string::npos)
            end = uriList.size();
        std::string line = uriList.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#' || line.compare(0, kScheme.size(), kScheme) != 0)
            continue;
        std::string rest = line.substr(kScheme.size());
        if (rest.compare(0, kLocalhost.size(), kLocalhost) == 0)
            rest.erase(0, kLocalhost.size());
        if (rest.empty() || rest[0] != '/')
            continue; // another host's file
        if (std::optional<std::string> path = PercentDecoded(rest))
            paths.push_back(std::move(*path));
    }
    return paths;
}

} // namespace rdplatform
