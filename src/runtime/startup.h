// Process entry of the unit: start-up in its fixed order, the main loop, the orderly shutdown.
#pragma once

#include <pthread.h>

// Guards the preset list and serialises every preset-file operation.
extern pthread_mutex_t preset_names_mutex;

// The whole life of the process; returns 0 after the orderly shutdown.
int orvo_main();

// Logging, the preset lock and the USB MIDI ports.
void liborvo_create();
