// SPDX-License-Identifier: MIT
// The DOS layer's side of int 13h.
#pragma once

#include <cstdint>

// Conventional memory for reads into buffers the BIOS cannot reach; a
// read of more than `bytes` into such a buffer fails. None by default.
void UseDiskBounceBuffer(uint8_t* buffer, uint32_t bytes);

// That buffer, for DOS calls on buffers it cannot reach either (a copy's
// writes); nullptr when there is none. Free between BIOS requests.
uint8_t* DiskBounceBuffer(uint32_t& bytes);
