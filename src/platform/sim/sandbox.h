// The host's stand-ins that tests and the simulator steer: the sandbox root, recorded commands and the
// watchdog's stretch.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Makes dir (created if missing, with the unit's standard folders) the root under which every unit path
// lives. Returns 0, or -1 when it cannot be created. Call before any thread starts.
int sim_set_root(const std::string& dir);
const std::string& sim_root();

// Commands run through run_command, each as its words joined by single blanks, oldest first.
std::vector<std::string> sim_commands();
void sim_clear_commands();

// The seconds the last watchdog_extend asked for while no watchdog_feed has come since; 0 otherwise.
unsigned sim_watchdog_stretch();

// The capacity reported for a stick folder; 0 or less returns to the folder's own file system.
// Lets a test plug an 8 GB and a 16 GB stick into one sandbox.
void sim_set_volume_capacity(const char* mount_point, int64_t bytes);

// Off: the unit asks for no real-time scheduling (a free-running simulation, where real-time threads would
// race the rest of the unit). On by default. Call before any thread starts.
void sim_set_realtime_scheduling(bool on);
