// The sandbox's firmware key, installer and release tool, written only where none is present.
#include "orvo-sim/firmware_sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "orvo-sim/board_scripts.h"
#include "platform/files.h"
#include "storage/firmware.h"
#include "storage/minisign_sign.h"

namespace {

// A unit path, like every other file written here.
constexpr char RELEASE_TOOL[] = "/usr/local/lib/orvo/orvo-release";

bool exists(const char* unit_path) {
    struct stat st {};
    return fs_stat(unit_path, &st) == 0;
}

// Creates each ancestor: for "/usr/local/lib/orvo/orvo-release" that is "/usr", then "/usr/local",
// then "/usr/local/lib", then "/usr/local/lib/orvo". fs_mkdir's result is ignored, so folders that
// already exist are fine and other problems show up at the open.
void make_parents(const char* unit_path) {
    const std::string p = unit_path;
    for (size_t at = p.find('/', 1); at != std::string::npos; at = p.find('/', at + 1))
        fs_mkdir(p.substr(0, at).c_str(), 0755);
}

// Writes a new file; never over one that exists.
int write_new(const char* unit_path, const std::string& text, mode_t mode) {
    make_parents(unit_path);
    // O_EXCL makes the create and the no-overwrite check a single step; EEXIST counts as success,
    // so the existing file is kept.
    const int fd = fs_open(unit_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) return 0;
        fprintf(stderr, "orvo-sim: cannot write %s: %s\n", host_path(unit_path).c_str(), strerror(errno));
        return -1;
    }
    // A single write call; a short write counts as a failure.
    const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (close(fd) != 0 || !whole) {
        fprintf(stderr, "orvo-sim: cannot write %s\n", host_path(unit_path).c_str());
        return -1;
    }
    return 0;
}

std::string read_text(const char* unit_path) {
    std::string text;
    FILE* f = fs_fopen(unit_path, "rb");
    // A missing file gives an empty string, which then fails to parse in prepare_key.
    if (f == nullptr) return text;
    char buf[1024];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

// The public key: of the test key when one is there, else of a new test pair.
int prepare_key() {
    // An existing public key is kept as it is; nothing checks that it matches the test key.
    if (exists(FIRMWARE_PUBLIC_KEY)) return 0;
    MinisignSecretKey secret{};
    MinisignPublicKey pub{};
    if (exists(SIM_FIRMWARE_TEST_KEY)) {
        const std::string text = read_text(SIM_FIRMWARE_TEST_KEY);
        if (minisign_parse_secret_key(text.data(), text.size(), &secret) != 0) {
            fprintf(stderr, "orvo-sim: %s is no unencrypted key; no firmware key written\n",
                    host_path(SIM_FIRMWARE_TEST_KEY).c_str());
            return -1;
        }
        pub = minisign_public_of(secret);
    } else {
        // The secret half is written first, readable by its owner only; the public half is written
        // only if that succeeds.
        if (minisign_keygen(&secret, &pub) != 0 ||
            write_new(SIM_FIRMWARE_TEST_KEY, minisign_secret_key_text(secret), 0600) != 0)
            return -1;
    }
    return write_new(FIRMWARE_PUBLIC_KEY, minisign_public_key_text(pub), 0644);
}

}  // namespace

// Installer, then release tool, then key; the first failure stops the rest.
int firmware_sandbox_prepare() {
    if (write_new(FIRMWARE_INSTALLER, SIM_FIRMWARE_INSTALLER_TEXT, 0755) != 0) return -1;
    if (write_new(RELEASE_TOOL, SIM_RELEASE_TOOL_TEXT, 0755) != 0) return -1;
    return prepare_key();
}
