/*
 * Checks a server's certificate chain against the authorities of one PEM file, using OpenSSL
 * instead of the system's store. Qt hands the certificates over as DER; the first is the server's
 * own and the rest only help to build the path to an authority. A step that fails, from an empty
 * argument to a file that does not load, ends in false, so a caller that accepts on true refuses
 * by default.
 */
#include "ui/qt/browser/CertificateTrust.h"

#include "core/Logging.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QHostAddress>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace rdgui::BrowserUI {
namespace {

X509* FromDer(const QSslCertificate& certificate)
{
    // The parser moves the cursor through these bytes, so the array has to outlive the call. Bytes
    // that do not parse give null; otherwise the caller owns the result.
    const QByteArray der = certificate.toDer();
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    return d2i_X509(nullptr, &cursor, der.size());
}

// Frees the certificates together with the stack, so a pushed certificate belongs to the stack.
struct StackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

} // namespace

QString TrustedWebAuthorityFile()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return {};
    try {
        return stringWithWString(settings->GetString(kWebAuthoritySetting));
    } catch (const std::exception& e) {
        rdhelper::LogException(L"TrustedWebAuthorityFile: setting not readable", e);
        return {};
    }
}

bool ChainTrustedByAuthority(const QList<QSslCertificate>& chain, const QString& authorityFile, const QString& host)
{
    if (chain.isEmpty() || authorityFile.isEmpty() || host.isEmpty())
        return false;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    std::unique_ptr<X509, decltype(&X509_free)> leaf(FromDer(chain.first()), X509_free);
    std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
    if (!store || !context || !leaf || !intermediates)
        return false;
    // The store holds this file's certificates and no default ones, so a chain of a system
    // authority does not pass here.
    if (X509_STORE_load_file(store.get(), authorityFile.toLocal8Bit().constData()) != 1)
        return false;
    for (qsizetype i = 1; i < chain.size(); ++i) {
        if (X509* certificate = FromDer(chain[i]); !certificate || !sk_X509_push(intermediates.get(), certificate)) {
            // A certificate that was not pushed still has no owner and is freed here; X509_free
            // accepts null.
            X509_free(certificate);
            return false;
        }
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1)
        return false;
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    const QByteArray name = host.toUtf8();
    const bool named = QHostAddress(host).isNull() ? X509_VERIFY_PARAM_set1_host(parameters, name.constData(), 0) == 1
                                                   : X509_VERIFY_PARAM_set1_ip_asc(parameters, name.constData()) == 1;
    return named && X509_verify_cert(context.get()) == 1;
}

} // namespace rdgui::BrowserUI
