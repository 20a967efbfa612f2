// The URL catcher of a second instance: it holds the URL event handler from construction to
// destruction and only records the URL, which the instance then hands to the running one
// (URLStarterBridge::sendURL) before it quits.
#pragma once

#include <memory>
#include <string>

namespace rdgui {

class ProtocolParserDummy {
public:
    static std::unique_ptr<ProtocolParserDummy> parserDummy();
    ProtocolParserDummy();
    ~ProtocolParserDummy();
    ProtocolParserDummy(const ProtocolParserDummy&) = delete;
    ProtocolParserDummy& operator=(const ProtocolParserDummy&) = delete;

    // True once a non-empty URL was recorded.
    bool hasURL() const { return !m_url.empty(); }
    const std::string& url() const { return m_url; }
    void setUrl(std::string url) { m_url = std::move(url); }

private:
    std::string m_url;
};

} // namespace rdgui
