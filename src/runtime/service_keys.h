// The service keys: single-key commands a maintainer types on the unit's terminal.
#pragma once

// Runs one key ('q' is the main loop's own and not handled here).
void run_service_key(int key);

// value = 0 if step > value, else value - step.
float step_down(float value, float step);
// value = maximum if value > maximum - step, else value + step.
float step_up(float value, float maximum, float step);
