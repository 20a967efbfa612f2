// Opens the user's mail program with a prepared message (the meeting invitation) through a
// mailto: link handed to the desktop's opener.
#pragma once

#include <string>

namespace rdhelper {

// The mailto: text for the message: every part percent-encoded as UTF-8, all five parts present
// even when empty. Characters that would end or split a part ("&", "#", "%", and "?" in the
// recipients) are encoded so that no text can add header fields of its own; commas between
// addresses and "@" stay. Empty when a text is no valid Unicode (a lone surrogate, say).
std::string MailToURL(const std::wstring& recipient, const std::wstring& subject, const std::wstring& body,
                      const std::wstring& copyRecipients, const std::wstring& blindCopyRecipients);

// True when the desktop's opener was started with the link.
bool OpenMailComposer(const std::wstring& recipient, const std::wstring& subject, const std::wstring& body,
                      const std::wstring& copyRecipients, const std::wstring& blindCopyRecipients);

} // namespace rdhelper
