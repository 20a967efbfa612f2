// URLs of the program's own scheme that reach the running program. On this platform a URL arrives
// as the one positional word of the command line (the desktop starts "rondelmark <url>"); start-up
// hands it to the process's URL event handler, which is the ProtocolParser of a first instance or
// the ProtocolParserDummy of a second one (the last one installed wins). The parser gives each URL
// to the first registered parser class that accepts it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rdgui {

// The URL event of the process: one handler at a time.
class URLEvents {
public:
    using Handler = std::function<void(const std::string& url)>;
    // The owner's handler replaces the one installed before.
    static void InstallHandler(const void* owner, Handler handler);
    // Removes the handler only while it is still this owner's.
    static void RemoveHandler(const void* owner);
    static bool HasHandler();
    // Calls the installed handler; false (dropped) when none is installed.
    static bool Deliver(const std::string& url);
};

// Longest URL the program takes from outside; it must fit a hand-over message with room to spare.
inline constexpr std::size_t kMaxLaunchURLLength = 2048;
// A URL of our own scheme (case-insensitive, "rondelmark:" and at least one character), within the
// length bound and without control characters.
bool IsLaunchURL(std::string_view url);

// One instance handles one URL.
class IURLProtocolParsing {
public:
    virtual ~IURLProtocolParsing() = default;
    virtual bool ParseURL(const std::string& url) = 0;
};

// A parser class: says which URLs it takes and makes the instance that handles one.
class IURLProtocolParserClass {
public:
    virtual ~IURLProtocolParserClass() = default;
    virtual bool CanInitWithURL(const std::string& url) const = 0;
    virtual std::unique_ptr<IURLProtocolParsing> MakeParser() const = 0;
};

class ProtocolParser {
public:
    using ParserClass = std::shared_ptr<const IURLProtocolParserClass>;

    static std::unique_ptr<ProtocolParser> parser();
    ProtocolParser() = default;
    // Removes every class first, so the URL event handler does not outlive the parser.
    ~ProtocolParser();
    ProtocolParser(const ProtocolParser&) = delete;
    ProtocolParser& operator=(const ProtocolParser&) = delete;

    // Appends the class; the first class installs the parser as the URL event handler.
    void registerURLProtocolParser(ParserClass parserClass);
    // Removes the class; removing the last removes the handler.
    void unregisterURLProtocolParser(const ParserClass& parserClass);
    const std::vector<ParserClass>& parserClasses() const { return m_parserClasses; }

    // The first class that accepts the URL gets a new instance that parses it, whatever it
    // answers; a URL no class accepts is dropped. On the main thread.
    void handleUrl(const std::string& url);

private:
    std::vector<ParserClass> m_parserClasses;
};

} // namespace rdgui
