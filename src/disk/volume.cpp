#include "disk/volume.h"

Volume TheVolume;
