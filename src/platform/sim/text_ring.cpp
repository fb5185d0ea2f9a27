// Numbered last lines of a text stream.
#include "platform/sim/text_ring.h"

// Once 512 lines are in, each new one overwrites the oldest slot.
void text_ring_add(TextRing* ring, const std::string& line) {
    pthread_mutex_lock(&ring->lock);
    ring->lines[ring->added % TextRing::LINES] = line;
    ++ring->added;
    pthread_mutex_unlock(&ring->lock);
}

std::vector<std::string> text_ring_since(TextRing* ring, uint64_t* next, size_t max) {
    std::vector<std::string> out;
    pthread_mutex_lock(&ring->lock);
    // A reader that fell behind skips the forgotten lines: with 600 added, oldest is 88, so a
    // *next of 10 becomes 88.
    const uint64_t oldest = ring->added > TextRing::LINES ? ring->added - TextRing::LINES : 0;
    if (*next < oldest) *next = oldest;
    while (*next < ring->added && out.size() < max)
        out.push_back(ring->lines[(*next)++ % TextRing::LINES]);
    pthread_mutex_unlock(&ring->lock);
    return out;
}
