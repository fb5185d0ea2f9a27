// How a refused real-time scheduling request is reported: the board cannot run without it, a host can.
#pragma once

// Called with the failing step's message (e.g. "sched_setscheduler failed"). On the board this is FATAL;
// on a host without real-time rights it is one WARN and the thread keeps its normal priority.
void realtime_refused(const char* message);

// Whether the unit asks for real-time scheduling at all. The board always does; a host simulation that
// runs faster than real time does not, so that no thread of it can starve the others.
bool realtime_scheduling();
