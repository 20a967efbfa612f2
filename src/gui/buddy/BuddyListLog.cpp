/*
 * Sends the contacts list's error lines through the limiter of the innermost ScopedListLogLimit on
 * the calling thread. Two thread-local pointers name that scope and its limiter, and must change
 * together. Scopes have to end on the thread that made them, in reverse order, because each
 * restores the one it found.
 */
#include "gui/buddy/BuddyListLog.h"

#include "core/Logging.h"
#include "core/TextConversion.h"

#include <cwctype>

namespace rdgui {

namespace buddylistlog {
namespace {

thread_local ScopedListLogLimit* t_current = nullptr;
thread_local rdhelper::LogRepeatLimiter* t_limiter = nullptr;

// The text up to its first digit: IDs and counts vary, the kind of line does not.
std::wstring KindOf(const std::wstring& text)
{
    // "Buddy 17 has 3 groups" gives "Buddy "; a text without digits is cut at 96 characters.
    std::size_t end = 0;
    while (end < text.size() && end < 96 && !std::iswdigit(static_cast<wint_t>(text[end])))
        ++end;
    return text.substr(0, end);
}

} // namespace
} // namespace buddylistlog

ScopedListLogLimit::ScopedListLogLimit()
    : m_limiter([] { return std::wstring(L"BuddyList"); }), m_outer(buddylistlog::t_current)
{
    buddylistlog::t_current = this;
    buddylistlog::t_limiter = &m_limiter;
}

ScopedListLogLimit::~ScopedListLogLimit()
{
    buddylistlog::t_current = m_outer;
    buddylistlog::t_limiter = m_outer ? &m_outer->m_limiter : nullptr;
}

void LogListError(const std::wstring& text)
{
    RD_LOG_LIMITED_IF(buddylistlog::t_limiter, buddylistlog::KindOf(text), rdhelper::LogLevel::Error, text);
}

void LogListException(const std::wstring& context, const std::exception& e)
{
    RD_LOG_LIMITED_IF(buddylistlog::t_limiter, context, rdhelper::LogLevel::Error,
                      context + L" exception: " + rdhelper::Utf8ToWString(e.what()));
}

} // namespace rdgui
