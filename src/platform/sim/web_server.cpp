// The web front panel's HTTP and WebSocket server: one poll loop over a listening socket and at most
// WEB_CONNECTIONS_MAX clients, all non-blocking.
#include "platform/sim/web_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "log/log.h"

namespace {

// Reads the monotonic clock as seconds, so the head and close deadlines are not moved by changes
// to the wall clock.
double now_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Any status not listed falls to the default text, so the 505 that http_parse_head can return gets
// "HTTP Version Not Supported".
const char* status_text(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 426:
            return "Upgrade Required";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "HTTP Version Not Supported";
    }
}

// Answers with an error status and closes; a WARN says who was refused and why.
void refuse(WebConnection* c, int status, const std::string& why) {
    debug_log(LOG_WARN, "web: refused a request from %s: %d %s", c->peer.c_str(), status, why.c_str());
    const std::string body = why + "\n";
    // Content-Length counts the newline added to why: "only GET" gives a 9-byte body. The Allow
    // header goes out only with 405.
    c->out +=
        "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) +
        "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n" + (status == 405 ? "Allow: GET\r\n" : "") + "\r\n" + body;
    // From here read_client drops the client's further bytes, and web_server_poll closes the
    // socket once out is written or close_by passes.
    c->closing = true;
}

void serve_file(const WebServer* s, WebConnection* c, const HttpRequest& r, const std::string& host) {
    // The query is cut off before matching, so "/panel.js?v=2" serves "/panel.js"; the rest must
    // equal a table path exactly.
    const std::string path = r.target.substr(0, r.target.find('?'));
    // A linear search in which the first matching entry wins; with no match the loop ends and the
    // request gets 404.
    for (size_t i = 0; i < s->file_count; ++i) {
        const WebFile& f = s->files[i];
        if (path != f.path) continue;
        // The page may talk only to this server, and no other page may frame it.
        c->out += "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(f.type) +
                  "\r\nContent-Length: " + std::to_string(f.size) +
                  "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY"
                  "\r\nReferrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'self'; "
                  "connect-src 'self' ws://" +
                  host + "; img-src 'self' data:; frame-ancestors 'none'\r\nConnection: close\r\n\r\n";
        // Appends by size, so file data may hold NUL bytes.
        c->out.append(f.data, f.size);
        c->closing = true;
        return;
    }
    refuse(c, 404, "no such page '" + path + "'");
}

// Checks in order: Upgrade and Connection must hold their tokens (426), the version must be
// exactly "13", and the key must give an accept value (both 400).
void upgrade(WebConnection* c, const HttpRequest& r, const WebHandlers& handlers) {
    const std::string* upgrade_to = r.header("upgrade");
    const std::string* connection = r.header("connection");
    const std::string* version = r.header("sec-websocket-version");
    const std::string* key = r.header("sec-websocket-key");
    if (!upgrade_to || !http_has_token(*upgrade_to, "websocket") || !connection ||
        !http_has_token(*connection, "upgrade"))
        return refuse(c, 426, "'/ws' is a WebSocket");
    if (!version || *version != "13") return refuse(c, 400, "WebSocket version 13 only");
    // A missing key and a malformed one both leave accept empty, so both get the same 400.
    const std::string accept = key ? websocket_accept(*key) : "";
    if (accept.empty()) return refuse(c, 400, "a bad Sec-WebSocket-Key");
    c->out +=
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept + "\r\n\r\n";
    // After the 101 is queued, further input is decoded as frames; opened runs before any message
    // of this client can reach the message handler.
    c->websocket = true;
    if (handlers.opened) handlers.opened(c->id);
}

// Reads the request head once it is whole and answers it.
void take_head(WebServer* s, WebConnection* c, const WebHandlers& handlers) {
    HttpRequest r;
    size_t used = 0;
    // Parses the whole buffered input again on each read; while incomplete, in is kept and the 408
    // deadline in web_server_poll bounds the wait.
    const int parsed = http_parse_head(c->in, &r, &used);
    if (parsed == HTTP_INCOMPLETE) return;
    // The parser's refusal (400, 431 or 505) is used directly as the status.
    if (parsed != HTTP_OK) return refuse(c, parsed, "a malformed request head");
    // Only the head is erased, so bytes a client sent right after it, such as a first WebSocket
    // frame, stay in in for take_frames.
    c->in.erase(0, used);
    const std::string* host = r.header("host");
    const std::string* origin = r.header("origin");
    // A page elsewhere in the same browser, or a name that rebinds to this machine, gets nothing.
    if (!host || !http_host_allowed(*host, c->local_address, s->port))
        return refuse(c, 403, "Host '" + (host ? *host : std::string()) + "' is not the served address");
    // Origin is checked only when present, but "/ws" below demands one.
    if (origin && !http_origin_allowed(*origin, c->local_address, s->port))
        return refuse(c, 403, "Origin '" + *origin + "' is not the served address");
    // The method is checked after Host and Origin, so a foreign Host gets 403 whatever its method.
    if (r.method != "GET") return refuse(c, 405, "only GET");
    if (r.target == "/ws") {
        if (!origin) return refuse(c, 403, "a WebSocket without an Origin");
        return upgrade(c, r, handlers);
    }
    // host is non-null here, checked above; it goes into the page's connect-src, so the page may
    // connect only to the host and port the browser used.
    serve_file(s, c, r, *host);
}

