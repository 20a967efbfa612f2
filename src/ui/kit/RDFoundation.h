// The two operations of the product's foundation framework that the window side calls: run a
// block on the main thread and wait for it, and look up the text of a string-table key or of a
// text that may be one.
#pragma once

#include <functional>
#include <string>

namespace rdgui {

// Runs the block on the main thread and returns once it has run; at once when called there. False
// when the main thread could not take it (no loop running, or the wait limit passed).
bool dispatch_sync_mainthread(const std::function<void()>& block);
// Queues the block for the main thread without waiting.
void dispatch_async_mainthread(std::function<void()> block);
// The localised text of the key; the key itself when it has none.
std::wstring TLC(const std::wstring& key);
// The translation of a text that may be a key: plain text stays as it is.
std::wstring TLN(const std::wstring& text);

} // namespace rdgui
