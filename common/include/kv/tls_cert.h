#pragma once
// A private certificate authority and a server certificate for "localhost" and 127.0.0.1, made
// with OpenSSL. The development service makes one on first start; tests make throwaway ones.
#include <optional>
#include <string>

namespace kv {

struct PemPair {
    std::string certificate; // PEM
    std::string private_key; // PEM (PKCS#8)
};

struct LocalPki {
    PemPair ca;
    PemPair server; // signed by `ca`, valid for DNS:localhost and IP:127.0.0.1
};

// `common_name` names the authority in its subject. Returns nothing when OpenSSL fails.
std::optional<LocalPki> make_local_pki(const std::string& common_name, int valid_days = 825);

// Issues a new server certificate for localhost/127.0.0.1 from an existing authority.
std::optional<PemPair> issue_server_certificate(const PemPair& ca, int valid_days = 825);

} // namespace kv
