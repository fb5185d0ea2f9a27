// The status ring: one-line texts from the panel thread (its only producer) to the main loop, which shows
// the newest. One producer, one consumer, no lock.
#pragma once

#include <stddef.h>

constexpr int STATUS_SLOTS = 100;
constexpr int STATUS_TEXT_BYTES = 512;  // 511 characters and the terminator; longer texts are cut

// Producer side. A producer that laps the consumer overwrites the oldest unread texts: the newest text is
// the one the screen must show.
void status_push(const char* text);
void status_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Consumer side: copies the oldest unread text into out (cut to size) and returns true, or returns false
// when nothing is waiting.
bool status_pop(char* out, size_t size);
