// The interface's texts by their string-table key ("IDS_OK"): the English texts of our own table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The text of the key; the key itself when the table has none.
std::wstring GetLocalizedWString(const std::wstring& key);

// The server error text table: the string key of each account server error code 0 to 82; empty
// outside.
constexpr int kServerErrorTextCount = 83;
std::wstring ServerErrorTextKey(int errorCode);
// The text of the code's key; a key without text reads as a general server error with its code,
// never as the bare key. Empty outside 0 to 82.
std::wstring ServerErrorText(int errorCode);

// The text of an account server's answer: a message number from 1 to 82 names a message of the
// string table; any other number, or none, keeps the server's own text.
std::wstring ServerMessageText(std::optional<uint32_t> messageNumber, const std::wstring& serverText);
