# Firmware signatures are checked (and, by the tools and tests, made) with libsodium.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_link_libraries(orvo_core PUBLIC PkgConfig::SODIUM)