// Clearing in keeps bytes after a bad frame from being decoded; closing ends the take_frames loop.
void close_with(WebConnection* c, int code, const char* why) {
    debug_log(LOG_WARN, "web: closing the connection of %s: %s", c->peer.c_str(), why);
    c->out += ws_close_frame(code);
    c->closing = true;
    c->in.clear();
}

void take_frames(WebConnection* c, const WebHandlers& handlers) {
    while (!c->closing) {
        WsFrame frame;
        size_t used = 0;
        // Each pass decodes one frame from the front of in; 0 means more bytes are needed, 1 a
        // whole frame, and anything else is a close code.
        const int r = ws_decode_frame(reinterpret_cast<const uint8_t*>(c->in.data()), c->in.size(),
                                      WEB_MESSAGE_MAX, &frame, &used);
        if (r == 0) return;
        if (r != 1) return close_with(c, r, r == WS_TOO_BIG ? "a frame over the size limit" : "a bad frame");
        c->in.erase(0, used);
        // Control frames skip ws_message_take, so a ping is answered even in the middle of a
        // fragmented message.
        if (frame.opcode == WS_PING) {
            c->out += ws_encode_frame(WS_PONG, frame.payload);
        } else if (frame.opcode == WS_CLOSE) {
            // A client's close is answered with 1000; setting closing stops the loop, leaving any
            // later input undecoded.
            c->out += ws_close_frame(1000);
            c->closing = true;
        } else if (frame.opcode != WS_PONG) {
            const int m = ws_message_take(&c->message, std::move(frame), WEB_MESSAGE_MAX);
            // 0 means the message continues, 1 that it is whole, and a larger value is a close
            // code.
            if (m > 1) {
                return close_with(c, m,
                                  m == WS_TOO_BIG    ? "a message over the size limit"
                                  : m == WS_BAD_DATA ? "a text message that is not UTF-8"
                                                     : "a bad fragment");
            }
            if (m == 1) {
                if (handlers.message) handlers.message(c->id, c->message.opcode, c->message.data);
                // Reset after the handler so the next message starts from an empty buffer.
                ws_message_reset(&c->message);
            }
        }
    }
}

// Accepts until accept4 fails, which on the non-blocking listener includes having no more pending
// clients; any failure just ends the pass.
void accept_clients(WebServer* s) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd =
            accept4(s->listen_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        auto c = std::make_unique<WebConnection>();
        c->id = s->next_id++;
        c->fd = fd;
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        c->peer = std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
        sockaddr_in local{};
        length = sizeof local;
        // The address the client reached, against which Host and Origin are checked; it stays
        // empty if getsockname fails.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
            inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
            c->local_address = text;
        c->head_deadline = now_s() + WEB_HEAD_TIMEOUT_S;
        // A client over the limit is still kept, so its 503 is written and it is closed by the
        // usual path; the list can therefore briefly hold more than WEB_CONNECTIONS_MAX.
        if (s->connections.size() >= WEB_CONNECTIONS_MAX) refuse(c.get(), 503, "too many connections");
        s->connections.push_back(std::move(c));
    }
}

void read_client(WebServer* s, WebConnection* c, const WebHandlers& handlers) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(c->fd, buffer, sizeof buffer);
        // End of stream or a hard error: the backlog is dropped, so this pass's sweep in
        // web_server_poll closes the client.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            c->closing = true;
            c->out.clear();
            c->out_sent = 0;
            return;
        }
        // EAGAIN or EINTR: nothing more now; the next poll brings the client back.
        if (n < 0) return;
        if (c->closing) continue;  // a refused or closing client's further bytes are read and dropped
        c->in.append(buffer, static_cast<size_t>(n));
        if (c->websocket) {
            take_frames(c, handlers);
        } else {
            take_head(s, c, handlers);
            // Bytes that followed the upgrade request are decoded at once.
            if (c->websocket && !c->in.empty()) take_frames(c, handlers);
        }
        // A read shorter than the buffer means the socket is drained for now; a full 65536-byte
        // read loops for more.
        if (static_cast<size_t>(n) < sizeof buffer) return;
    }
}

// Writes what the socket takes; on EAGAIN the rest waits for POLLOUT in a later pass, while any
// other failure or a zero write drops the backlog and marks the client closing.
void write_client(WebConnection* c) {
    while (c->out_sent < c->out.size()) {
        const ssize_t n = send(c->fd, c->out.data() + c->out_sent, c->out.size() - c->out_sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
            c->closing = true;
            c->out.clear();
            c->out_sent = 0;
            return;
        }
        c->out_sent += static_cast<size_t>(n);
    }
    if (c->out_sent == c->out.size()) {
        c->out.clear();
        c->out_sent = 0;
    } else if (c->out_sent > (1u << 20)) {
        c->out.erase(0, c->out_sent);
        c->out_sent = 0;
    }
}

