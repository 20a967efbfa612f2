// The interface's texts by their string-table key ("IDS_OK"): the English texts of our own table.
#pragma once

#include <string>

// The text of the key; the key itself when the table has none.
std::wstring GetLocalizedWString(const std::wstring& key);
