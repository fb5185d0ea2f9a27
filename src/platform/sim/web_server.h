// A small HTTP and WebSocket server on POSIX sockets for the web front panel: it serves a fixed table of
// files and upgrades "/ws" to a WebSocket, and refuses whatever does not come from a page it served (Host
// and Origin must name the address it serves). One thread runs it by calling web_server_poll; nothing in
// it blocks on a client, and every client's backlog is bounded.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/web_protocol.h"

constexpr int WEB_CONNECTIONS_MAX = 8;         // more are answered 503
constexpr size_t WEB_MESSAGE_MAX = 64 * 1024;  // a client's WebSocket message; more closes it with 1009
constexpr size_t WEB_BACKLOG_MAX = 16 << 20;  // bytes waiting for a client that reads too slowly; then closed
constexpr double WEB_HEAD_TIMEOUT_S = 10.0;   // a request head must arrive within this

struct WebFile {
    const char* path;  // "/", "/panel.js"
    const char* type;  // Content-Type
    const char* data;
    size_t size;
};

struct WebConnection {
    int id = 0;
    int fd = -1;
    std::string local_address;  // dotted IPv4 the client reached
    std::string peer;           // "ADDR:PORT", for log lines
    bool websocket = false;
    bool closing = false;  // close once the backlog is written
    double close_by = 0;   // a closing client that does not take its backlog by then loses it
    std::string in;
    std::string out;
    size_t out_sent = 0;
    double head_deadline = 0;
    WsMessage message;
};

struct WebHandlers {
    std::function<void(int id)> opened;                                        // a WebSocket is open
    std::function<void(int id, int opcode, const std::string& data)> message;  // WS_TEXT or WS_BINARY
    std::function<void(int id)> closed;                                        // it is gone
};

struct WebServer {
    int listen_fd = -1;
    std::string address;  // dotted IPv4 it is bound to
    int port = 0;         // the bound port (the system's choice when asked for 0)
    const WebFile* files = nullptr;
    size_t file_count = 0;
    std::vector<std::unique_ptr<WebConnection>> connections;
    int next_id = 1;
};

// Parses "[ADDR:]PORT" (ADDR dotted IPv4 or "localhost", default 127.0.0.1; PORT 0..65535, 0 for any).
// 0, or -1 with the reason in *error.
int web_parse_address(const std::string& text, std::string* address, int* port, std::string* error);
// Binds and listens. 0, or -1 with the reason in *error.
int web_server_open(WebServer* server, const std::string& address, int port, std::string* error);
// One pass: waits up to timeout_ms for the sockets, then accepts, reads, answers and writes what it can.
void web_server_poll(WebServer* server, int timeout_ms, const WebHandlers& handlers);
void web_server_close(WebServer* server);

// Queues a WebSocket message for client id. A message may be dropped for a client that has more than
// backlog bytes waiting (audio, frames). 0 when queued, -1 when not.
int web_server_send(WebServer* server, int id, int opcode, const std::string& data,
                    size_t backlog = WEB_BACKLOG_MAX);
// Bytes waiting to be written to client id (0 for one that is gone).
size_t web_server_backlog(const WebServer* server, int id);
