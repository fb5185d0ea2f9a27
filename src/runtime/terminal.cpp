// Terminal raw mode for the service keys, restored at quit, at exit and from the fatal signal handlers.
#include "runtime/terminal.h"

#include <stdint.h>
#include <stdlib.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

namespace {

termios saved_attributes{};
// Set once the attributes are saved; read by signal handlers, so a lock-free atomic.
std::atomic<uint8_t> attributes_saved{0};

}  // namespace

void stdin_raw_mode_end() {
    if (attributes_saved.load(std::memory_order_acquire)) tcsetattr(STDIN_FILENO, TCSANOW, &saved_attributes);
}

void stdin_raw_mode_begin() {
    if (tcgetattr(STDIN_FILENO, &saved_attributes) != 0) return;
    attributes_saved.store(1, std::memory_order_release);
    atexit(stdin_raw_mode_end);
    termios raw = saved_attributes;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

bool stdin_key_ready() {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    timeval zero{};
    return select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &zero) > 0;
}

int stdin_read_key() {
    unsigned char key = 0;
    ssize_t r = read(STDIN_FILENO, &key, 1);
    return r == 1 ? key : static_cast<int>(r);
}
