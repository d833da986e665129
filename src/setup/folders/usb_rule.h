// Whether the vellumbit board's USB device is open to its user.
#pragma once

#include <string>

#include "filesystem/gate.h"

// On Linux, where udev runs and no rule opens the vellumbit board's USB
// device to its user, one line saying so and how to put the rule in place;
// empty elsewhere (on Windows the board's driver comes with the uploader).
std::string missing_usb_rule(const Gate& gate);
