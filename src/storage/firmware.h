// Firmware files on the USB sticks: which files are offered, their version text, and the checked copy that
// the installer is given. A file counts only with a signature beside it ("<file>.minisig") made by the key
// installed with the unit; the stick is read once, into a private folder on internal storage, and only that
// copy is checked and installed, so a stick changed or pulled after the check changes nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/files.h"

inline constexpr char FIRMWARE_PREFIX[] = "SOLVAR_fw_";  // compared without regard to case
inline constexpr char RUNNING_FIRMWARE_VERSION[] = "3.2.0";
constexpr int MAX_FIRMWARE_CANDIDATES = 100;
constexpr int FIRMWARE_VERSION_BYTES = 100;  // version texts are cut to 99 characters
inline constexpr char FIRMWARE_NO_VERSION[] = "0.0.0";

// Installed with the unit (never read from a stick): the key firmware must be signed with, and the
// installer. Unit paths: under the sandbox root on a host.
inline constexpr char FIRMWARE_PUBLIC_KEY[] = "/etc/orvo/firmware.pub";
inline constexpr char FIRMWARE_INSTALLER[] = "/usr/libexec/orvo/install_rolled.sh";
inline constexpr char FIRMWARE_SIGNATURE_SUFFIX[] = ".minisig";
// The private folder the checked copy lives in while it is installed; its name starts with "." so it is
// never listed.
inline constexpr char FIRMWARE_STAGING_DIR[] = "/media/internal/.firmware";
// A package larger than this is refused before anything is copied.
constexpr int64_t FIRMWARE_MAX_BYTES = 64LL * 1024 * 1024;
constexpr int64_t FIRMWARE_SIGNATURE_MAX_BYTES = 16 * 1024;

// The candidate test on a directory entry's name: not hidden, ".zip" or ".tce" (any case), room for the
// prefix and the extension, and the prefix (any case).
bool firmware_candidate(const char* name);
// A candidate's version text: what follows the prefix in the file name up to its last "." (and before a "_"
// right before it), at most 99 characters; empty when nothing is left between the two.
void firmware_version(const char* path, char* out, size_t out_size);
// Looks through the roots of both sticks. 1 with the path of the highest version (by byte-wise text
// comparison; ties keep the earlier file, ".usb0" before ".usb1") and its version, or "0.0.0" when no
// version is above that; 0 when no file passes the candidate test.
int find_firmware(char (&path)[PATH_BYTES], char (&version)[FIRMWARE_VERSION_BYTES]);

enum FirmwareCheck : int {
    FIRMWARE_OK = 0,
    FIRMWARE_NO_KEY = 1,         // no usable public key on the unit
    FIRMWARE_NO_SIGNATURE = 2,   // no "<file>.minisig" beside the file
    FIRMWARE_BAD_SIGNATURE = 3,  // malformed, truncated, by another key, or not of this file
    FIRMWARE_TOO_LARGE = 4,      // over FIRMWARE_MAX_BYTES
    FIRMWARE_UNREADABLE = 5,     // not a regular file, a read failed, or the copy could not be written
};
// The few words the updater screen and the message box show for a result (at most 13 characters).
const char* firmware_check_text(int result);

// Copies the file at the unit path `path` into the private folder and checks the copy against the signature
// beside the original and the unit's key. FIRMWARE_OK with the copy's unit path in copy; otherwise the copy
// is gone and reason holds a line for the log.
int firmware_stage(const char* path, char (&copy)[PATH_BYTES], char* reason, size_t reason_size);
// Removes a staged copy.
void firmware_unstage(const char* copy);
