// The long-lived threads: created with their names and priorities at start-up, ended in order at shutdown.
#pragma once

#include "audio/arecord.h"

extern AudioThreadControl audio_control;

// Real-time scheduling of the main thread; creates the audio, compute and MCU threads.
void liborvo_start_threads();
// Asks the audio thread to quit, cancels the MCU and compute threads, and joins them all.
void stop_threads();
