// Slot bypass from the footswitches and MIDI: the flag and the slot's panel LED change together.
#pragma once

// Flips the slot's (SLOT_A or SLOT_B) bypass flag; its LED is lit when the slot is now active.
void toggle_bypass(int slot);
// on = 1 makes the slot active (flag 0, LED lit); on = 0 bypasses it.
void set_bypass(int slot, int on);
