#include "ui/kit/ProtocolParser.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/OpenURL.h"
#include "core/TextConversion.h"
#include "session/HelperFuncs.h"

#include <boost/format.hpp>

#include <algorithm>
#include <mutex>

namespace rdgui {

namespace {

// Any process of the user can hand URLs over without end.
rdhelper::LogRepeatLimiter& URLLog()
{
    static rdhelper::LogRepeatLimiter log([] { return std::wstring(L"ProtocolParser"); });
    return log;
}

struct URLEventSlot {
    std::mutex lock;
    const void* owner = nullptr;
    URLEvents::Handler handler;
};

URLEventSlot& TheURLEventSlot()
{
    static URLEventSlot slot;
    return slot;
}

} // namespace

void URLEvents::InstallHandler(const void* owner, Handler handler)
{
    URLEventSlot& slot = TheURLEventSlot();
    std::lock_guard lock(slot.lock);
    slot.owner = owner;
    slot.handler = std::move(handler);
}

void URLEvents::RemoveHandler(const void* owner)
{
    URLEventSlot& slot = TheURLEventSlot();
    std::lock_guard lock(slot.lock);
    if (slot.owner != owner)
        return;
    slot.owner = nullptr;
    slot.handler = nullptr;
}

bool URLEvents::HasHandler()
{
    URLEventSlot& slot = TheURLEventSlot();
    std::lock_guard lock(slot.lock);
    return static_cast<bool>(slot.handler);
}

bool URLEvents::Deliver(const std::string& url)
{
    Handler handler;
    {
        URLEventSlot& slot = TheURLEventSlot();
        std::lock_guard lock(slot.lock);
        handler = slot.handler;
    }
    // Called outside the lock: the handler may replace itself.
    if (!handler)
        return false;
    handler(url);
    return true;
}

bool IsLaunchURL(std::string_view url)
{
    const std::string_view scheme = rdhelper::kOwnURLScheme;
    if (url.size() <= scheme.size() + 1 || url.size() > kMaxLaunchURLLength || url[scheme.size()] != ':')
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = url[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i])
            return false;
    }
    return std::none_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

std::unique_ptr<ProtocolParser> ProtocolParser::parser()
{
    return std::make_unique<ProtocolParser>();
}

ProtocolParser::~ProtocolParser()
{
    while (!m_parserClasses.empty())
        unregisterURLProtocolParser(ParserClass(m_parserClasses.back()));
}

void ProtocolParser::registerURLProtocolParser(ParserClass parserClass)
{
    if (!parserClass)
        return;
    m_parserClasses.push_back(std::move(parserClass));
    if (m_parserClasses.size() == 1)
        URLEvents::InstallHandler(this, [this](const std::string& url) { handleUrl(url); });
}

void ProtocolParser::unregisterURLProtocolParser(const ParserClass& parserClass)
{
    const auto found = std::find(m_parserClasses.begin(), m_parserClasses.end(), parserClass);
    if (found == m_parserClasses.end())
        return;
    m_parserClasses.erase(found);
    if (m_parserClasses.empty())
        URLEvents::RemoveHandler(this);
}

void ProtocolParser::handleUrl(const std::string& url)
{
    // A copy: a parser may register or unregister classes while it runs.
    const std::vector<ParserClass> classes = m_parserClasses;
    for (const ParserClass& parserClass : classes) {
        if (!parserClass->CanInitWithURL(url))
            continue;
        if (std::unique_ptr<IURLProtocolParsing> instance = parserClass->MakeParser())
            instance->ParseURL(url);
        return;
    }
    // The query is left out of the line: it may carry a password.
    RD_LOG_LIMITED(URLLog(), L"no parser takes the URL", rdhelper::LogLevel::Info,
                   boost::wformat(L"ProtocolParser: no parser takes the URL %1%") %
                       rdclientbase::HelperFuncs::LogField(rdhelper::Utf8ToWString(url.substr(0, url.find('?'))),
                                                           kMaxLaunchURLLength));
}

} // namespace rdgui
