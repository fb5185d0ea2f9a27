// The codec's mixer switch "Output Mixer Line Bypass", which routes the dry signal through the codec's
// analogue path. Opening the mixer is file I/O: never call this on a real-time thread.
#pragma once

// Sets the switch; touches the mixer only when the state changes from the last call (it starts at 1).
void set_line_bypass(int on);
