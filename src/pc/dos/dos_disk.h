// SPDX-License-Identifier: MIT
// The DOS layer's side of int 13h.
#pragma once

#include <cstdint>

// Conventional memory for reads into buffers the BIOS cannot reach; a
// read of more than `bytes` into such a buffer fails. None by default.
void UseDiskBounceBuffer(uint8_t* buffer, uint32_t bytes);
