// The web front panel's wire formats against bytes from the network: request heads, the Host and Origin
// rules, the WebSocket handshake, frames and messages, and JSON text.
#include "platform/sim/web_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A client frame: masked with a fixed key, as a browser sends it.
std::string client_frame(uint8_t first, const std::string& payload, bool masked = true) {
    // The first byte carries FIN, the reserved bits and the opcode exactly as passed in, so tests
    // can build bad frames by choosing it.
    std::string f(1, static_cast<char>(first));
    const uint8_t mask_bit = masked ? 0x80 : 0;
    // A payload under 126 bytes puts its length in the second byte. A longer one puts 126 there
    // and then a 16-bit big-endian length, e.g. 300 bytes gives 126, 0x01, 0x2C. No 64-bit form is
    // built, so payloads here stay under 65536.
    if (payload.size() < 126) {
        f += static_cast<char>(mask_bit | payload.size());
    } else {
        f += static_cast<char>(mask_bit | 126);
        f += static_cast<char>(payload.size() >> 8);
        f += static_cast<char>(payload.size() & 0xFF);
    }
    // A fixed key makes every frame repeatable byte for byte, so one can be compared with literal
    // bytes.
    const char key[4] = {0x37, static_cast<char>(0xfa), 0x21, 0x3d};
    if (masked) f.append(key, 4);
    // Each payload byte is XORed with key byte i mod 4. With masked false the bytes are copied as
    // they are and no key is sent, which gives the unmasked frame the decoder must refuse.
    for (size_t i = 0; i < payload.size(); ++i)
        f += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    return f;
}

// Wraps ws_decode_frame for strings. max is the payload limit, and used, when given, receives the
// number of input bytes the decoded frame took.
int decode(const std::string& bytes, WsFrame* frame, size_t max = 1024, size_t* used = nullptr) {
    size_t n = 0;
    const int r =
        ws_decode_frame(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), max, frame, &n);
    if (used) *used = n;
    return r;
}

TEST(WebProtocol, RequestHeadsParsedOrRefusedWithTheirStatus) {
    HttpRequest r;
    size_t used = 0;
    const std::string good =
        "GET /ws?x=1 HTTP/1.1\r\nHost:  127.0.0.1:8080 \r\nUPGRADE: websocket\r\n\r\nrest";
    ASSERT_EQ(http_parse_head(good, &r, &used), HTTP_OK);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/ws?x=1");
    ASSERT_NE(r.header("host"), nullptr);
    EXPECT_EQ(*r.header("host"), "127.0.0.1:8080");
    EXPECT_EQ(*r.header("upgrade"), "websocket");
    // used points just past the blank line that ends the head, so the bytes after it are left for
    // the caller.
    EXPECT_EQ(good.substr(used), "rest");

    // A head without its closing blank line is incomplete rather than bad, but once it passes
    // HTTP_HEAD_MAX it is refused with 431 whether it ends or not. Only HTTP/1.x is spoken: 2.0
    // gives 505, a protocol name other than HTTP gives 400, and a repeated Host is refused.
    const struct {
        std::string head;
        int result;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n", HTTP_INCOMPLETE},
        {"GET / HTTP/1.1\r\nX: " + std::string(HTTP_HEAD_MAX, 'a'), 431},
        {"GET / HTTP/1.1\r\nX: " + std::string(HTTP_HEAD_MAX, 'a') + "\r\n\r\n", 431},
        {"GET /\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\n\r\n", 505},
        {"GET / FTP/1.0\r\n\r\n", 400},
        {"G(T / HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nno colon\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX: a\x01"
         "b\r\n\r\n",
         400},
        {"GET /a\x7f HTTP/1.1\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head.substr(0, 40));
        EXPECT_EQ(http_parse_head(c.head, &r, &used), c.result);
    }
}

TEST(WebProtocol, HostAndOriginMustNameTheServedAddress) {
    // localhost, in any letter case, passes only when the served address is 127.0.0.1. A host with
    // no port counts as port 80. A value that merely starts with the right address and port is
    // refused, so the whole value must match.
    const struct {
        std::string host;
        std::string local;
        int port;
        bool allowed;
    } hosts[] = {
        {"127.0.0.1:8080", "127.0.0.1", 8080, true},
        {"localhost:8080", "127.0.0.1", 8080, true},
        {"LocalHost:8080", "127.0.0.1", 8080, true},
        {"127.0.0.1:8081", "127.0.0.1", 8080, false},
        {"127.0.0.1", "127.0.0.1", 8080, false},
        {"127.0.0.1", "127.0.0.1", 80, true},
        {"evil.example:8080", "127.0.0.1", 8080, false},
        {"127.0.0.1:8080.evil.example", "127.0.0.1", 8080, false},
        {"192.168.1.5:8080", "192.168.1.5", 8080, true},
        {"localhost:8080", "192.168.1.5", 8080, false},
        {"127.0.0.1:8080", "192.168.1.5", 8080, false},
        {"", "127.0.0.1", 8080, false},
    };
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.host + " at " + h.local);
        EXPECT_EQ(http_host_allowed(h.host, h.local, h.port), h.allowed);
        EXPECT_EQ(http_origin_allowed("http://" + h.host, h.local, h.port), h.allowed);
    }
    // An origin needs the http scheme, no path, and exactly the served host and port. The literal
    // "null" origin is refused too.
    for (const char* origin : {"https://127.0.0.1:8080", "null", "127.0.0.1:8080", "http://evil.example",
                               "http://127.0.0.1:8080/path", "ws://127.0.0.1:8080"}) {
        EXPECT_FALSE(http_origin_allowed(origin, "127.0.0.1", 8080)) << origin;
    }
    // Tokens match without regard to case, as whole comma-separated items, so Upgraded does not
    // count as upgrade.
    EXPECT_TRUE(http_has_token("keep-alive, Upgrade", "upgrade"));
    EXPECT_FALSE(http_has_token("keep-alive, Upgraded", "upgrade"));
}

