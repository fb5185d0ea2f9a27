// HTTP heads, WebSocket frames and JSON strings for the web front panel.
#include "platform/sim/web_protocol.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace {

// Lowers bytes with tolower; the cast to unsigned char keeps bytes above 0x7F from being passed as
// negative values.
std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips spaces and tabs at both ends: "  a b\t" gives "a b", and a value that is all blanks gives
// "".
std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// RFC 7230 token characters, for header names and methods.
bool token_char(char c) {
    return isalnum(static_cast<unsigned char>(c)) || strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Refuses control bytes and DEL; bytes from 0x80 up are allowed.
bool visible(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

bool loopback(const std::string& address) {
    in_addr a{};
    return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// n must be 1 to 31, since a shift by 32 is undefined; the callers use 1, 5 and 30.
uint32_t rotl(uint32_t v, int n) {
    return v << n | v >> (32 - n);
}

const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes a base64 text decodes to, or -1 when it is not canonical base64.
int base64_length(const std::string& s) {
    if (s.empty() || s.size() % 4 != 0) return -1;
    size_t pad = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '=') {
            if (i < s.size() - 2) return -1;
            ++pad;
        } else if (pad > 0 || !strchr(BASE64, s[i]) || s[i] == '\0') {
            return -1;
        }
    }
    return static_cast<int>(s.size() / 4 * 3 - pad);
}

// Length of the UTF-8 sequence at s[i], or 0 when it is not one (overlong, surrogate, beyond U+10FFFF).
size_t utf8_sequence(const std::string& s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n = 0;
    uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is refused.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

// Returns the first match. Names are stored lowercased, so callers must pass a lowercase name.
const std::string* HttpRequest::header(const std::string& name) const {
    for (const auto& h : headers)
        if (h.first == name) return &h.second;
    return nullptr;
}

// Returns HTTP_INCOMPLETE until the blank line arrives, 431 when the head is longer than
// HTTP_HEAD_MAX, 400 for a malformed head and 505 for another HTTP version. head_bytes counts up
// to the blank line, so bytes after it stay with the caller.
int http_parse_head(const std::string& data, HttpRequest* request, size_t* head_bytes) {
    const size_t end = data.find("\r\n\r\n");
    if (end == std::string::npos) return data.size() >= HTTP_HEAD_MAX ? 431 : HTTP_INCOMPLETE;
    if (end + 4 > HTTP_HEAD_MAX) return 431;
    HttpRequest r;
    size_t line_end = data.find("\r\n");
    const std::string line = data.substr(0, line_end);
    const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return 400;
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = line.substr(sp2 + 1);
    for (char c : r.method)
        if (!token_char(c)) return 400;
    if (r.method.empty() || r.target.empty() || r.target.find(' ') != std::string::npos || !visible(r.target))
        return 400;
    if (version.rfind("HTTP/", 0) != 0) return 400;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return 505;
    // Runs from the line after the request line through the CRLF that ends the last header; a head
    // with no headers has line_end equal to end and never enters the loop.
    for (size_t at = line_end + 2; at < end + 2;) {
        const size_t next = data.find("\r\n", at);
        const std::string h = data.substr(at, next - at);
        at = next + 2;
        const size_t colon = h.find(':');
        if (colon == std::string::npos || colon == 0) return 400;
        // Lowercased so that "Host" and "HOST" are both found by header("host").
        const std::string name = lower(h.substr(0, colon));
        for (char c : name)
            if (!token_char(c)) return 400;
        const std::string value = trim(h.substr(colon + 1));
        if (!visible(value)) return 400;
        // One Host only: two could let a check and a use read different ones.
        if (name == "host" && r.header("host")) return 400;
        r.headers.emplace_back(name, value);
    }
    *request = std::move(r);
    *head_bytes = end + 4;
    return HTTP_OK;
}

bool http_host_allowed(const std::string& host, const std::string& local_address, int port) {
    const std::string h = lower(host);
    const std::string p = ":" + std::to_string(port);
    for (const std::string& name : {local_address, std::string("localhost")}) {
        if (name == "localhost" && !loopback(local_address)) continue;
        if (h == name + p || (port == 80 && h == name)) return true;
    }
    return false;
}

bool http_origin_allowed(const std::string& origin, const std::string& local_address, int port) {
    const std::string scheme = "http://";
    return lower(origin).rfind(scheme, 0) == 0 &&
           http_host_allowed(origin.substr(scheme.size()), local_address, port);
}

// Reads a comma-separated header value, trimming each item and comparing without case:
// "keep-alive, Upgrade" has "upgrade". The <= lets an empty last item be checked; the loop ends
// when at passes the end.
bool http_has_token(const std::string& value, const std::string& token) {
    size_t at = 0;
    while (at <= value.size()) {
        size_t comma = value.find(',', at);
        if (comma == std::string::npos) comma = value.size();
        if (lower(trim(value.substr(at, comma - at))) == lower(token)) return true;
        at = comma + 1;
    }
    return false;
}

// SHA-1 over the whole input; returns the 20-byte digest as raw bytes. The message is padded with
// 0x80, then zeros up to 56 mod 64, then the bit length as 8 big-endian bytes.
std::string sha1(const std::string& data) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string m = data;
    const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
    m += static_cast<char>(0x80);
    while (m.size() % 64 != 56)
        m += '\0';
    for (int i = 7; i >= 0; --i)
        m += static_cast<char>(bits >> (i * 8));
    for (size_t chunk = 0; chunk < m.size(); chunk += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(m.data() + chunk + 4 * i);
            w[i] = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                   static_cast<uint32_t>(p[2]) << 8 | p[3];
        }
        for (int i = 16; i < 80; ++i)
            w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::string digest;
    for (uint32_t v : h)
        for (int i = 3; i >= 0; --i)
            digest += static_cast<char>(v >> (i * 8));
    return digest;
}

// Standard base64 with '=' padding: a 20-byte SHA-1 digest becomes 28 characters ending in one
// '='.
std::string base64(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += BASE64[v >> 18 & 63];
        out += BASE64[v >> 12 & 63];
        out += i + 1 < bytes.size() ? BASE64[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? BASE64[v & 63] : '=';
    }
    return out;
}

// Returns "" unless the key decodes to exactly 16 bytes, so the caller can refuse the upgrade;
// otherwise the accept value is base64 of the SHA-1 of the key followed by the fixed GUID that RFC
// 6455 defines.
std::string websocket_accept(const std::string& key) {
    if (base64_length(key) != 16) return "";
    return base64(sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

// Returns 0 while more bytes are needed, 1 with *frame and *used set, and a negative code for a
// bad frame. All three reserved bits must be zero.
int ws_decode_frame(const uint8_t* data, size_t size, size_t max_payload, WsFrame* frame, size_t* used) {
    if (size < 2) return 0;
    const bool fin = data[0] & 0x80;
    const int opcode = data[0] & 0x0F;
    if ((data[0] & 0x70) != 0) return WS_PROTOCOL_ERROR;
    if (opcode != WS_CONTINUATION && opcode != WS_TEXT && opcode != WS_BINARY && opcode != WS_CLOSE &&
        opcode != WS_PING && opcode != WS_PONG)
        return WS_PROTOCOL_ERROR;
    // A client masks every frame; an unmasked one is not from a browser.
    if (!(data[1] & 0x80)) return WS_PROTOCOL_ERROR;
    uint64_t length = data[1] & 0x7F;
    size_t at = 2;
    // 126 announces a 2-byte length and 127 an 8-byte one, read big-endian; the top bit of an
    // 8-byte length must be clear.
    if (length == 126 || length == 127) {
        const size_t bytes = length == 126 ? 2 : 8;
        if (size < at + bytes) return 0;
        length = 0;
        for (size_t i = 0; i < bytes; ++i)
            length = length << 8 | data[at + i];
        at += bytes;
        if (length >> 63) return WS_PROTOCOL_ERROR;
    }
    // Close, ping and pong frames must not be fragmented and carry at most 125 bytes.
    if (opcode >= WS_CLOSE && (!fin || length > 125)) return WS_PROTOCOL_ERROR;
    // Checked before waiting for the payload, so an oversized frame is refused as soon as its
    // header has arrived.
    if (length > max_payload) return WS_TOO_BIG;
    // Compares size - at - 4 with the length instead of adding the length to at, so a huge length
    // cannot overflow the sum.
    if (size < at + 4 || size - at - 4 < length) return 0;
    const uint8_t* mask = data + at;
    at += 4;
    frame->opcode = opcode;
    frame->fin = fin;
    frame->payload.resize(static_cast<size_t>(length));
    for (size_t i = 0; i < length; ++i)
        frame->payload[i] = static_cast<char>(data[at + i] ^ mask[i % 4]);
    *used = at + static_cast<size_t>(length);
    return 1;
}

// Frames from the server are sent whole, with FIN set, and unmasked. A 19201-byte audio message
// uses the 126 form with 2 length bytes; a payload over 65535 bytes uses 127 with 8.
std::string ws_encode_frame(int opcode, const std::string& payload) {
    std::string out;
    out += static_cast<char>(0x80 | opcode);
    const uint64_t n = payload.size();
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n <= 0xFFFF) {
        out += static_cast<char>(126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n);
    } else {
        out += static_cast<char>(127);
        for (int i = 7; i >= 0; --i)
            out += static_cast<char>(n >> (i * 8));
    }
    return out + payload;
}

// The payload is the 2-byte close code, big-endian: 1000 gives 03 E8.
std::string ws_close_frame(int code) {
    return ws_encode_frame(WS_CLOSE, std::string{static_cast<char>(code >> 8), static_cast<char>(code)});
}

// opcode -1 means no message is in progress. Returns 0 while more frames are due and 1 when the
// message is complete; the caller must reset it after 1. The size check covers only continuations,
// because ws_decode_frame already bounds each frame. Text is checked as UTF-8 only once complete,
// since one character can span two frames.
int ws_message_take(WsMessage* message, WsFrame&& frame, size_t max_bytes) {
    if (frame.opcode == WS_CONTINUATION) {
        if (message->opcode < 0) return WS_PROTOCOL_ERROR;
        if (message->data.size() + frame.payload.size() > max_bytes) return WS_TOO_BIG;
        message->data += frame.payload;
    } else {
        // A new message may not start inside another.
        if (message->opcode >= 0) return WS_PROTOCOL_ERROR;
        message->opcode = frame.opcode;
        message->data = std::move(frame.payload);
    }
    if (!frame.fin) return 0;
    if (message->opcode == WS_TEXT && !utf8_valid(message->data)) return WS_BAD_DATA;
    return 1;
}

void ws_message_reset(WsMessage* message) {
    message->opcode = -1;
    message->data.clear();
}

// An empty string counts as valid.
bool utf8_valid(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_sequence(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_sequence(text, i);
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
    return out + "\"";
}
