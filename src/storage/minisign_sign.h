// The signing side of the minisign format, for the tools that make firmware packages, the simulator's test
// key and the tests. The unit itself only checks (storage/minisign.h) and never holds a secret key.
//
//   secret key:  "untrusted comment: ..." / base64("Ed" || KDF || "B2" || salt[32] || opslimit[8] ||
//                memlimit[8] || key id[8] || secret key[64] || BLAKE2b-256 checksum[32])
// Only unencrypted secret keys (KDF 0,0) are read and written here: the simulator's test key. A maintainer's
// password-protected key signs with the format's own tool (Debian's minisign), as scripts/make_firmware.sh
// does for any key.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "storage/minisign.h"

constexpr size_t MINISIGN_SECRET_KEY_BYTES = 64;  // libsodium's Ed25519 secret key: seed and public key

struct MinisignSecretKey {
    uint8_t key_id[MINISIGN_KEY_ID_BYTES];
    uint8_t key[MINISIGN_SECRET_KEY_BYTES];
};

// A new key pair with a random key id. 0, or -1 when libsodium cannot start.
int minisign_keygen(MinisignSecretKey* secret, MinisignPublicKey* pub);
// The public half of a secret key.
MinisignPublicKey minisign_public_of(const MinisignSecretKey& secret);

// The two files' texts. The secret key file is written unencrypted (a test key).
std::string minisign_public_key_text(const MinisignPublicKey& pub);
std::string minisign_secret_key_text(const MinisignSecretKey& secret);

// Reads an unencrypted secret key file. 0, or -1 when it is malformed, encrypted or fails its checksum.
int minisign_parse_secret_key(const char* text, size_t length, MinisignSecretKey* out);

// The signature file's text for data: prehashed unless legacy is asked for.
std::string minisign_sign(const MinisignSecretKey& secret, const uint8_t* data, size_t length, bool prehashed,
                          const std::string& trusted_comment,
                          const std::string& untrusted_comment = "signature from minisign secret key");
