// The last lines of a text stream, numbered, for a reader that pulls what it has not seen yet: the unit's
// log and the panel's commands as the web front panel shows them. Any thread adds; readers copy under a
// short lock. Neither side is a real-time thread.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct TextRing {
    static constexpr size_t LINES = 512;  // older lines are forgotten
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    std::vector<std::string> lines = std::vector<std::string>(LINES);
    uint64_t added = 0;  // lines ever added; line n (from 0) sits at n % LINES while n + LINES > added
};

void text_ring_add(TextRing* ring, const std::string& line);
// The lines numbered from *next on that are still kept, at most max of them; *next moves past them.
std::vector<std::string> text_ring_since(TextRing* ring, uint64_t* next, size_t max);
