// The web front panel's page, script and audio worklet, built into the program from src/platform/sim/web/
// (the build generates the table).
#pragma once

#include <stddef.h>

#include "platform/sim/web_server.h"

extern const WebFile WEB_FILES[];
extern const size_t WEB_FILE_COUNT;
