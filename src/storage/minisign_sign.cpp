// Key pairs, secret key files and signatures in the minisign format, with libsodium.
#include "storage/minisign_sign.h"

#include <sodium.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

// The salt, like the opslimit and memlimit after it, is written as zeros, because no KDF runs on
// the keys handled here.
constexpr size_t SALT_BYTES = 32;
constexpr size_t CHECKSUM_BYTES = 32;
// What the KDF's stream covers: key id, secret key and checksum.
constexpr size_t KEYNUM_BYTES = MINISIGN_KEY_ID_BYTES + MINISIGN_SECRET_KEY_BYTES + CHECKSUM_BYTES;
// 2+2+2+32+8+8+104 = 158 bytes. The block with the key id, the key and the checksum is the last
// 104 bytes, starting at offset 54. Both the writer and the parser find it by counting back from
// the end.
constexpr size_t SECRET_FILE_BYTES = 2 + 2 + 2 + SALT_BYTES + 8 + 8 + KEYNUM_BYTES;

// BLAKE2b-256 of the algorithm, the key id and the secret key: tells a wrong password.
void checksum(const MinisignSecretKey& secret, uint8_t (&out)[CHECKSUM_BYTES]) {
    crypto_generichash_state state;
    // Unkeyed BLAKE2b with a 32-byte output. The writer and the parser must feed the same bytes in
    // the same order, or every stored checksum fails to match.
    crypto_generichash_init(&state, nullptr, 0, CHECKSUM_BYTES);
    crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>("Ed"), 2);
    crypto_generichash_update(&state, secret.key_id, sizeof secret.key_id);
    crypto_generichash_update(&state, secret.key, sizeof secret.key);
    crypto_generichash_final(&state, out, sizeof out);
}

// Reads 8 bytes as a little-endian integer: the loop starts at p[7], so p[7] becomes the most
// significant byte.
uint64_t load_le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Prints the key id as 16 upper-case hex digits of its little-endian value: id bytes {0x01, 0, 0,
// 0, 0, 0, 0, 0} print as 0000000000000001. The 17th byte holds the terminator.
std::string key_id_hex(const uint8_t (&id)[MINISIGN_KEY_ID_BYTES]) {
    char text[17];
    snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(load_le64(id)));
    return text;
}

// Returns the second line with any trailing \r removed, or an empty string when there is no line
// feed. has_comment only reports whether the text starts with the untrusted comment prefix.
std::string second_line(const char* text, size_t length, bool* has_comment) {
    const char* nl = static_cast<const char*>(memchr(text, '\n', length));
    *has_comment = length >= strlen(MINISIGN_UNTRUSTED_PREFIX) &&
                   memcmp(text, MINISIGN_UNTRUSTED_PREFIX, strlen(MINISIGN_UNTRUSTED_PREFIX)) == 0;
    if (!nl) return "";
    const char* start = nl + 1;
    const char* end =
        static_cast<const char*>(memchr(start, '\n', length - static_cast<size_t>(start - text)));
    if (!end) end = text + length;
    if (end > start && end[-1] == '\r') --end;
    return std::string(start, end);
}

}  // namespace

// Both pointers must be valid. The two keys come from one libsodium key pair, and the random id is
// copied so that both halves carry the same id when a signature's key id is compared.
int minisign_keygen(MinisignSecretKey* secret, MinisignPublicKey* pub) {
    if (sodium_init() < 0) return -1;
    crypto_sign_keypair(pub->key, secret->key);
    randombytes_buf(secret->key_id, sizeof secret->key_id);
    memcpy(pub->key_id, secret->key_id, sizeof pub->key_id);
    return 0;
}

// Derives the public key from the 64-byte secret key and keeps the id, so it equals the pub that
// minisign_keygen made for this secret.
MinisignPublicKey minisign_public_of(const MinisignSecretKey& secret) {
    MinisignPublicKey pub{};
    memcpy(pub.key_id, secret.key_id, sizeof pub.key_id);
    crypto_sign_ed25519_sk_to_pk(pub.key, secret.key);
    return pub;
}

std::string minisign_public_key_text(const MinisignPublicKey& pub) {
    // 42 bytes ("Ed", key id, key), which base64 writes as 56 characters.
    uint8_t raw[2 + MINISIGN_KEY_ID_BYTES + MINISIGN_PUBLIC_KEY_BYTES] = {'E', 'd'};
    memcpy(raw + 2, pub.key_id, sizeof pub.key_id);
    memcpy(raw + 2 + MINISIGN_KEY_ID_BYTES, pub.key, sizeof pub.key);
    return std::string(MINISIGN_UNTRUSTED_PREFIX) + "minisign public key " + key_id_hex(pub.key_id) + "\n" +
           minisign_base64(raw, sizeof raw) + "\n";
}

