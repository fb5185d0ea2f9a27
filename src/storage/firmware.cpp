// Firmware candidates on the sticks, their versions, and the checked private copy of the chosen file.
#include "storage/firmware.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log/log.h"
#include "storage/minisign.h"
#include "storage/volumes.h"

namespace {

// The two extensions a candidate may end in, matched without regard to case; the entry that
// matches is also the spelling the staged copy's name takes.
const char* const FIRMWARE_EXTENSIONS[] = {".zip", ".tce"};
// Only the roots of the two sticks are searched for firmware; their subfolders are not opened.
const char* const FIRMWARE_DIRS[] = {MEDIA_USB0, MEDIA_USB1};
// The copy moves the file through one buffer of this size, so memory use stays the same whatever
// the firmware's size.
constexpr size_t COPY_CHUNK = 64 * 1024;

// The extension from the name's last ".", lower-cased, when it is one of the two; else nullptr.
const char* firmware_extension(const char* name) {
    // The last "." decides, so "a.zip.tce" is judged by ".tce", and a name without a dot is never
    // a candidate.
    const char* dot = strrchr(name, '.');
    if (dot == nullptr) return nullptr;
    for (const char* ext : FIRMWARE_EXTENSIONS)
        if (strcasecmp(dot, ext) == 0) return ext;
    return nullptr;
}

// Reads a small file whole. 0, -1 when there is none (or it is not a regular file), -2 when it is larger
// than max_bytes or cannot be read.
int read_small_file(const char* path, int extra_flags, int64_t max_bytes, std::string* out) {
    // O_NONBLOCK lets a FIFO in the file's place open without waiting, so fstat can then refuse it
    // as not a regular file.
    const int fd = fs_open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags);
    // ENOENT, or ELOOP from a link refused by O_NOFOLLOW in extra_flags, counts as no file; any
    // other open failure is -2.
    if (fd < 0) return errno == ENOENT || errno == ELOOP ? -1 : -2;
    struct stat st {};
    int result = 0;
    if (fstat(fd, &st) != 0) {
        result = -2;
    } else if (!S_ISREG(st.st_mode)) {
        result = -1;
    } else if (st.st_size > max_bytes) {
        result = -2;
    } else {
        // The buffer is sized from fstat before reading, so the loop below stops at that size even
        // if the file has grown.
        out->assign(static_cast<size_t>(st.st_size), '\0');
        size_t got = 0;
        while (got < out->size()) {
            const ssize_t n = read(fd, out->data() + got, out->size() - got);
            // An interrupted read is retried; end of file or any other error leaves the loop with
            // got short.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // A file that changed size while being read is not read again: it fails its parse or its check.
        if (got != out->size()) result = -2;
    }
    close(fd);
    return result;
}

// Loops until all n bytes are out, since write may take fewer; an interrupted write is retried,
// and a zero or failed write returns false.
bool write_all(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The private folder, opened without following a link; made when missing, and kept to its owner.
int open_staging_dir() {
    // An existing folder is reused; it is then judged through its descriptor rather than by path,
    // and that check cannot follow a link.
    if (fs_mkdir(FIRMWARE_STAGING_DIR, 0700) != 0 && errno != EEXIST) return -1;
    const int dir = fs_open(FIRMWARE_STAGING_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return -1;
    struct stat st {};
    // A folder owned by another user is refused, and group or other bits are cleared with fchmod;
    // either failure sets EPERM, so the caller's strerror has a cause to report.
    if (fstat(dir, &st) != 0 || st.st_uid != geteuid() ||
        ((st.st_mode & 077) != 0 && fchmod(dir, 0700) != 0)) {
        close(dir);
        errno = EPERM;
        return -1;
    }
    return dir;
}

// Formats reason with a single %s detail and passes result back, so each failure path in the
// callers is a single return.
int refuse(int result, char* reason, size_t reason_size, const char* format, const char* detail) {
    snprintf(reason, reason_size, format, detail);
    return result;
}

// Copies source into a new file `name` of the staging folder. FIRMWARE_OK, or the result with reason.
int copy_into(int source, int dir, const char* name, char* reason, size_t reason_size) {
    // A copy left by an earlier stage is removed first, because O_EXCL below refuses a name that
    // already exists.
    unlinkat(dir, name, 0);
    // O_EXCL with O_NOFOLLOW makes a new file owned by this process and never writes through a
    // link placed at that name.
    const int out = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return refuse(FIRMWARE_UNREADABLE, reason, reason_size, "cannot make the copy: %s", strerror(errno));
    std::vector<uint8_t> chunk(COPY_CHUNK);
    int64_t total = 0;
    int result = FIRMWARE_OK;
    for (;;) {
        const ssize_t n = read(source, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = refuse(FIRMWARE_UNREADABLE, reason, reason_size, "read failed: %s", strerror(errno));
            break;
        }
        if (n == 0) break;
        total += n;
        // The file may grow after its size was looked at: the bound holds for what is read.
        if (total > FIRMWARE_MAX_BYTES) {
            result = refuse(FIRMWARE_TOO_LARGE, reason, reason_size, "larger than %s bytes",
                            std::to_string(FIRMWARE_MAX_BYTES).c_str());
            break;
        }
        if (!write_all(out, chunk.data(), static_cast<size_t>(n))) {
            result = refuse(FIRMWARE_UNREADABLE, reason, reason_size, "cannot write the copy: %s",
                            strerror(errno));
            break;
        }
    }
    // A failed close is reported as a write failure only when nothing failed earlier, so the first
    // cause stays in reason.
    if (close(out) != 0 && result == FIRMWARE_OK)
        result =
            refuse(FIRMWARE_UNREADABLE, reason, reason_size, "cannot write the copy: %s", strerror(errno));
    // Any failure removes the partial copy, so a copy found under this name has been written
    // whole.
    if (result != FIRMWARE_OK) unlinkat(dir, name, 0);
    return result;
}

}  // namespace

// A candidate is not hidden, has a firmware extension, starts with the prefix in any case, and is
// more than three characters longer than the prefix.
bool firmware_candidate(const char* name) {
    const size_t prefix = strlen(FIRMWARE_PREFIX);
    return name[0] != '.' && firmware_extension(name) != nullptr && strlen(name) > prefix + 3 &&
           strncasecmp(name, FIRMWARE_PREFIX, prefix) == 0;
}

// The version is the text between the prefix and the last "."; for "<prefix>1.2_.zip" it is "1.2",
// because a "_" just before the dot is dropped.
void firmware_version(const char* path, char* out, size_t out_size) {
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const char* start = name + strlen(FIRMWARE_PREFIX);
    const char* end = strrchr(path, '.');
    const char* underscore = strrchr(path, '_');
    // A "_" right before the extension ends the version too, unless it is the prefix's own.
    if (end != nullptr && underscore != nullptr && underscore + 1 == end && underscore >= start)
        end = underscore;
    size_t length = 0;
    // A name shorter than the prefix, or a dot at or before the version's start, gives an empty
    // version.
    if (strlen(name) >= strlen(FIRMWARE_PREFIX) && end != nullptr && end > start)
        length = static_cast<size_t>(end - start);
    // The version is cut to fit both FIRMWARE_VERSION_BYTES and out_size, always leaving room for
    // the terminating zero.
    if (length > FIRMWARE_VERSION_BYTES - 1) length = FIRMWARE_VERSION_BYTES - 1;
    // With no room in out, nothing is written.
    if (out_size == 0) return;
    if (length > out_size - 1) length = out_size - 1;
    memcpy(out, start, length);
    out[length] = '\0';
}

// Gathers candidates from both sticks and returns 1 with the one whose version compares highest;
// with none it returns 0 and leaves path and version as they were.
int find_firmware(char (&path)[PATH_BYTES], char (&version)[FIRMWARE_VERSION_BYTES]) {
    std::vector<std::string> candidates;
    for (const char* dir : FIRMWARE_DIRS) {
        DIR* d = fs_opendir(dir);
        if (d == nullptr) {
            debug_log(LOG_WARN, "can't open dir [%s]", dir);
            continue;
        }
        while (dirent* e = readdir(d)) {
            // The cap counts both folders together, so once the first stick fills it the second
            // adds nothing.
            if (static_cast<int>(candidates.size()) >= MAX_FIRMWARE_CANDIDATES) break;
            if (!firmware_candidate(e->d_name)) continue;
            std::string full = std::string(dir) + "/" + e->d_name;
            // A path that would not fit the unit's path buffers is never offered half.
            if (full.size() < PATH_BYTES) candidates.push_back(std::move(full));
        }
        closedir(d);
    }
    if (candidates.empty()) return 0;
    char best[FIRMWARE_VERSION_BYTES];
    snprintf(best, sizeof best, "%s", FIRMWARE_NO_VERSION);
    size_t chosen = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        char v[FIRMWARE_VERSION_BYTES];
        firmware_version(candidates[i].c_str(), v, sizeof v);
        // Versions compare by byte order, so "9" beats "10"; ties keep the first one found, and
        // when no version beats FIRMWARE_NO_VERSION the first candidate is still returned.
        if (strcmp(v, best) > 0) {
            snprintf(best, sizeof best, "%s", v);
            chosen = i;
        }
    }
    snprintf(path, sizeof path, "%s", candidates[chosen].c_str());
    snprintf(version, sizeof version, "%s", best);
    return 1;
}

// Any result not named here, FIRMWARE_UNREADABLE included, reads "READ FAILED".
const char* firmware_check_text(int result) {
    switch (result) {
        case FIRMWARE_OK:
            return "SIGNATURE OK";
        case FIRMWARE_NO_KEY:
            return "NO UPDATE KEY";
        case FIRMWARE_NO_SIGNATURE:
            return "NOT SIGNED";
        case FIRMWARE_BAD_SIGNATURE:
            return "BAD SIGNATURE";
        case FIRMWARE_TOO_LARGE:
            return "TOO LARGE";
        default:
            return "READ FAILED";
    }
}

// Order: key, signature, source and its size, private folder, copy, then the check of the copy. On
// success copy holds the staged path; on failure it stays empty and reason says why.
int firmware_stage(const char* path, char (&copy)[PATH_BYTES], char* reason, size_t reason_size) {
    copy[0] = '\0';
    const char* ext = firmware_extension(path);
    if (ext == nullptr)
        return refuse(FIRMWARE_UNREADABLE, reason, reason_size, "not a firmware file: %s", path);

    // What the file is checked against is read first, and held: the key from the unit, the signature from
    // beside the file.
    std::string text;
    MinisignPublicKey key{};
    // The key is read with links followed, since extra_flags is 0; a missing, oversized or
    // unparseable key is NO UPDATE KEY.
    if (read_small_file(FIRMWARE_PUBLIC_KEY, 0, FIRMWARE_SIGNATURE_MAX_BYTES, &text) != 0 ||
        minisign_parse_public_key(text.data(), text.size(), &key) != MINISIGN_OK)
        return refuse(FIRMWARE_NO_KEY, reason, reason_size, "no usable public key [%s]", FIRMWARE_PUBLIC_KEY);
    const std::string signature_path = std::string(path) + FIRMWARE_SIGNATURE_SUFFIX;
    MinisignSignature signature{};
    // -1 (no file, a link, or not a regular file) means NOT SIGNED; too large, unreadable or
    // unparseable means BAD SIGNATURE.
    const int read = read_small_file(signature_path.c_str(), O_NOFOLLOW, FIRMWARE_SIGNATURE_MAX_BYTES, &text);
    if (read == -1)
        return refuse(FIRMWARE_NO_SIGNATURE, reason, reason_size, "no signature [%s]",
                      signature_path.c_str());
    if (read != 0 || minisign_parse_signature(text.data(), text.size(), &signature) != MINISIGN_OK)
        return refuse(FIRMWARE_BAD_SIGNATURE, reason, reason_size, "malformed signature [%s]",
                      signature_path.c_str());

    // O_NOFOLLOW refuses a link on the stick standing in for the firmware file.
    const int source = fs_open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0)
        return refuse(FIRMWARE_UNREADABLE, reason, reason_size, "cannot open: %s", strerror(errno));
    struct stat st {};
    int result = FIRMWARE_OK;
    if (fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = refuse(FIRMWARE_UNREADABLE, reason, reason_size, "%s", "not a regular file");
    } else if (st.st_size > FIRMWARE_MAX_BYTES) {
        result = refuse(FIRMWARE_TOO_LARGE, reason, reason_size, "larger than %s bytes",
                        std::to_string(FIRMWARE_MAX_BYTES).c_str());
    }
    // The folder is opened only when the source passed its checks, so each early failure has at
    // most the source to close.
    const int dir = result == FIRMWARE_OK ? open_staging_dir() : -1;
    if (result == FIRMWARE_OK && dir < 0)
        result = refuse(FIRMWARE_UNREADABLE, reason, reason_size, "no private folder: %s", strerror(errno));
    char name[16];
    // The name is "update" plus the matched extension, so each stage of the same type replaces the
    // previous copy.
    snprintf(name, sizeof name, "update%s", ext);
    if (result == FIRMWARE_OK) result = copy_into(source, dir, name, reason, reason_size);
    close(source);
    if (result != FIRMWARE_OK) {
        if (dir >= 0) close(dir);
        return result;
    }

