// The main thread's loop of frames at up to 60 per second.
#pragma once

// Runs until quit_requested is set or the 'q' key is read.
void main_loop();

// The service keys the loop obeys; one key per frame.
void run_service_key(int key);
