// SPDX-License-Identifier: MIT
#include "base/stop.h"

bool StopLatched = false;
bool StopEchoErased = false;
