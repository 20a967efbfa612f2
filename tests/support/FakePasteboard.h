// A clipboard made up by a test. The test plays the other applications: it puts formats on the
// clipboard (Copy, CopyText), and pastes a format (Data of a promised format asks the item's
// provider, as a pasting application would). What the code under test wrote stays readable:
// the written texts, the last written item, the number of writes.
#pragma once

#include "platform/IPasteboard.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rdtest {

class FakePasteboard : public rdplatform::IPasteboard {
public:
    // Another application copies these formats (in this order), replacing everything.
    void Copy(std::vector<std::pair<std::string, Bytes>> formats)
    {
        std::lock_guard lock(m_mutex);
        ReplaceLocked(std::move(formats), {}, {});
    }
    // Another application copies plain text.
    void CopyText(const std::string& text) { Copy({{kPlainTextType, Bytes(text.begin(), text.end())}}); }
    // What ImageAsPng gives for a format on offer; without it, only PNG itself converts.
    void SetImageAsPng(const std::string& type, Bytes png)
    {
        std::lock_guard lock(m_mutex);
        m_png[type] = std::move(png);
    }

    // What the code under test wrote, in order.
    std::vector<std::string> WrittenTexts() const
    {
        std::lock_guard lock(m_mutex);
        return m_writtenTexts;
    }
    int WriteCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_writeCount;
    }
    // The formats of the last WriteItem, stored ones first, then the promised ones.
    std::vector<std::string> WrittenItemTypes() const
    {
        std::lock_guard lock(m_mutex);
        return m_itemTypes;
    }
    // Whether a format on offer is a promise of this process's provider.
    bool IsPromised(const std::string& type) const
    {
        std::lock_guard lock(m_mutex);
        return std::find(m_promised.begin(), m_promised.end(), type) != m_promised.end();
    }

    std::vector<std::string> Types() const override
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> types;
        for (const auto& [type, bytes] : m_formats)
            types.push_back(type);
        types.insert(types.end(), m_promised.begin(), m_promised.end());
        return types;
    }
    bool HasType(const std::string& type) const override
    {
        const std::vector<std::string> types = Types();
        return std::find(types.begin(), types.end(), type) != types.end();
    }
    std::optional<Bytes> Data(const std::string& type) const override
    {
        Provider provider;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& [stored, bytes] : m_formats) {
                if (stored == type)
                    return bytes;
            }
            if (std::find(m_promised.begin(), m_promised.end(), type) == m_promised.end() || !m_provider)
                return std::nullopt;
            provider = m_provider;
        }
        // Outside the lock: a provider may read the clipboard itself.
        return provider(type);
    }
    std::optional<std::string> Text() const override
    {
        for (const char* type : {kPlainTextType, "text/plain"}) {
            if (std::optional<Bytes> bytes = Data(type))
                return std::string(bytes->begin(), bytes->end());
        }
        return std::nullopt;
    }
    std::optional<Bytes> ImageAsPng(const std::string& type) const override
    {
        if (!HasType(type))
            return std::nullopt;
        {
            std::lock_guard lock(m_mutex);
            if (auto found = m_png.find(type); found != m_png.end())
                return found->second;
        }
        return type == kPngType ? Data(type) : std::nullopt;
    }
    int64_t ChangeCount() const override
    {
        std::lock_guard lock(m_mutex);
        return m_changeCount;
    }

    void WriteText(const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        ++m_writeCount;
        m_writtenTexts.push_back(text);
        ReplaceLocked({{kPlainTextType, Bytes(text.begin(), text.end())}}, {}, {});
    }
    void WriteItem(Item item) override
    {
        std::lock_guard lock(m_mutex);
        ++m_writeCount;
        m_itemTypes.clear();
        for (const auto& [type, bytes] : item.data)
            m_itemTypes.push_back(type);
        m_itemTypes.insert(m_itemTypes.end(), item.promisedTypes.begin(), item.promisedTypes.end());
        ReplaceLocked(std::move(item.data), std::move(item.promisedTypes), std::move(item.provider));
    }
    void Clear() override
    {
        std::lock_guard lock(m_mutex);
        ++m_writeCount;
        ReplaceLocked({}, {}, {});
    }

private:
    void ReplaceLocked(std::vector<std::pair<std::string, Bytes>> formats, std::vector<std::string> promised,
                       Provider provider)
    {
        m_formats = std::move(formats);
        m_promised = std::move(promised);
        m_provider = std::move(provider);
        m_png.clear();
        ++m_changeCount;
    }

    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, Bytes>> m_formats;
    std::vector<std::string> m_promised;
    Provider m_provider;
    std::map<std::string, Bytes> m_png;
    int64_t m_changeCount = 1;
    int m_writeCount = 0;
    std::vector<std::string> m_writtenTexts;
    std::vector<std::string> m_itemTypes;
};

} // namespace rdtest
