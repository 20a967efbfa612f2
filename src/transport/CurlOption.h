// Setting one curl easy option with the failure logged at level 300 under the caller's text
// ("%1%" the option's name, "%2%" curl's error text). Only the curl wrappers' .cpp files include it.
#pragma once

#include "core/Logging.h"
#include "core/TextConversion.h"

#include <curl/curl.h>

#include <boost/format.hpp>

namespace rdasiolib {

template <typename T>
bool SetEasyOption(CURL* handle, CURLoption option, const char* name, T value, const wchar_t* failure)
{
    const CURLcode result = curl_easy_setopt(handle, option, value);
    if (result != CURLE_OK)
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(failure) % name % rdhelper::Utf8ToWString(curl_easy_strerror(result)));
    return result == CURLE_OK;
}

} // namespace rdasiolib
