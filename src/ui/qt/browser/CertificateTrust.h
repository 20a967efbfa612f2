// Whether a server's certificate chain is issued for the host by the authority of a PEM file: how
// a web window trusts an authority that a setting names besides the system's.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace rdgui::BrowserUI {

constexpr const wchar_t* kWebAuthoritySetting = L"WebCaPath";

// The setting's file; empty when none is set.
QString TrustedWebAuthorityFile();

bool ChainTrustedByAuthority(const QList<QSslCertificate>& chain, const QString& authorityFile, const QString& host);

} // namespace rdgui::BrowserUI
