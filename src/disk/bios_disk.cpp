// SPDX-License-Identifier: MIT
// The BIOS fixed-disk service, packed into registers here in the core so
// that a fake BIOS in the tests sees exactly what a real one would.
#include "disk/volume.h"
#include "pc/machine.h"

uint16_t DiskReadSectors(uint8_t drive, uint8_t head, uint16_t cylinder,
                         uint8_t sector, uint8_t count, void* buffer) {
    Int13Registers r{};
    r.ah = 0x02;
    r.al = count;
    r.dh = head;
    r.dl = drive;
    r.buffer = buffer;
    r.ch = uint8_t(cylinder);                                    // low 8 bits
    r.cl = uint8_t((sector & 0x3F) | ((cylinder >> 2) & 0xC0));  // bits 8-9
    Int13(r);
    // AH and AL are read apart: the machine layer stores them one by one,
    // and a single 16-bit load of both would wait for both stores to land.
    uint8_t status = r.ah;
    return status == 0 ? r.al : uint16_t(status << 8 | r.al);
}

DiskGeometry DiskGetGeometry(uint8_t drive) {
    Int13Registers r{};
    r.ah = 0x08;
    r.dl = drive;
    Int13(r);
    uint16_t maxCylinder = uint16_t(r.ch | (r.cl & 0xC0) << 2);
    return {!r.carry, uint8_t(r.dh + 1), uint8_t(r.cl & 0x3F), uint16_t(maxCylinder + 1), r.dl};
}

bool DiskExtensionsPresent(uint8_t drive) {
    Int13Registers r{};
    r.ah = 0x41;
    r.bx = 0x55AA;
    r.dl = drive;
    Int13(r);
    return !r.carry && r.bx == 0xAA55;
}

uint16_t DiskExtendedRead(uint8_t drive, uint64_t lba, uint8_t count, void* buffer) {
    // Disk address packet: size, reserved, count, far buffer (filled by the
    // machine layer), 64-bit LBA.
    uint8_t packet[16] = {16, 0, count};
    for (int i = 0; i < 8; i++) packet[8 + i] = uint8_t(lba >> (8 * i));
    Int13Registers r{};
    r.ah = 0x42;
    r.dl = drive;
    r.packet = packet;
    r.buffer = buffer;
    Int13(r);
    if (r.carry && r.ah == 0) r.ah = 0x01;  // a failure must never read as success
    return uint16_t((r.ah << 8) | packet[2]);  // the BIOS leaves the count moved there
}
