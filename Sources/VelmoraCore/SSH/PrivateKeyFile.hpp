#pragma once

// What can be told of a private key file without its passphrase: whether it is encrypted. Reads
// the file's armour and header only (OpenSSH's own format, PEM with a Proc-Type header, PKCS#8);
// nothing is decrypted. Any thread.

#include <string>

namespace velmora::PrivateKeyFile {

/// True when the file at `path` holds a private key protected by a passphrase; false for a key
/// stored in the clear and for anything that cannot be read or recognised.
[[nodiscard]] bool isEncrypted(const std::string& path);

}  // namespace velmora::PrivateKeyFile
