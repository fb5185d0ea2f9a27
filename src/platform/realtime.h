// How a refused real-time scheduling request is reported: the board cannot run without it, a host can.
#pragma once

// Called with the failing step's message (e.g. "sched_setscheduler failed"). On the board this is FATAL;
// on a host without real-time rights it is one WARN and the thread keeps its normal priority.
void realtime_refused(const char* message);