TEST(WebProtocol, HandshakeAnswersTheKeyAndRefusesBadKeys) {
    EXPECT_EQ(base64(sha1("abc")), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");  // a9993e36 4706816a ...
    // A 1000-byte input spans several hash blocks; comparing it with itself checks only that the
    // result is repeatable.
    EXPECT_EQ(base64(sha1(std::string(1000, 'a'))), base64(sha1(std::string(1000, 'a'))));
    EXPECT_EQ(base64(sha1("")), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
    // Only the literal key and answer pair is checked here, end to end through hashing and base64.
    EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // Missing, short or extra padding, data after padding, an inner space and a short key all give
    // an empty answer rather than a guess.
    for (const char* bad : {"", "dGhlIHNhbXBsZSBub25jZQ",
                            "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25jZ===", "dGhlIHNhbXBsZSBub25jZQ=A",
                            "dGhl IHNhbXBsZSBub25jZQ=", "YWJj"}) {
        EXPECT_EQ(websocket_accept(bad), "") << bad;
    }
}

TEST(WebProtocol, FramesDecodeOnlyWhenWholeAndValid) {
    WsFrame f;
    size_t used = 0;
    const std::string hello = client_frame(0x81, "Hello");
    // The expected bytes follow from the fixed key above, so this also checks the masking
    // arithmetic.
    ASSERT_EQ(hello, std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11));  // the handshake RFC's
    // Every proper prefix, from empty up to one byte short, gives 0: a frame is decoded only when
    // all of its bytes have arrived.
    for (size_t n = 0; n < hello.size(); ++n)
        EXPECT_EQ(decode(hello.substr(0, n), &f), 0) << n;
    // Bytes after a whole frame are left alone, and used counts only the frame's own 11 bytes.
    ASSERT_EQ(decode(hello + "more", &f, 1024, &used), 1);
    EXPECT_EQ(f.opcode, WS_TEXT);
    EXPECT_TRUE(f.fin);
    EXPECT_EQ(f.payload, "Hello");
    EXPECT_EQ(used, hello.size());
    // 300 bytes forces the 16-bit length form.
    ASSERT_EQ(decode(client_frame(0x82, std::string(300, 'x')), &f), 1);
    EXPECT_EQ(f.payload.size(), 300u);

    // 0x82 is a final binary frame, and 0xff is the mask bit with the 127 marker for a 64-bit
    // length. The decoder must refuse on the announced length alone, before any mask key or
    // payload arrives.
    std::string huge = "\x82\xff";
    huge += std::string("\x00\x00\x00\x00\x00\x01\x00\x00", 8);  // 64 KiB, nothing of it sent yet
    // A 64-bit length with its top bit set is a protocol error, not merely a frame that is too
    // big.
    std::string impossible = "\x82\xff";
    impossible += std::string("\x80\x00\x00\x00\x00\x00\x00\x00", 8);
    // 0xC1 sets a reserved bit, 0x83 is an opcode with no meaning, and 0x09 is a ping without FIN.
    // A close payload of 126 bytes is over the control-frame limit, and 1025 bytes is one over the
    // 1024 that decode uses by default.
    const struct {
        const char* what;
        std::string bytes;
        int result;
    } bad[] = {
        {"unmasked", client_frame(0x81, "Hello", false), WS_PROTOCOL_ERROR},
        {"reserved bit", client_frame(0xC1, "Hello"), WS_PROTOCOL_ERROR},
        {"unknown opcode", client_frame(0x83, "Hello"), WS_PROTOCOL_ERROR},
        {"fragmented ping", client_frame(0x09, "x"), WS_PROTOCOL_ERROR},
        {"long close", client_frame(0x88, std::string(126, 'x')), WS_PROTOCOL_ERROR},
        {"over the limit", client_frame(0x82, std::string(1025, 'x')), WS_TOO_BIG},
        {"announced over the limit", huge, WS_TOO_BIG},
        {"length's top bit", impossible, WS_PROTOCOL_ERROR},
    };
    for (const auto& b : bad)
        EXPECT_EQ(decode(b.bytes, &f), b.result) << b.what;
}

TEST(WebProtocol, MessagesJoinFragmentsWithinTheirLimit) {
    // Frames are built directly, so message joining is tested apart from byte decoding.
    auto frame = [](int opcode, bool fin, const std::string& payload) {
        WsFrame f;
        f.opcode = opcode;
        f.fin = fin;
        f.payload = payload;
        return f;
    };
    WsMessage m;
    // ws_message_take returns 0 while a message is still open and 1 when a final fragment
    // completes it. The joined message keeps the opcode of its first frame.
    EXPECT_EQ(ws_message_take(&m, frame(WS_TEXT, false, "Hel"), 16), 0);
    ASSERT_EQ(ws_message_take(&m, frame(WS_CONTINUATION, true, "lo"), 16), 1);
    EXPECT_EQ(m.opcode, WS_TEXT);
    EXPECT_EQ(m.data, "Hello");
    ws_message_reset(&m);
    // A continuation with no message open is a protocol error. ws_message_reset between cases
    // clears any partial message.
    EXPECT_EQ(ws_message_take(&m, frame(WS_CONTINUATION, true, "x"), 16), WS_PROTOCOL_ERROR);
    ws_message_reset(&m);
    EXPECT_EQ(ws_message_take(&m, frame(WS_BINARY, false, "a"), 16), 0);
    // A new data frame while a fragmented message is still open is refused.
    EXPECT_EQ(ws_message_take(&m, frame(WS_TEXT, true, "b"), 16), WS_PROTOCOL_ERROR);
    ws_message_reset(&m);
    EXPECT_EQ(ws_message_take(&m, frame(WS_BINARY, false, std::string(10, 'a')), 16), 0);
    // The limit applies to the joined data: 10 plus 7 bytes is 17, over 16, even though each
    // fragment fits alone.
    EXPECT_EQ(ws_message_take(&m, frame(WS_CONTINUATION, true, std::string(7, 'a')), 16), WS_TOO_BIG);
    ws_message_reset(&m);
    // Text must be valid UTF-8, so a cut sequence gives WS_BAD_DATA, while the same bytes as
    // binary are accepted.
    EXPECT_EQ(ws_message_take(&m, frame(WS_TEXT, true, "caf\xc3"), 16), WS_BAD_DATA);
    ws_message_reset(&m);
    EXPECT_EQ(ws_message_take(&m, frame(WS_BINARY, true, "caf\xc3"), 16), 1);
}

TEST(WebProtocol, ServerFramesCarryTheirLength) {
    // The sizes sit on each side of the length-form boundaries. Up to 125 bytes takes a 2-byte
    // head, up to 65535 a 4-byte head with a 16-bit length, and anything larger a 10-byte head
    // with a 64-bit length.
    for (size_t n : {0u, 125u, 126u, 65535u, 65536u}) {
        const std::string f = ws_encode_frame(WS_BINARY, std::string(n, 'x'));
        const size_t head = n < 126 ? 2 : n <= 65535 ? 4 : 10;
        ASSERT_EQ(f.size(), head + n) << n;
        EXPECT_EQ(static_cast<uint8_t>(f[0]), 0x82);
        EXPECT_EQ(static_cast<uint8_t>(f[1]) & 0x80, 0) << "a server does not mask";
    }
    // The close code is sent as two big-endian bytes after 0x88 and a length of 2: 1002 is 3 × 256
    // + 234, so 0x03 0xEA.
    EXPECT_EQ(ws_close_frame(1002), std::string("\x88\x02\x03\xea", 4));
}

TEST(WebProtocol, JsonStringsEscapeAndReplaceWhatIsNotUtf8) {
    EXPECT_EQ(json_string("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\u000a\\u0001\"");
    // Valid multibyte UTF-8 is copied through unchanged.
    EXPECT_EQ(json_string("caf\xc3\xa9 \xe2\x82\xac"), "\"caf\xc3\xa9 \xe2\x82\xac\"");
    // A lone continuation byte, a cut sequence, an overlong '/', a surrogate: each byte becomes U+FFFD.
    EXPECT_EQ(json_string("a\x80"
                          "b"),
              "\"a\\ufffdb\"");
    EXPECT_EQ(json_string("\xc3"), "\"\\ufffd\"");
    EXPECT_EQ(json_string("\xc0\xaf"), "\"\\ufffd\\ufffd\"");
    EXPECT_EQ(json_string("\xed\xa0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");
    EXPECT_TRUE(utf8_valid("caf\xc3\xa9"));
    // A lead byte of 0xF5 or above cannot begin any valid sequence.
    EXPECT_FALSE(utf8_valid("\xf5\x80\x80\x80"));
}

}  // namespace
