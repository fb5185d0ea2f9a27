// Flush-to-zero on the threads that filter, so decaying filter states end as zeros, never as denormals.
#pragma once

// Sets flush-to-zero (and, where the processor has it separately, denormals-are-zero) for the calling
// thread. Threads started afterwards by this thread inherit the mode.
void denormals_flush_to_zero();

// 1 when the calling thread has the mode set, else 0.
int denormals_flushed();