// Only an open WebSocket that is not closing is found, so sends to other clients fail and their
// backlog reads 0.
WebConnection* find(const WebServer* s, int id) {
    for (const auto& c : s->connections)
        if (c->id == id && c->websocket && !c->closing) return c.get();
    return nullptr;
}

}  // namespace

int web_parse_address(const std::string& text, std::string* address, int* port, std::string* error) {
    const size_t colon = text.rfind(':');
    std::string a = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    const std::string p = colon == std::string::npos ? text : text.substr(colon + 1);
    if (a == "localhost") a = "127.0.0.1";
    in_addr parsed{};
    if (inet_pton(AF_INET, a.c_str(), &parsed) != 1) {
        *error = "'" + a + "' is not an IPv4 address";
        return -1;
    }
    char* end = nullptr;
    const long n = strtol(p.c_str(), &end, 10);
    // end catches trailing junk such as "80x"; an empty port is refused.
    if (p.empty() || *end != '\0' || n < 0 || n > 65535) {
        *error = "'" + p + "' is not a port 0..65535";
        return -1;
    }
    *address = a;
    *port = static_cast<int>(n);
    return 0;
}

int web_server_open(WebServer* s, const std::string& address, int port, std::string* error) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        *error = "'" + address + "' is not an IPv4 address";
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    socklen_t length = sizeof a;
    // listen's queue is 16; getsockname reads back the bound address, giving the system's port
    // when 0 was asked.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    s->listen_fd = fd;
    s->address = address;
    s->port = ntohs(a.sin_port);
    return 0;
}

// fds[0] is the listener and fds[i + 1] is connection i; POLLOUT is asked for only when a backlog
// waits. A poll failure other than EINTR ends the pass with nothing done.
void web_server_poll(WebServer* s, int timeout_ms, const WebHandlers& handlers) {
    std::vector<pollfd> fds;
    fds.push_back({s->listen_fd, POLLIN, 0});
    for (const auto& c : s->connections)
        fds.push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
    if (poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) return;
    // Only connections that have a pollfd are visited; clients accepted below are served from the
    // next pass.
    const size_t known = s->connections.size();
    for (size_t i = 0; i < known; ++i) {
        WebConnection* c = s->connections[i].get();
        if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) read_client(s, c, handlers);
        // The deadline is checked even without input, so a client that sends nothing still gets
        // 408; closing clients are skipped so they are not refused twice.
        if (!c->websocket && !c->closing && now_s() > c->head_deadline)
            refuse(c, 408, "no whole request head in time");
        // Over 16 MiB (16777216 bytes) waiting: the backlog is dropped unwritten and the client
        // closed.
        if (c->out.size() - c->out_sent > WEB_BACKLOG_MAX) {
            debug_log(LOG_WARN, "web: %s reads too slowly; closing it", c->peer.c_str());
            c->out.clear();
            c->out_sent = 0;
            c->closing = true;
        }
        write_client(c);
        // A closing client gets 5 seconds from the first pass that sees it closing; after that its
        // backlog is dropped so the sweep below closes it.
        if (c->closing && c->close_by == 0) c->close_by = now_s() + 5.0;
        if (c->closing && now_s() > c->close_by) {
            c->out.clear();
            c->out_sent = 0;
        }
    }
    if (fds[0].revents & POLLIN) accept_clients(s);
    // Closed: a closing client whose backlog is out (or lost).
    for (size_t i = 0; i < s->connections.size();) {
        WebConnection* c = s->connections[i].get();
        if (!c->closing || !c->out.empty()) {
            ++i;
            continue;
        }
        // closed runs only for WebSocket clients, matching opened.
        if (c->websocket && handlers.closed) handlers.closed(c->id);
        close(c->fd);
        s->connections.erase(s->connections.begin() + static_cast<long>(i));
    }
}

// Sockets are closed without calling closed; setting listen_fd to -1 and clearing the list makes a
// second call close nothing.
void web_server_close(WebServer* s) {
    for (const auto& c : s->connections)
        close(c->fd);
    s->connections.clear();
    if (s->listen_fd >= 0) close(s->listen_fd);
    s->listen_fd = -1;
}

int web_server_send(WebServer* s, int id, int opcode, const std::string& data, size_t backlog) {
    WebConnection* c = find(s, id);
    // The backlog is checked before appending, so one message may take a client past the bound;
    // web_server_poll then closes any client over WEB_BACKLOG_MAX.
    if (!c || c->out.size() - c->out_sent > backlog) return -1;
    c->out += ws_encode_frame(opcode, data);
    return 0;
}

size_t web_server_backlog(const WebServer* s, int id) {
    const WebConnection* c = find(s, id);
    return c ? c->out.size() - c->out_sent : 0;
}
