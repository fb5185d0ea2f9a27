// orvo-sim --web as a network peer would meet it: the page served only to its own address, WebSockets only
// from its own page, malformed control messages answered with errors, frames that break the protocol
// closing the connection; and what an open page receives: the LCD's frames and the codec's sound in real
// time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

const std::string SIM = ORVO_SIM_PATH;

// A monotonic clock keeps the timeouts below unaffected by changes to wall-clock time.
double now_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Socket {
    int fd = -1;
    explicit Socket(int port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Socket() {
        if (fd >= 0) close(fd);
    }
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE in the
    // test process; a short send fails the assertion.
    void send_all(const std::string& bytes) const {
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Reads whatever arrives within timeout_s; stops early once `enough` says so or the peer closes.
    std::string receive(double timeout_s, const std::function<bool(const std::string&)>& enough) const {
        std::string got;
        char buffer[65536];
        // Polls in 50 ms steps, so the deadline and `enough` are checked again even when nothing
        // arrives. A read of 0 (peer closed) or an error ends the loop with what has been
        // gathered.
        for (const double end = now_s() + timeout_s; now_s() < end && !enough(got);) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
};

// The simulator's log as it stands once it holds text (its lines pass a pipe on their way out).
std::string log_with(const std::string& path, const std::string& text) {
    // Up to 100 reads 20 ms apart, about 2 s. If text never shows up, the last read is returned
    // and the caller's checks fail on it.
    std::string log;
    for (int i = 0; i < 100; ++i) {
        log = read_file(path);
        if (log.find(text) != std::string::npos) break;
        usleep(20000);
    }
    return log;
}

// One connection per request. `enough` never stops it, so it reads until the server closes or 5 s
// pass.
std::string request(int port, const std::string& head) {
    Socket s(port);
    s.send_all(head);
    return s.receive(5, [](const std::string&) { return false; });
}

// The first byte is FIN plus opcode (0x81 text, 0x82 binary). The second sets the mask bit and a
// 7-bit length, so payloads must stay under 126 bytes. Payload byte i is XORed with key byte i mod
// 4.
std::string masked(uint8_t first, const std::string& payload) {
    std::string f(1, static_cast<char>(first));
    f += static_cast<char>(0x80 | payload.size());  // the tests' frames are short
    const char key[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(key, 4);
    for (size_t i = 0; i < payload.size(); ++i)
        f += static_cast<char>(payload[i] ^ key[i % 4]);
    return f;
}

// The server's frames in a byte stream: (opcode, payload), while whole.
std::vector<std::pair<int, std::string>> frames_of(const std::string& bytes) {
    // A second-byte length of 126 means a 16-bit big-endian length follows, and 127 a 64-bit one.
    // Server frames carry no mask, so the payload follows the length directly. A frame not yet
    // wholly received ends the parse, and its bytes stay in the caller's stream.
    std::vector<std::pair<int, std::string>> out;
    for (size_t at = 0; at + 2 <= bytes.size();) {
        uint64_t n = static_cast<uint8_t>(bytes[at + 1]) & 0x7F;
        size_t head = 2;
        if (n >= 126) {
            const size_t b = n == 126 ? 2 : 8;
            if (at + 2 + b > bytes.size()) break;
            n = 0;
            for (size_t i = 0; i < b; ++i)
                n = n << 8 | static_cast<uint8_t>(bytes[at + 2 + i]);
            head += b;
        }
        if (at + head + n > bytes.size()) break;
        out.emplace_back(bytes[at] & 0x0F, bytes.substr(at + head, n));
        at += head + n;
    }
    return out;
}

class WebPanelSim : public ::testing::Test {
  protected:
    // Listening on port 0 lets the system pick a free port, which the simulator prints on stderr.
    // It is sought there for up to 600 × 50 ms = 30 s. port stays 0 if it never appears, and each
    // test asserts it.
    void SetUp() override {
        dir = make_temp_dir();
        sim = start_program({SIM, "--root", dir + "/root", "--web", "127.0.0.1:0", "--seconds", "60"}, dir);
        const std::string marker = "front panel is at http://127.0.0.1:";
        for (int i = 0; i < 600 && port == 0; ++i) {
            const std::string err = read_file(sim.err_path);
            const size_t at = err.find(marker);
            if (at != std::string::npos) port = atoi(err.c_str() + at + marker.size());
            usleep(50000);
        }
    }
    void TearDown() override {
        // SIGTERM must end the simulator with status 0. The directory is kept when the test has
        // failed, so its logs can still be read.
        kill(sim.pid, SIGTERM);
        const ChildResult r = wait_program(sim, 60);
        EXPECT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        if (!HasFailure()) remove_tree(dir);
    }
    std::string head(const std::string& target, const std::string& host, const std::string& extra = "") {
        return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
    }
    // A WebSocket handshake for /ws with the served Host; an empty origin leaves out the Origin
    // header altogether.
    std::string upgrade(const std::string& origin) {
        return head("/ws", "127.0.0.1:" + std::to_string(port),
                    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                        (origin.empty() ? "" : "Origin: " + origin + "\r\n"));
    }
    std::string dir;
    RunningProgram sim;
    int port = 0;
};

TEST_F(WebPanelSim, OnlyItsOwnAddressAndItsOwnPageAreServed) {
    ASSERT_GT(port, 0) << read_file(sim.err_path);
    const std::string self = "127.0.0.1:" + std::to_string(port);
    const std::string page = request(port, head("/", self));
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page.substr(0, 200);
    EXPECT_NE(page.find("<title>Orvo"), std::string::npos);
    EXPECT_NE(page.find("frame-ancestors 'none'"), std::string::npos) << "no other page may frame it";
    // localhost with the same port is accepted as its own address as well.
    EXPECT_EQ(request(port, head("/", "localhost:" + std::to_string(port))).rfind("HTTP/1.1 200", 0), 0u);

    const struct {
        const char* what;
        std::string head;
        const char* status;
    } refused[] = {
        {"a foreign Host (a name rebound to this machine)", head("/", "evil.example:" + std::to_string(port)),
         "HTTP/1.1 403"},
        {"no Host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 403"},
        {"a foreign Origin", head("/", self, "Origin: http://evil.example\r\n"), "HTTP/1.1 403"},
        {"a WebSocket from a foreign page", upgrade("http://evil.example"), "HTTP/1.1 403"},
        {"a WebSocket from no page", upgrade(""), "HTTP/1.1 403"},
        {"a path outside the page", head("/../../etc/passwd", self), "HTTP/1.1 404"},
        {"another method", "POST / HTTP/1.1\r\nHost: " + self + "\r\n\r\n", "HTTP/1.1 405"},
        {"a malformed head", "GET\r\n\r\n", "HTTP/1.1 400"},
        {"a head too long", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a'), "HTTP/1.1 431"},
    };
    // SCOPED_TRACE tags each failure with its case. Each answer must start with its status and
    // must carry no page.
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        const std::string answer = request(port, r.head);
        EXPECT_EQ(answer.rfind(r.status, 0), 0u) << answer.substr(0, 120);
        EXPECT_EQ(answer.find("<title>"), std::string::npos);
    }
    // Log lines reach the file through a pipe after the answers, so the check waits for the Origin
    // refusal to appear first.
    const std::string log = log_with(sim.out_path, "evil.example' is not");
    EXPECT_NE(log.find("web: refused a request from 127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find("Origin 'http://evil.example' is not the served address"), std::string::npos);
}

TEST_F(WebPanelSim, ControlMessagesAreCheckedAndThePageGetsFramesAndSound) {
    ASSERT_GT(port, 0) << read_file(sim.err_path);
    Socket s(port);
    s.send_all(upgrade("http://127.0.0.1:" + std::to_string(port)));
    // Reads only up to the blank line ending the handshake response; any bytes after it are
    // WebSocket data and go to stream.
    const std::string hello =
        s.receive(5, [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; });
    ASSERT_EQ(hello.rfind("HTTP/1.1 101", 0), 0u) << hello;
    EXPECT_NE(hello.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);

    // Good commands are answered ok, bad ones with their error; a bad binary message too.
    for (const char* c : {"pot 99 1", "raw 01 04 0F FF", "stick-plug usb0 ../../etc", "turn 1", "audio on"})
        s.send_all(masked(0x81, c));
    // With the five text commands above, this binary message makes six replies, expected in send
    // order. The pot, raw and stick-plug commands and this message draw errors; turn and audio on
    // get ok.
    s.send_all(masked(0x82, std::string("\x07\x01\x02", 3)));
    const double start = now_s();
    size_t audio_bytes = 0;
    double first_audio = 0, last_audio = 0;
    std::string stream = hello.substr(hello.find("\r\n\r\n") + 4);
    std::vector<std::string> replies;
    bool frame = false;
    while (now_s() - start < 8.0) {
        stream += s.receive(0.2, [](const std::string&) { return false; });
        size_t used = 0;
        for (const auto& [opcode, payload] : frames_of(stream)) {
            // Recomputes each frame's size from its payload length with the same 2-, 4- or 10-byte
            // header rule as frames_of, so the whole frames can be cut from stream while a partial
            // one is kept.
            used += payload.size() + (payload.size() < 126 ? 2 : payload.size() <= 65535 ? 4 : 10);
            if (opcode == 1 && payload.find("\"t\":\"reply\"") != std::string::npos)
                replies.push_back(payload);
            // An LCD message is 5 leading bytes plus 128 × 128 pixels of 2 bytes, 32773 bytes in
            // all; frame reflects the latest one.
            if (opcode == 2 && payload[0] == 1) frame = payload.size() == 5 + 128 * 128 * 2;
            if (opcode == 2 && payload[0] == 2) {
                // The first audio message only starts the clock. Its bytes arrived before the
                // timed interval, so they are left out of the count.
                if (first_audio == 0)
                    first_audio = now_s();
                else
                    audio_bytes += payload.size() - 1;  // frames after the first message's arrival
                last_audio = now_s();
            }
        }
        stream.erase(0, used);
    }
    ASSERT_EQ(replies.size(), 6u);
    EXPECT_NE(replies[0].find("\"ok\":false,\"error\":\"pot id '99' is not 0..19\""), std::string::npos)
        << replies[0];
    EXPECT_NE(replies[1].find("scripts only"), std::string::npos) << replies[1];
    EXPECT_NE(replies[2].find("not a folder the page lists"), std::string::npos) << replies[2];
    EXPECT_NE(replies[3].find("\"ok\":true"), std::string::npos) << replies[3];
    EXPECT_NE(replies[4].find("\"ok\":true"), std::string::npos) << replies[4];
    EXPECT_NE(replies[5].find("not line-in audio"), std::string::npos) << replies[5];
    EXPECT_TRUE(frame) << "no whole LCD frame";
    // The codec plays 48 000 stereo frames a second; the page gets them as they are played, never more.
    // A sanitizer build on a busy host falls behind real time (32 000 frames/s seen under ThreadSanitizer),
    // and the page then gets the fewer frames played: the lower bound only says the sound keeps coming.
    ASSERT_GT(last_audio, first_audio);
    // Each stereo frame is 4 bytes. For example, 384000 bytes over 2 s gives 48000 frames/s.
    const double rate = static_cast<double>(audio_bytes) / 4.0 / (last_audio - first_audio);
    printf("audio stream: %.0f frames/s over %.1f s\n", rate, last_audio - first_audio);
    EXPECT_GT(rate, 16000.0);
    // 56000 leaves room above 48000 for jitter in arrival times, but fails a stream sent much
    // faster than it is played.
    EXPECT_LT(rate, 56000.0);

    // A frame that breaks the protocol (a client's must be masked) closes the connection with 1002.
    s.send_all(std::string("\x81\x02hi", 4));
    const std::string closing = s.receive(5, [](const std::string& got) {
        return got.find(std::string("\x88\x02\x03\xea", 4)) != std::string::npos;
    });
    EXPECT_NE(closing.find(std::string("\x88\x02\x03\xea", 4)), std::string::npos);
    const std::string log = log_with(sim.out_path, "web: closing the connection");
    // The refused pot command is logged with the same error text the page received.
    EXPECT_NE(log.find("web: refused 'pot 99 1': pot id '99' is not 0..19"), std::string::npos);
    EXPECT_NE(log.find("web: closing the connection of 127.0.0.1:"), std::string::npos);
}

}  // namespace
