// What a unit is installed with for firmware updates, given to a sandbox that lacks it: the installer and
// the release tool it uses, and the public key updates must be signed with. That key is a test pair's public
// half; its secret half lies in the sandbox root as "firmware-test.key", for scripts/make_firmware.sh.
// Files already there are never replaced, so a key of the user's own stays.
#pragma once

inline constexpr char SIM_FIRMWARE_TEST_KEY[] = "/firmware-test.key";  // unit path: the sandbox root

// 0, or -1 with a line on standard error when a file cannot be written.
int firmware_sandbox_prepare();
