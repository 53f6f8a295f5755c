#include "mmlgw/ssh/host_key.h"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace mmlgw {
namespace {

// Refuses every pass phrase request: without it OpenSSL would ask on the terminal and the
// start-up would hang.
int RefusePassphrase(const char*, char*, size_t, int, int, void* userdata) {
  *static_cast<bool*>(userdata) = true;
  return -1;
}

int RefuseOpensslPassphrase(char*, int, int, void* userdata) {
  *static_cast<bool*>(userdata) = true;
  return -1;
}

void PutUint32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void PutString(std::string& out, std::string_view s) {
  PutUint32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

std::string Base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(n);
  return out;
}

// The same Ed25519 key in OpenSSH's own format, which is the only form libssh can use an
// Ed25519 key from (one read from PKCS#8 fails in every key exchange).
std::string OpensshEd25519(std::string_view seed, std::string_view pub) {
  std::string publicBlob;
  PutString(publicBlob, "ssh-ed25519");
  PutString(publicBlob, pub);
  std::string secret;
  PutUint32(secret, 0x6d6d6c67);  // the two check words only need to be equal
  PutUint32(secret, 0x6d6d6c67);
  PutString(secret, "ssh-ed25519");
  PutString(secret, pub);
  PutString(secret, std::string(seed) + std::string(pub));
  PutString(secret, "");  // comment
  for (char pad = 1; secret.size() % 8 != 0; ++pad) secret += pad;
  std::string blob("openssh-key-v1", 15);  // with its terminating NUL
  PutString(blob, "none");
  PutString(blob, "none");
  PutString(blob, "");
  PutUint32(blob, 1);
  PutString(blob, publicBlob);
  PutString(blob, secret);
  std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  const std::string encoded = Base64(blob);
  for (size_t i = 0; i < encoded.size(); i += 70) text += encoded.substr(i, 70) + "\n";
  text += "-----END OPENSSH PRIVATE KEY-----\n";
  return text;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};

// An Ed25519 key in PKCS#8 PEM, rewritten in OpenSSH format; nullopt for anything else.
std::expected<std::optional<std::string>, std::string> Ed25519FromPkcs8(std::string_view text) {
  if (text.find("-----BEGIN PRIVATE KEY-----") == std::string_view::npos) return std::nullopt;
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  bool asked = false;
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, RefuseOpensslPassphrase, &asked));
  if (!pkey || EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519) return std::nullopt;
  unsigned char seed[32], pub[32];
  size_t seedLength = sizeof seed, pubLength = sizeof pub;
  if (EVP_PKEY_get_raw_private_key(pkey.get(), seed, &seedLength) != 1 ||
      EVP_PKEY_get_raw_public_key(pkey.get(), pub, &pubLength) != 1 || seedLength != 32 ||
      pubLength != 32) {
    return std::unexpected(std::string("ssh: unusable ed25519 key"));
  }
  return OpensshEd25519(std::string_view(reinterpret_cast<char*>(seed), 32),
                        std::string_view(reinterpret_cast<char*>(pub), 32));
}

}  // namespace

std::expected<ssh_key, std::string> ParseHostKey(std::string_view text) {
  auto converted = Ed25519FromPkcs8(text);
  if (!converted) return std::unexpected(converted.error());
  const std::string keyText = converted->value_or(std::string(text));
  bool askedForPassphrase = false;
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(keyText.c_str(), nullptr, RefusePassphrase, &askedForPassphrase,
                                    &key) != SSH_OK) {
    return std::unexpected(std::string(askedForPassphrase
                                           ? "ssh: this private key is passphrase protected"
                                           : "ssh: no usable unencrypted private key found"));
  }
  const int type = ssh_key_type(key);
  ssh_key pub = nullptr;
  const bool usable =
      ssh_key_is_private(key) && ssh_pki_export_privkey_to_pubkey(key, &pub) == SSH_OK;
  ssh_key_free(pub);
  if (!usable || (type != SSH_KEYTYPE_RSA && type != SSH_KEYTYPE_ECDSA_P256 &&
                  type != SSH_KEYTYPE_ECDSA_P384 && type != SSH_KEYTYPE_ECDSA_P521 &&
                  type != SSH_KEYTYPE_ED25519)) {
    ssh_key_free(key);
    const char* name = ssh_key_type_to_char(static_cast<ssh_keytypes_e>(type));
    return std::unexpected(
        fmt::format("ssh: unsupported host key type {}", name ? name : "unknown"));
  }
  return key;
}

}  // namespace mmlgw
