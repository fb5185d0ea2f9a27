// The panel thread's request queue.
#include "model/panel_requests.h"

#include "core/mpsc_queue.h"

namespace {

// The queue holds 64 requests. When it is full, panel_request_post returns false and the request
// is lost, so the caller learns of the drop only from that result.
MpscQueue<PanelRequest, 64> queue;

}  // namespace

bool panel_request_post(const PanelRequest& request) {
    return queue.post(request);
}

bool panel_request_take(PanelRequest* out) {
    return queue.take(out);
}

uint32_t panel_requests_dropped() {
    return queue.take_dropped();
}
