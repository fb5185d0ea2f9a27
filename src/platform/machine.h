// What the host machine is, in one line: enough to tell measurements made on another machine from this
// one's (processor model and features, architecture). Read once; never empty.
#pragma once

#include <string>

std::string machine_identity();
