// The web front panel's wire formats, as pure functions over bytes from the network: an HTTP request head,
// the Host and Origin checks, the WebSocket handshake and frames, and JSON strings. Every length is
// bounded and every malformed input is a result, never an exception or a read past the data.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

constexpr size_t HTTP_HEAD_MAX = 8192;  // request line and headers; more is refused with 431

struct HttpRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, values trimmed
    // The value of the header, or nullptr when absent.
    const std::string* header(const std::string& name) const;
};

enum HttpParse : int { HTTP_INCOMPLETE = 0, HTTP_OK = 1 };

// Parses the head at the start of data (through the blank line). HTTP_INCOMPLETE while it has not ended
// within HTTP_HEAD_MAX bytes, HTTP_OK with *head_bytes, or the status to refuse with (400: malformed,
// 431: too long, 505: not HTTP/1.x).
int http_parse_head(const std::string& data, HttpRequest* request, size_t* head_bytes);

// Whether a Host header names the address a connection arrived at (dotted IPv4) and the served port;
// "localhost" stands for a loopback address too. Port 80 may be left out.
bool http_host_allowed(const std::string& host, const std::string& local_address, int port);
// Whether an Origin header is "http://" and an allowed host.
bool http_origin_allowed(const std::string& origin, const std::string& local_address, int port);
// Whether the comma-separated header value holds the token, case-insensitively ("keep-alive, Upgrade").
bool http_has_token(const std::string& value, const std::string& token);

// The handshake's answer to a Sec-WebSocket-Key; "" when the key is not 16 bytes in base64.
std::string websocket_accept(const std::string& key);
std::string sha1(const std::string& data);  // the 20-byte digest
std::string base64(const std::string& bytes);

enum WsOpcode : int {
    WS_CONTINUATION = 0,
    WS_TEXT = 1,
    WS_BINARY = 2,
    WS_CLOSE = 8,
    WS_PING = 9,
    WS_PONG = 10
};
// Close codes for a client that breaks the protocol.
constexpr int WS_PROTOCOL_ERROR = 1002;
constexpr int WS_BAD_DATA = 1007;  // a text message that is not UTF-8
constexpr int WS_TOO_BIG = 1009;

struct WsFrame {
    int opcode = 0;
    bool fin = false;
    std::string payload;  // unmasked
};

// Decodes one client frame from the front of data: 0 while incomplete, 1 with *used bytes, or a close
// code (a frame unmasked, with reserved bits, an unknown opcode, a control frame fragmented or over 125
// bytes, or a payload over max_payload).
int ws_decode_frame(const uint8_t* data, size_t size, size_t max_payload, WsFrame* frame, size_t* used);
// One unfragmented server frame (unmasked).
std::string ws_encode_frame(int opcode, const std::string& payload);
std::string ws_close_frame(int code);

// Joins fragments into messages of at most max_bytes.
struct WsMessage {
    int opcode = -1;  // of the message being joined; -1 none
    std::string data;
};
// Takes a data frame (not a control frame): 0 while the message goes on, 1 when *message is whole (its
// opcode in message->opcode; the caller clears it with ws_message_reset), or a close code.
int ws_message_take(WsMessage* message, WsFrame&& frame, size_t max_bytes);
void ws_message_reset(WsMessage* message);

bool utf8_valid(const std::string& text);
// A JSON string literal: quoted, escaped, and bytes that are not UTF-8 replaced by U+FFFD.
std::string json_string(const std::string& text);