std::string minisign_secret_key_text(const MinisignSecretKey& secret) {
    uint8_t raw[SECRET_FILE_BYTES] = {'E', 'd', 0, 0, 'B', '2'};  // KDF 0,0: not encrypted
    // keynum points at the last KEYNUM_BYTES of raw. Everything before it, apart from the six
    // header bytes, stays zero from the initializer.
    uint8_t* keynum = raw + SECRET_FILE_BYTES - KEYNUM_BYTES;
    memcpy(keynum, secret.key_id, sizeof secret.key_id);
    memcpy(keynum + MINISIGN_KEY_ID_BYTES, secret.key, sizeof secret.key);
    uint8_t sum[CHECKSUM_BYTES];
    checksum(secret, sum);
    memcpy(keynum + MINISIGN_KEY_ID_BYTES + MINISIGN_SECRET_KEY_BYTES, sum, sizeof sum);
    std::string text = std::string(MINISIGN_UNTRUSTED_PREFIX) + "unencrypted secret key " +
                       key_id_hex(secret.key_id) + "\n" + minisign_base64(raw, sizeof raw) + "\n";
    // The plain key bytes are wiped from the stack buffer, but the returned text still holds them
    // in base64.
    sodium_memzero(raw, sizeof raw);
    return text;
}

int minisign_parse_secret_key(const char* text, size_t length, MinisignSecretKey* out) {
    if (sodium_init() < 0) return -1;
    bool has_comment = false;
    // A missing second line gives an empty string, which then fails the decoded-length check.
    const std::string line = second_line(text, length, &has_comment);
    uint8_t raw[SECRET_FILE_BYTES];
    size_t decoded = 0;
    const char* end = nullptr;
    // The key is rejected unless the text starts with the untrusted prefix, the whole line decodes
    // to exactly 158 bytes, the algorithm is "Ed", the KDF bytes are 0,0 (an encrypted key fails
    // here) and the hash is "B2". Each of these failures returns before out is written.
    if (!has_comment ||
        sodium_base642bin(raw, sizeof raw, line.data(), line.size(), nullptr, &decoded, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        decoded != sizeof raw || end != line.data() + line.size() || memcmp(raw, "Ed", 2) != 0 ||
        raw[2] != 0 || raw[3] != 0 || memcmp(raw + 4, "B2", 2) != 0)
        return -1;
    const uint8_t* keynum = raw + SECRET_FILE_BYTES - KEYNUM_BYTES;
    memcpy(out->key_id, keynum, sizeof out->key_id);
    memcpy(out->key, keynum + MINISIGN_KEY_ID_BYTES, sizeof out->key);
    uint8_t sum[CHECKSUM_BYTES];
    // The checksum is recomputed from the bytes just copied into out, so a corrupted key id or key
    // shows up as a mismatch.
    checksum(*out, sum);
    const uint8_t* stored = keynum + MINISIGN_KEY_ID_BYTES + MINISIGN_SECRET_KEY_BYTES;
    static const uint8_t NONE[CHECKSUM_BYTES] = {};
    // The format's own tool leaves the checksum of an unencrypted key empty.
    const bool sum_ok = memcmp(sum, stored, CHECKSUM_BYTES) == 0 || memcmp(stored, NONE, CHECKSUM_BYTES) == 0;
    sodium_memzero(raw, sizeof raw);
    // On a mismatch out is wiped, so the caller never keeps a key that failed its checksum.
    if (!sum_ok) {
        sodium_memzero(out, sizeof *out);
        return -1;
    }
    return 0;
}

std::string minisign_sign(const MinisignSecretKey& secret, const uint8_t* data, size_t length, bool prehashed,
                          const std::string& trusted_comment, const std::string& untrusted_comment) {
    // The first line's bytes start "ED" for a prehashed signature and "Ed" for a legacy one. This
    // is the only place the choice is recorded for the checker.
    uint8_t line[2 + MINISIGN_KEY_ID_BYTES + MINISIGN_SIGNATURE_BYTES] = {
        'E', prehashed ? uint8_t('D') : uint8_t('d')};
    memcpy(line + 2, secret.key_id, sizeof secret.key_id);
    uint8_t* signature = line + 2 + MINISIGN_KEY_ID_BYTES;
    if (prehashed) {
        uint8_t hash[MINISIGN_PREHASH_BYTES];
        // Unkeyed BLAKE2b with a 64-byte output, so the file signature covers these 64 bytes and
        // not data itself.
        crypto_generichash(hash, sizeof hash, data, length, nullptr, 0);
        crypto_sign_detached(signature, nullptr, hash, sizeof hash, secret.key);
    } else {
        crypto_sign_detached(signature, nullptr, data, length, secret.key);
    }
    // The global signature covers the 64 file-signature bytes followed by the trusted comment's
    // bytes, with no separator: a 10-byte comment gives 74 signed bytes.
    std::vector<uint8_t> global(signature, signature + MINISIGN_SIGNATURE_BYTES);
    global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
    uint8_t global_signature[MINISIGN_SIGNATURE_BYTES];
    crypto_sign_detached(global_signature, nullptr, global.data(), global.size(), secret.key);
    // Produces four lines, each ending in \n: the untrusted comment, base64 of the 74-byte line
    // (100 characters), the trusted comment, and base64 of the global signature (88 characters).
    return std::string(MINISIGN_UNTRUSTED_PREFIX) + untrusted_comment + "\n" +
           minisign_base64(line, sizeof line) + "\n" + MINISIGN_TRUSTED_PREFIX + trusted_comment + "\n" +
           minisign_base64(global_signature, sizeof global_signature) + "\n";
}
