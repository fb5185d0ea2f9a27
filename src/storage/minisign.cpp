// Reading minisign keys and signatures and checking them with libsodium.
#include "storage/minisign.h"

#include <errno.h>
#include <sodium.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

// Each decoded line starts with two algorithm bytes, followed by the key id and then the signature
// or the public key.
constexpr size_t SIGNATURE_LINE_BYTES = 2 + MINISIGN_KEY_ID_BYTES + MINISIGN_SIGNATURE_BYTES;
constexpr size_t PUBLIC_KEY_LINE_BYTES = 2 + MINISIGN_KEY_ID_BYTES + MINISIGN_PUBLIC_KEY_BYTES;
constexpr size_t READ_CHUNK = 64 * 1024;

// Splits text into its lines without their "\n" or "\r\n"; a last line without "\n" counts too.
std::vector<std::string> lines_of(const char* text, size_t length) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < length) {
        const char* nl = static_cast<const char*>(memchr(text + start, '\n', length - start));
        size_t end = nl ? static_cast<size_t>(nl - text) : length;
        size_t cut = end;
        if (cut > start && text[cut - 1] == '\r') --cut;
        lines.emplace_back(text + start, cut - start);
        start = end + 1;
    }
    return lines;
}

// When s is shorter than the prefix the comparison fails, so short lines never match.
bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// Decodes a base64 line that must hold exactly `bytes` bytes.
bool decode_exact(const std::string& line, uint8_t* out, size_t bytes) {
    // No characters are ignored, so any whitespace fails to decode. The output is capped at bytes,
    // so a longer line fails; decoded rejects a shorter one, and end rejects trailing text.
    size_t decoded = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out, bytes, line.data(), line.size(), nullptr, &decoded, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    return decoded == bytes && end == line.data() + line.size();
}

bool library_ready() {
    // sodium_init returns 0 on the first call and 1 once already set up; only a negative value
    // means the library cannot be used.
    return sodium_init() >= 0;
}

