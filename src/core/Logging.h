// The interface every part of the program logs through. A call site tests the level before it
// formats: a message of level N is written when GetLogLevel() <= N.
//   if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error) rdhelper::Log(L"X::Y: failed", 300);
// RD_LOG does the same in one line.
#pragma once

#include <boost/format/format_fwd.hpp>
#include <boost/system/error_code.hpp>

#include <exception>
#include <string>

namespace rdhelper {

namespace LogLevel {
constexpr int All = 0;
constexpr int Debug = 50;
constexpr int Verbose = 70;
constexpr int Info = 100;
constexpr int Warning = 200;
constexpr int Error = 300;
constexpr int Critical = 400;
} // namespace LogLevel

int GetLogLevel();
void Log(const std::wstring& text, int level);
void Log(const boost::wformat& format, int level);
void LogException(const std::wstring& context, const std::exception& e);
void LogException(const boost::wformat& context, const std::exception& e);
void LogErrorCode(const std::wstring& context, const boost::system::error_code& ec);
void LogErrorCode(const boost::wformat& context, const boost::system::error_code& ec);

// The strict UTF-8 conversion, logged: on an error it logs at level 400 and returns "".
std::wstring Utf82WString(const std::string& utf8);
// Local time as "yyyy/MM/dd HH:mm:ss.SSS", or "MM/dd HH:mm:ss.SSS" when shortForm is set.
std::wstring CurrentTimeString(bool shortForm);

} // namespace rdhelper

#define RD_LOG(level, message)                                                                    \
    do {                                                                                          \
        if (::rdhelper::GetLogLevel() <= (level))                                                 \
            ::rdhelper::Log((message), (level));                                                  \
    } while (0)
