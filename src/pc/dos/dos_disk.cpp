// Int 13h on the machine's own BIOS. The core packs the registers; here
// they only travel, with buffers turned into segment:offset.
#include "pc/dos/real_mode.h"
#include "pc/machine.h"

void Int13(Int13Registers& r) {
    CallRegisters call{};
    call.eax = uint32_t(r.ah) << 8 | r.al;
    call.ebx = r.bx;
    call.ecx = uint32_t(r.ch) << 8 | r.cl;
    call.edx = uint32_t(r.dh) << 8 | r.dl;
    call.ds = call.es = ProgramSegment();
    if (r.ah == 0x02) {  // ES:BX = buffer
        FarPointer buffer = ToFarPointer(r.buffer);
        call.es = buffer.segment;
        call.ebx = buffer.offset;
    } else if (r.ah == 0x42) {  // DS:SI = packet, whose bytes 4..7 point at the buffer
        FarPointer buffer = ToFarPointer(r.buffer);
        r.packet[4] = uint8_t(buffer.offset);
        r.packet[5] = uint8_t(buffer.offset >> 8);
        r.packet[6] = uint8_t(buffer.segment);
        r.packet[7] = uint8_t(buffer.segment >> 8);
        FarPointer packet = ToFarPointer(r.packet);
        call.ds = packet.segment;
        call.esi = packet.offset;
    }
    CallInterrupt<0x13>(call);
    r.ah = uint8_t(call.eax >> 8);
    r.al = uint8_t(call.eax);
    r.bx = uint16_t(call.ebx);
    r.ch = uint8_t(call.ecx >> 8);
    r.cl = uint8_t(call.ecx);
    r.dh = uint8_t(call.edx >> 8);
    r.dl = uint8_t(call.edx);
    r.carry = call.carry;
}
