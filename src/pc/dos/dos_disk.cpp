// SPDX-License-Identifier: MIT
// Int 13h on the machine's own BIOS. The core packs the registers; here
// they only travel, with buffers turned into segment:offset. A buffer the
// BIOS cannot reach (extended memory) is read through a bounce buffer in
// conventional memory.
#include "pc/dos/dos_disk.h"

#include "pc/dos/real_mode.h"
#include "pc/machine.h"

namespace {

constexpr uint32_t kSectorBytes = 512;

uint8_t* bounce = nullptr;
uint32_t bounceBytes = 0;

}  // namespace

void UseDiskBounceBuffer(uint8_t* buffer, uint32_t bytes) {
    bounce = buffer;
    bounceBytes = bytes;
}

uint8_t* DiskBounceBuffer(uint32_t& bytes) {
    bytes = bounceBytes;
    return bounce;
}

void Int13(Int13Registers& r) {
    CallRegisters call{};
    call.eax = uint32_t(r.ah) << 8 | r.al;
    call.ebx = r.bx;
    call.ecx = uint32_t(r.ch) << 8 | r.cl;
    call.edx = uint32_t(r.dh) << 8 | r.dl;
    call.ds = call.es = ProgramSegment();
    void* target = nullptr;
    uint32_t bytes = 0;
    if (r.ah == 0x02 || r.ah == 0x42) {
        bytes = (r.ah == 0x02 ? r.al : r.packet[2]) * kSectorBytes;
        target = r.buffer;
        if (!RealModeCanReach(target, bytes)) {
            if (bytes > bounceBytes) {  // the core never asks for that much
                r.ah = 0x01;            // "invalid parameter"
                r.carry = true;
                return;
            }
            target = bounce;
        }
    }
    if (r.ah == 0x02) {  // ES:BX = buffer
        FarPointer buffer = ToFarPointer(target);
        call.es = buffer.segment;
        call.ebx = buffer.offset;
    } else if (r.ah == 0x42) {  // DS:SI = packet, whose bytes 4..7 point at the buffer
        FarPointer buffer = ToFarPointer(target);
        r.packet[4] = uint8_t(buffer.offset);
        r.packet[5] = uint8_t(buffer.offset >> 8);
        r.packet[6] = uint8_t(buffer.segment);
        r.packet[7] = uint8_t(buffer.segment >> 8);
        FarPointer packet = ToFarPointer(r.packet);
        call.ds = packet.segment;
        call.esi = packet.offset;
    }
    CallInterrupt<0x13>(call);
    // Whatever the BIOS wrote, even on an error: the core looks at the
    // status before it uses the bytes.
    if (target && target != r.buffer) __builtin_memcpy(r.buffer, target, bytes);
    r.ah = uint8_t(call.eax >> 8);
    r.al = uint8_t(call.eax);
    r.bx = uint16_t(call.ebx);
    r.ch = uint8_t(call.ecx >> 8);
    r.cl = uint8_t(call.ecx);
    r.dh = uint8_t(call.edx >> 8);
    r.dl = uint8_t(call.edx);
    r.carry = call.carry;
}
