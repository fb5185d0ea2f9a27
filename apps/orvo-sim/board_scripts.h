// The board's own scripts, carried inside orvo-sim (generated from board/ at configure time).
#pragma once

extern const char* const SIM_FIRMWARE_INSTALLER_TEXT;  // board/firmware/install_rolled.sh
extern const char* const SIM_RELEASE_TOOL_TEXT;        // board/release/orvo-release
