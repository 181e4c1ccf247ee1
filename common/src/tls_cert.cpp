/*
 * Builds a self-signed authority and a localhost server certificate with OpenSSL and returns them
 * as PEM text. Both kinds start in the same helper, which fills in serial, dates, key and subject;
 * the caller then sets the issuer, adds extensions and signs last, since the signature covers all
 * of these. A new authority and one read back from PEM go through the same issuing step. Keys,
 * certificates and BIOs sit in owning pointers, so early returns free them.
 */
#include "kv/tls_cert.h"

#include <memory>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kv {
namespace {

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, Free>;

Owned<EVP_PKEY> make_key() { return Owned<EVP_PKEY>(EVP_EC_gen("P-256")); }

// `issuer` and `cert` go into the context because some values are computed from them: "hash" from
// the subject's public key, "keyid" from the issuer's own key identifier.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    // X509_add_ext stores a copy, so `ext` still frees its own; -1 appends at the end.
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

bool random_serial(X509* cert) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    // Clearing the top bit keeps the DER integer within 16 bytes, as a set bit would need a
    // leading zero byte to stay positive.
    bytes[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    if (!bn)
        return false;
    bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
    BN_free(bn);
    return ok;
}

std::optional<std::string> to_pem(X509* cert) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
        return std::nullopt;
    char* data = nullptr;
    // The pointer refers to memory the BIO owns, so the bytes are copied into a string before
    // `bio` goes.
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

std::optional<std::string> to_pem(EVP_PKEY* key) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase are given, so the key is written as unencrypted PKCS#8.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::nullopt;
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

Owned<X509> new_cert(EVP_PKEY* key, const std::string& cn, int valid_days) {
    Owned<X509> cert(X509_new());
    // Version numbers start at zero, so 2 means X.509 v3, the version that allows extensions.
    if (!cert || X509_set_version(cert.get(), 2) != 1 || !random_serial(cert.get()))
        return nullptr;
    // Starting an hour in the past lets a client whose clock runs slightly behind accept the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * valid_days);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    return cert;
}

std::optional<PemPair> issue(X509* ca_cert, EVP_PKEY* ca_key, int valid_days) {
    auto key = make_key();
    if (!key)
        return std::nullopt;
    auto cert = new_cert(key.get(), "localhost", valid_days);
    if (!cert || X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert)) != 1)
        return std::nullopt;
    if (!add_extension(cert.get(), ca_cert, NID_basic_constraints, "critical,CA:FALSE") ||
        !add_extension(cert.get(), ca_cert, NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
        !add_extension(cert.get(), ca_cert, NID_ext_key_usage, "serverAuth") ||
        !add_extension(cert.get(), ca_cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") ||
        !add_extension(cert.get(), ca_cert, NID_subject_key_identifier, "hash") ||
        !add_extension(cert.get(), ca_cert, NID_authority_key_identifier, "keyid:always"))
        return std::nullopt;
    if (X509_sign(cert.get(), ca_key, EVP_sha256()) == 0)
        return std::nullopt;
    auto cert_pem = to_pem(cert.get());
    auto key_pem = to_pem(key.get());
    if (!cert_pem || !key_pem)
        return std::nullopt;
    return PemPair{*cert_pem, *key_pem};
}

} // namespace

std::optional<LocalPki> make_local_pki(const std::string& common_name, int valid_days) {
    auto ca_key = make_key();
    if (!ca_key)
        return std::nullopt;
    auto ca = new_cert(ca_key.get(), common_name, valid_days);
    // An issuer equal to the subject marks the certificate as self-issued; its own key signs it
    // below.
    if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1)
        return std::nullopt;
    // pathlen:0 lets this authority sign server certificates but no further authority below it.
    // Its key identifier must be present before `issue` runs, which copies it.
    if (!add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash"))
        return std::nullopt;
    if (X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0)
        return std::nullopt;
    auto server = issue(ca.get(), ca_key.get(), valid_days);
    auto ca_pem = to_pem(ca.get());
    auto ca_key_pem = to_pem(ca_key.get());
    if (!server || !ca_pem || !ca_key_pem)
        return std::nullopt;
    return LocalPki{{*ca_pem, *ca_key_pem}, *server};
}

std::optional<PemPair> issue_server_certificate(const PemPair& ca, int valid_days) {
    // The BIOs read the caller's strings in place without copying, so `ca` must outlive them,
    // which it does here.
    Owned<BIO> cert_bio(BIO_new_mem_buf(ca.certificate.data(), static_cast<int>(ca.certificate.size())));
    Owned<BIO> key_bio(BIO_new_mem_buf(ca.private_key.data(), static_cast<int>(ca.private_key.size())));
    if (!cert_bio || !key_bio)
        return std::nullopt;
    Owned<X509> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!cert || !key)
        return std::nullopt;
    return issue(cert.get(), key.get(), valid_days);
}

} // namespace kv
