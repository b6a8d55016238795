// A self-signed certificate made at run time for "localhost", the
// subdomains the doubles use and 127.0.0.1, written as PEM files. The
// certificate is its own authority: a client given it as its CA file
// trusts the doubles' TLS ports and nothing else it did not trust before.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zoz::doubles {

struct TlsFiles {
  std::filesystem::path certificate;  // also the CA file
  std::filesystem::path key;
};

// The names the certificate holds besides "localhost" and 127.0.0.1.
inline const std::vector<std::string> kLocalhostSubdomains = {"img.localhost", "media.localhost",
                                                              "subs.localhost", "web.localhost"};

// Writes "double-cert.pem" and "double-key.pem" into the folder (created).
TlsFiles make_localhost_certificate(const std::filesystem::path& folder);

}  // namespace zoz::doubles
