// SPDX-License-Identifier: MIT
#include "disk/volume.h"

Volume TheVolume;
