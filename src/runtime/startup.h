// Process entry of the unit and its one wiring: the only file that knows every module. It hands each
// module what it needs from the others before the threads start, in the start-up order the unit depends
// on, and takes everything down in order at the end.
#pragma once

// The whole life of the process; returns 0 after the orderly shutdown.
int orvo_main();

// Logging and the module links that exist before any thread (the USB MIDI ports join here).
void liborvo_create();
// Real-time scheduling of the main thread; creates the audio, compute and MCU threads.
void liborvo_start_threads();
// Asks the audio thread to quit, cancels the MCU and compute threads, and joins them all.
void stop_threads();
