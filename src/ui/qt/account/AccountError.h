// An error the account server gave for one of the list's requests, as the interface shows it: the
// program's account-error domain, the server's error ID as the code and the server's text as what
// the user is told. Carried in notifications' user information as a QVariant.
#pragma once

#include <QMetaType>
#include <QString>

namespace rdgui {

struct AccountError {
    static constexpr const char* kDomain = "org.rondelmark.account";

    QString domain;
    int code = 0;
    QString recoverySuggestion;

    bool operator==(const AccountError&) const = default;
};

} // namespace rdgui

Q_DECLARE_METATYPE(rdgui::AccountError)
