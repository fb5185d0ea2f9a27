// Recording the input into a slot and auditioning a slot's buffers, on the audio thread. The thread takes
// the requests of model/recording.h at the start of each period; a recording or an audition holds the
// slot's buffers (conv_system_claim) so its compute thread builds nothing from them meanwhile.
#pragma once

// Audio thread, each period, with the raw input before the chain: takes the recording and audition
// requests, records the period when a recording runs and stops it at REC_MAX_FRAMES.
void recorder_period(const float* in_left, const float* in_right, int n);
// Audio thread: while an audition plays, its n frames replace the chain's output and this returns true.
bool audition_play(int n, float* out_left, float* out_right);
// The audition's next frame (tests).
int audition_position();

// Back to the start-up state, claims released (tests; neither thread runs).
void recorder_reset();