int check_global(const MinisignPublicKey& key, const MinisignSignature& signature) {
    // The global signature covers the signature bytes followed by the trusted comment, so the
    // comment cannot be changed without failing the check.
    std::vector<uint8_t> message(signature.signature, signature.signature + MINISIGN_SIGNATURE_BYTES);
    message.insert(message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    return crypto_sign_verify_detached(signature.global_signature, message.data(), message.size(), key.key) ==
                   0
               ? MINISIGN_OK
               : MINISIGN_BAD_SIGNATURE;
}

// Repeats a read that EINTR interrupted. The result is 0 at end of file and negative on any other
// failure.
ssize_t read_some(int fd, uint8_t* buf, size_t n) {
    ssize_t got = 0;
    do {
        got = read(fd, buf, n);
    } while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

int minisign_parse_public_key(const char* text, size_t length, MinisignPublicKey* out) {
    const std::vector<std::string> lines = lines_of(text, length);
    if (lines.size() < 2 || !starts_with(lines[0], MINISIGN_UNTRUSTED_PREFIX)) return MINISIGN_MALFORMED;
    uint8_t raw[PUBLIC_KEY_LINE_BYTES];
    if (!decode_exact(lines[1], raw, sizeof raw) || raw[0] != 'E' || raw[1] != 'd') return MINISIGN_MALFORMED;
    memcpy(out->key_id, raw + 2, MINISIGN_KEY_ID_BYTES);
    memcpy(out->key, raw + 2 + MINISIGN_KEY_ID_BYTES, MINISIGN_PUBLIC_KEY_BYTES);
    return MINISIGN_OK;
}

int minisign_parse_signature(const char* text, size_t length, MinisignSignature* out) {
    const std::vector<std::string> lines = lines_of(text, length);
    if (lines.size() < 4 || !starts_with(lines[0], MINISIGN_UNTRUSTED_PREFIX) ||
        !starts_with(lines[2], MINISIGN_TRUSTED_PREFIX))
        return MINISIGN_MALFORMED;
    uint8_t raw[SIGNATURE_LINE_BYTES];
    // "Ed" marks a signature over the data itself and "ED" one over a hash of the data.
    if (!decode_exact(lines[1], raw, sizeof raw) || raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D'))
        return MINISIGN_MALFORMED;
    // On failure here out already holds a partly decoded global signature; the other fields of out
    // are set only after both lines decode.
    if (!decode_exact(lines[3], out->global_signature, MINISIGN_SIGNATURE_BYTES)) return MINISIGN_MALFORMED;
    out->prehashed = raw[1] == 'D';
    memcpy(out->key_id, raw + 2, MINISIGN_KEY_ID_BYTES);
    memcpy(out->signature, raw + 2 + MINISIGN_KEY_ID_BYTES, MINISIGN_SIGNATURE_BYTES);
    out->trusted_comment = lines[2].substr(strlen(MINISIGN_TRUSTED_PREFIX));
    return MINISIGN_OK;
}

int minisign_verify_fd(const MinisignPublicKey& key, const MinisignSignature& signature, int fd,
                       size_t max_bytes) {
    if (!library_ready()) return MINISIGN_READ_FAILED;
    // A signature made by another key is refused on its key id alone, before any of the file is
    // read.
    if (memcmp(key.key_id, signature.key_id, MINISIGN_KEY_ID_BYTES) != 0) return MINISIGN_OTHER_KEY;
    std::vector<uint8_t> chunk(READ_CHUNK);
    // The prehashed branch streams the file through the hash in 64 KiB chunks and never holds it
    // whole, so max_bytes bounds only the other branch.
    if (signature.prehashed) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, MINISIGN_PREHASH_BYTES);
        for (;;) {
            const ssize_t got = read_some(fd, chunk.data(), chunk.size());
            if (got < 0) return MINISIGN_READ_FAILED;
            if (got == 0) break;
            crypto_generichash_update(&state, chunk.data(), static_cast<unsigned long long>(got));
        }
        uint8_t hash[MINISIGN_PREHASH_BYTES];
        crypto_generichash_final(&state, hash, sizeof hash);
        // The data signature is checked against the hash first; only when it holds is the global
        // signature over the trusted comment checked.
        if (crypto_sign_verify_detached(signature.signature, hash, sizeof hash, key.key) != 0)
            return MINISIGN_BAD_SIGNATURE;
        return check_global(key, signature);
    }
    std::vector<uint8_t> data;
    for (;;) {
        const ssize_t got = read_some(fd, chunk.data(), chunk.size());
        if (got < 0) return MINISIGN_READ_FAILED;
        if (got == 0) break;
        // The whole file is kept in memory here, so going one byte past max_bytes ends the read
        // with MINISIGN_READ_FAILED.
        if (data.size() + static_cast<size_t>(got) > max_bytes) return MINISIGN_READ_FAILED;
        data.insert(data.end(), chunk.data(), chunk.data() + got);
    }
    return minisign_verify(key, signature, data.data(), data.size());
}

int minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature, const uint8_t* data,
                    size_t length) {
    // A library that cannot start is reported as MINISIGN_READ_FAILED, the same as a failed read.
    if (!library_ready()) return MINISIGN_READ_FAILED;
    if (memcmp(key.key_id, signature.key_id, MINISIGN_KEY_ID_BYTES) != 0) return MINISIGN_OTHER_KEY;
    int ok = 0;
    if (signature.prehashed) {
        uint8_t hash[MINISIGN_PREHASH_BYTES];
        // The hash is unkeyed and MINISIGN_PREHASH_BYTES long, the same as the hash built in steps
        // by minisign_verify_fd.
        crypto_generichash(hash, sizeof hash, data, length, nullptr, 0);
        ok = crypto_sign_verify_detached(signature.signature, hash, sizeof hash, key.key);
    } else {
        ok = crypto_sign_verify_detached(signature.signature, data, length, key.key);
    }
    if (ok != 0) return MINISIGN_BAD_SIGNATURE;
    return check_global(key, signature);
}

std::string minisign_base64(const uint8_t* data, size_t length) {
    // The encoded length counts the terminating NUL, so 3 bytes give room for 5. After encoding,
    // the string is cut back to its 4 characters.
    std::string out(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, length, sodium_base64_VARIANT_ORIGINAL);
    out.resize(strlen(out.c_str()));
    return out;
}
