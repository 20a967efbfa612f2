/*
 * Looks up localised texts by key and fills them through boost::format; a text that boost cannot
 * parse is returned unfilled instead of throwing a format error.
 */
#include "data/FileTransferClientThreadTexts.h"

#include "gui/shell/LocalizedStrings.h"
#include "session/CFileManager.h"

#include <boost/format.hpp>

namespace rddatatransceiver::fttext {

std::wstring Text(const std::wstring& key) { return GetLocalizedWString(key); }

std::wstring Format(const std::wstring& key, std::initializer_list<std::wstring> arguments)
{
    try {
        boost::wformat format(GetLocalizedWString(key));
        // A wrong number of arguments no longer throws: given two, a text with just %1% takes the
        // first and drops the second.
        format.exceptions(boost::io::all_error_bits ^ (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
        for (const std::wstring& argument : arguments)
            format % argument;
        return format.str();
    } catch (const boost::io::format_error&) {
        return GetLocalizedWString(key);
    }
}

std::wstring Size(uint64_t bytes)
{
    return rdclientbase::CFileManager::FormatSize(bytes, 0, rdclientbase::CFileManager::kAllDigits, 1024, false);
}

} // namespace rddatatransceiver::fttext
