// The emulated panel's frames as PNG files: the simulator's "--frames DIR" and "--frames-every N".
#pragma once

#include <stdint.h>

#include <string>

// From now on every frame the panel completes whose number is a multiple of every (0, every, 2 x every,
// ...) is written to dir/frame_NNNNNN.png; dir is created when missing. Returns 0, or -1 (nothing
// written) when every is 0 or dir cannot be created.
int lcd_frames_start(const std::string& dir, unsigned every);
void lcd_frames_stop();
// Frames written since lcd_frames_start.
uint64_t lcd_frames_written();

// One RGB565 image as an 8-bit RGB PNG. Returns 0, or -1 when the file cannot be written.
int lcd_frames_write_png(const std::string& path, const uint16_t* rgb565, int width, int height);