    // From here on only the copy counts: the stick may change or go.
    const int staged = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int verified = MINISIGN_READ_FAILED;
    if (staged >= 0) {
        // The check reads the private copy, bounded by the same size limit as the copy itself.
        verified = minisign_verify_fd(key, signature, staged, static_cast<size_t>(FIRMWARE_MAX_BYTES));
        close(staged);
    }
    if (verified != MINISIGN_OK) {
        // A copy that fails the check is removed, so no unverified file stays in the folder.
        unlinkat(dir, name, 0);
        close(dir);
        if (verified == MINISIGN_OTHER_KEY)
            return refuse(FIRMWARE_BAD_SIGNATURE, reason, reason_size, "%s", "signed by another key");
        if (verified == MINISIGN_BAD_SIGNATURE)
            return refuse(FIRMWARE_BAD_SIGNATURE, reason, reason_size, "%s",
                          "the signature does not match the file or its trusted comment");
        return refuse(FIRMWARE_UNREADABLE, reason, reason_size, "%s", "the copy cannot be read back");
    }
    close(dir);
    snprintf(copy, sizeof copy, "%s/%s", FIRMWARE_STAGING_DIR, name);
    return FIRMWARE_OK;
}

void firmware_unstage(const char* copy) {
    // An empty path means nothing was staged, so calling this after a failed stage removes
    // nothing.
    if (copy[0] != '\0') fs_unlink(copy);
}
