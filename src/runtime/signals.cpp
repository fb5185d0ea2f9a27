// Signal handlers. SIGSEGV and SIGTRAP (raised by every FATAL) end the process with status 0 after one
// line; SIGINT and SIGTERM only ask for the orderly shutdown. Everything here is async-signal-safe.
#include "runtime/signals.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "runtime/terminal.h"

static_assert(std::atomic<uint8_t>::is_always_lock_free, "a signal handler may only store lock-free atomics");

namespace {

void write_text(const char* text) {
    ssize_t ignored = write(STDOUT_FILENO, text, strlen(text));
    (void)ignored;
}

// "0x" and the address in lower-case hex, as printf's %p prints it ("(nil)" for null).
void format_pointer(const void* p, char* out) {
    auto v = reinterpret_cast<uintptr_t>(p);
    if (v == 0) {
        memcpy(out, "(nil)", 6);
        return;
    }
    char digits[2 * sizeof v];
    int n = 0;
    while (v != 0) {
        digits[n++] = "0123456789abcdef"[v & 0xf];
        v >>= 4;
    }
    out[0] = '0';
    out[1] = 'x';
    for (int i = 0; i < n; ++i)
        out[2 + i] = digits[n - 1 - i];
    out[2 + n] = '\0';
}

void on_segv(int, siginfo_t* info, void*) {
    char line[64] = "Caught segfault at address ";
    format_pointer(info->si_addr, line + strlen(line));
    strcat(line, "\n");
    write_text(line);
    stdin_raw_mode_end();
    _exit(0);
}

void on_trap(int, siginfo_t*, void*) {
    write_text("SIGTRAP\n");
    stdin_raw_mode_end();
    _exit(0);
}

void on_int(int, siginfo_t*, void*) {
    write_text("Caught sigint\n");
    quit_requested.store(1, std::memory_order_relaxed);
}

void on_term(int, siginfo_t*, void*) {
    write_text("Caught sigterm\n");
    quit_requested.store(1, std::memory_order_relaxed);
}

void install(int signal_number, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_signal_handlers() {
    install(SIGSEGV, on_segv);
    install(SIGTRAP, on_trap);
    install(SIGINT, on_int);
    install(SIGTERM, on_term);
}
