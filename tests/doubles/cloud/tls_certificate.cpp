/*
 * Builds an X.509 certificate in memory with OpenSSL, signs it with its own new P-256 key and
 * writes both out as PEM. The order matters: names, dates, public key and extensions go in before
 * the signature, which covers them all. Failures to make the key or an extension, to sign or to
 * open a file throw std::runtime_error, and smart pointers free the key and certificate on the way
 * out.
 */
#include "doubles/cloud/tls_certificate.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace zoz::doubles {
namespace {

struct Closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The certificate is passed as both issuer and subject because it signs itself. The "hash" key
// identifier is computed from the subject's public key, so that key must be set before this runs.
void add_extension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) throw std::runtime_error("cannot make a certificate extension");
  // X509_add_ext appends (-1) a copy, so the extension made here must still be freed.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

void write_pem(const std::filesystem::path& path, const std::function<int(std::FILE*)>& write) {
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "wb"));
  if (!file || write(file.get()) != 1) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

TlsFiles make_localhost_certificate(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) throw std::runtime_error("cannot make a key");
  std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  // Valid for 172800 seconds (48 hours) from now; a process running longer would present an
  // expired certificate.
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 2L * 24 * 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equal to subject makes the certificate self-issued, so a client can end its chain here.
  X509_set_issuer_name(certificate.get(), name);
  std::string names = "DNS:localhost,IP:127.0.0.1";
  for (const auto& subdomain : kLocalhostSubdomains) names += ",DNS:" + subdomain;
  add_extension(certificate.get(), NID_subject_alt_name, names);
  add_extension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(certificate.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("cannot sign the certificate");
  }
  TlsFiles files{folder / "double-cert.pem", folder / "double-key.pem"};
  write_pem(files.certificate,
            [&](std::FILE* file) { return PEM_write_X509(file, certificate.get()); });
  write_pem(files.key, [&](std::FILE* file) {
    return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return files;
}

}  // namespace zoz::doubles
