// Reading the SSH host key.
#pragma once

#include <libssh/libssh.h>

#include <expected>
#include <string>
#include <string_view>

namespace mmlgw {

// Parses an unencrypted private key: OpenSSH format, PEM (PKCS#1, SEC1) or PKCS#8, of type RSA,
// ECDSA or Ed25519. A key protected by a pass phrase is an error at once (nothing asks for the
// pass phrase). The key is checked to be usable as a host key. The caller owns the result.
std::expected<ssh_key, std::string> ParseHostKey(std::string_view text);

}  // namespace mmlgw
