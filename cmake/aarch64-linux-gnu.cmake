# Cross build for the board (64-bit ARM Linux) with Debian's aarch64 cross compiler and the arm64 multiarch
# -dev packages: libraries and pkg-config files come from /usr/lib/aarch64-linux-gnu, headers from /usr/include.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ORVO_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${ORVO_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ORVO_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ORVO_TRIPLET})

# The cross wrapper reads only the arm64 .pc files, so no host library slips into the link.
set(PKG_CONFIG_EXECUTABLE ${ORVO_TRIPLET}-pkg-config CACHE FILEPATH "pkg-config for the board's libraries")

# Programs are looked for on the host; libraries and packages only in the arm64 multiarch folders, which
# CMake searches under the root "/" through CMAKE_LIBRARY_ARCHITECTURE.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Tests and test discovery run the arm64 programs through qemu. The multiarch loader and libraries live at
# their usual paths, so qemu's default root "/" finds them.
find_program(ORVO_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVO_QEMU_AARCH64})
