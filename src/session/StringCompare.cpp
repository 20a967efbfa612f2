#include "session/StringCompare.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "session/NativeLocale.h"

#include <atomic>

namespace {

std::atomic<bool> g_localeLineWritten{false};

} // namespace

StringCompare::StringCompare(int32_t mode)
    : StringCompare(mode, getNativeLocale())
{
}

StringCompare::StringCompare(int32_t mode, const std::locale& locale)
    : m_locale(locale)
    , m_mode(mode)
{
    if (!g_localeLineWritten.exchange(true))
        RD_LOG(rdhelper::LogLevel::Info, L"StringCompare locale: " + rdhelper::Utf8ToWString(m_locale.name()));
    m_collator = &std::use_facet<std::collate<wchar_t>>(m_locale);
}

StringCompare::StringCompare(const StringCompare& other)
    : m_locale(other.m_locale)
    , m_mode(other.m_mode)
    , m_collator(&std::use_facet<std::collate<wchar_t>>(m_locale))
{
}

StringCompare& StringCompare::operator=(const StringCompare& other)
{
    m_locale = other.m_locale;
    m_mode = other.m_mode;
    m_collator = &std::use_facet<std::collate<wchar_t>>(m_locale);
    return *this;
}

std::wstring StringCompare::SortKey(const std::wstring& text) const
{
    return m_collator->transform(text.data(), text.data() + text.size());
}

bool StringCompare::operator()(const std::wstring& a, const std::wstring& b) const
{
    const int order = m_collator->compare(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
    switch (m_mode) {
    case Less:
        return order < 0;
    case Greater:
        return order > 0;
    case LessOrEqual:
        return order <= 0;
    default:
        return false;
    }
}

void StringCompare::ResetLocaleLineForTesting()
{
    g_localeLineWritten = false;
}
