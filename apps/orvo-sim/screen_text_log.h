// The simulator's "--screen-text FILE": what the emulated panel's screen says, one line per flushed frame
// whose text differs from the frame before it.
#pragma once

#include <string>

// From now on each such frame writes "frame N: ROW | ROW | ..." (N counts the panel's frames from 0; the
// rows are the frame's lines of text, top to bottom; the first frame is always written). 0, or -1 when the
// file cannot be written.
int screen_text_log_start(const std::string& path);
void screen_text_log_stop();
