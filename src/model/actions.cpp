// The main thread's action queue.
#include "model/actions.h"

#include <atomic>

#include "core/mpsc_queue.h"
#include "log/log.h"

namespace {

MpscQueue<Action, 512> queue;
// Each count is added only after run returns, so finished stays behind actions_posted() while an
// action is still running. The release store pairs with the acquire load in actions_finished, so a
// reader that sees the new count also sees what that action wrote.
std::atomic<uint64_t> finished{0};

}  // namespace

bool action_post(const Action& action) {
    return queue.post(action);
}

int actions_run(void (*run)(const Action& action)) {
    int count = 0;
    Action action;
    while (queue.take(&action)) {
        run(action);
        finished.fetch_add(1, std::memory_order_release);
        ++count;
    }
    // This is read once per call, after the queue is empty, so a burst of drops gives one warning
    // instead of one for each lost action.
    const uint32_t dropped = queue.take_dropped();
    if (dropped > 0) debug_log(LOG_WARN, "[%u] actions dropped: the queue was full", dropped);
    return count;
}

uint64_t actions_posted() {
    return queue.posted();
}

uint64_t actions_finished() {
    return finished.load(std::memory_order_acquire);
}
