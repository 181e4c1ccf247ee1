/*
 * Generates a local authority and server certificate, then has OpenSSL check the chain, host name
 * and loopback address.
 */
#include "kv/tls_cert.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace {
// Returns null when no certificate can be read; otherwise the caller owns the result and must free
// it.
X509* parse(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}
} // namespace

TEST(TlsCert, ServerCertificateVerifiesAgainstItsAuthority) {
    auto pki = kv::make_local_pki("Kestrelvane test CA");
    ASSERT_TRUE(pki);
    X509* ca = parse(pki->ca.certificate);
    X509* leaf = parse(pki->server.certificate);
    ASSERT_TRUE(ca && leaf);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf, nullptr);
    // Makes the verification below fail on a host name mismatch too, not only on a broken chain.
    X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(ctx), "localhost", 0);
    EXPECT_EQ(X509_verify_cert(ctx), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    EXPECT_EQ(X509_check_ip_asc(leaf, "127.0.0.1", 0), 1);
    EXPECT_NE(X509_check_host(leaf, "example.com", 0, 0, nullptr), 1);

    auto again = kv::issue_server_certificate(pki->ca);
    ASSERT_TRUE(again);
    EXPECT_NE(again->certificate, pki->server.certificate);
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    // The store holds its own reference, so this one must still be released.
    X509_free(ca);
    X509_free(leaf);
}
