// The serial link to the panel microcontroller and its polling thread.
#pragma once

// Thread entry: polls the link every 5 ms until cancelled.
void* mcu_thread(void* arg);
void mcu_thread_cancel();
