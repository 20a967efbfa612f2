// The incoming-connection log: one line per incoming session that ended, appended to
// "Connections_incoming.txt" in the log folder while the machine setting "LogIncomingConnections"
// is true. Every entry is one line of eight TAB-separated fields; a line feed stands between two
// entries, so no line is empty and the last has no line feed. A file that an earlier version began
// with an empty line goes on as it is.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace rdnetwork {

inline constexpr const wchar_t* kIncomingConnectionLogName = L"Connections_incoming.txt";
// The most characters of one field in an entry; a partner's longer texts are cut.
inline constexpr std::size_t kMaxIncomingConnectionFieldLength = 1024;

// The log's name of a connection mode: 1 and 10 "RemoteControl", 5 "Filetransfer", 6 "VPN",
// 7 empty, 9 "Meeting", any other "Unknown".
std::wstring IncomingConnectionModeName(uint32_t connectionMode);

// "DD-MM-YYYY HH:MM:SS" of the time as it stands (UTC); empty for a special value.
std::wstring IncomingConnectionTimeText(const boost::posix_time::ptime& time);

// One entry, without line feed. A control character or Unicode line break inside a field (TAB, CR
// and LF among them) becomes a blank: a partner chooses its name and texts, and must not be able
// to add fields or entries of its own; a field longer than kMaxIncomingConnectionFieldLength is cut.
std::wstring IncomingConnectionEntry(const std::wstring& partnerId, const std::wstring& partnerName,
                                     const boost::posix_time::ptime& start, const boost::posix_time::ptime& end,
                                     const std::wstring& localUser, uint32_t connectionMode,
                                     const std::wstring& partnerText1, const std::wstring& partnerText2);

// Appends one entry to the log in `directory` (made with its parents when missing), in UTF-8,
// after a line feed unless the file is empty, under a lock shared by every writer of the process. Nothing, not even the folder, when the
// setting is false. The file is never followed through a symbolic link and must be a plain file
// of this process's user with a single name; a failure is logged and nothing is written. Never
// throws.
void WriteIncomingConnectionEntry(const std::wstring& directory, const std::wstring& partnerId,
                                  const std::wstring& partnerName, const boost::posix_time::ptime& start,
                                  const boost::posix_time::ptime& end, const std::wstring& localUser,
                                  uint32_t connectionMode, const std::wstring& partnerText1,
                                  const std::wstring& partnerText2);

} // namespace rdnetwork
