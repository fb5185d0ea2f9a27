// Detached signatures in the minisign format, checked with Ed25519 (libsodium): the public key file, the
// signature file beside a signed file, and the check of both the file's signature and the global signature
// that binds the trusted comment to it. Current signers write the prehashed form (the signature covers the
// file's BLAKE2b-512 hash); the legacy form signs the file itself.
//
//   public key:  "untrusted comment: ..." / base64("Ed" || key id[8] || Ed25519 public key[32])
//   signature:   "untrusted comment: ..." / base64("ED" or "Ed" || key id[8] || signature[64])
//                "trusted comment: TEXT"  / base64(Ed25519 signature of (signature[64] || TEXT))
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

constexpr size_t MINISIGN_KEY_ID_BYTES = 8;
constexpr size_t MINISIGN_PUBLIC_KEY_BYTES = 32;
constexpr size_t MINISIGN_SIGNATURE_BYTES = 64;
constexpr size_t MINISIGN_PREHASH_BYTES = 64;  // BLAKE2b-512
inline constexpr char MINISIGN_UNTRUSTED_PREFIX[] = "untrusted comment: ";
inline constexpr char MINISIGN_TRUSTED_PREFIX[] = "trusted comment: ";

struct MinisignPublicKey {
    uint8_t key_id[MINISIGN_KEY_ID_BYTES];
    uint8_t key[MINISIGN_PUBLIC_KEY_BYTES];
};

struct MinisignSignature {
    bool prehashed;  // "ED": the signature covers the file's BLAKE2b-512 hash; "Ed": the file itself
    uint8_t key_id[MINISIGN_KEY_ID_BYTES];
    uint8_t signature[MINISIGN_SIGNATURE_BYTES];
    std::string trusted_comment;
    uint8_t global_signature[MINISIGN_SIGNATURE_BYTES];
};

enum MinisignResult : int {
    MINISIGN_OK = 0,
    MINISIGN_MALFORMED = -1,      // not a key or signature file of this format
    MINISIGN_OTHER_KEY = -2,      // signed by a key other than the one given
    MINISIGN_BAD_SIGNATURE = -3,  // the file or the trusted comment is not what was signed
    MINISIGN_READ_FAILED = -4,    // the file could not be read whole within the bound
};

// 0, or MINISIGN_MALFORMED. Lines may end in "\n" or "\r\n".
int minisign_parse_public_key(const char* text, size_t length, MinisignPublicKey* out);
int minisign_parse_signature(const char* text, size_t length, MinisignSignature* out);

// Checks the file read from fd, from where it stands to its end, against the signature and the key: the
// key ids, the file's signature, then the global signature over the trusted comment. A legacy signature
// needs the whole file in memory: at most max_bytes of it are read (a larger file is MINISIGN_READ_FAILED).
int minisign_verify_fd(const MinisignPublicKey& key, const MinisignSignature& signature, int fd,
                       size_t max_bytes);
// The same over bytes in memory.
int minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature, const uint8_t* data,
                    size_t length);

// Base64 (the original alphabet, with padding) of bytes, as the format writes it.
std::string minisign_base64(const uint8_t* data, size_t length);
