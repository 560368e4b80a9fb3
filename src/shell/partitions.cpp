// SPDX-License-Identifier: MIT
// The partitions of every disk, and the switch to another.
#include "base/output.h"
#include "ext2/ext2.h"
#include "shell/commands.h"
#include "shell/navigation.h"

namespace {

// "/dev/hda5 83 512.00 Mo ext4 LABEL". The probe reads through the walk's
// own volume, whose partition fields the walk sets afresh for each read
// of its own.
bool ListOne(void*, Volume& volume, const PartitionEntry& entry) {
    volume.PartitionStart = entry.start;
    volume.PartitionSectors = entry.sectors;
    NameDevice(volume, entry.number);
    ShortText line = volume.DeviceName;
    line.Append(' ');
    if (entry.type) {
        line.Append("0123456789abcdef"[entry.type >> 4]);
        line.Append("0123456789abcdef"[entry.type & 15]);
    } else {
        line.AppendText("gpt");
    }
    line.Append(' ');
    FormatMegabytes(entry.sectors, line);
    line.AppendText(" Mo");
    DescribeVolume(volume, line);
    WriteDiskText(line);
    WriteLineEnd();
    return Stopped();
}

}  // namespace

void ListPartitions() {
    uint32_t disks = DiskCount();
    for (uint32_t disk = 0; disk < disks && !Stopped(); disk++) {
        Volume volume{};
        uint8_t drive = uint8_t(kFirstHardDisk + disk);
        if (WalkPartitions(volume, drive, ListOne, nullptr)) {
            ShortText line;
            NameDisk(drive, line);
            line.AppendText(" no partition table");
            WriteLine(line);
        }
    }
}

void SwitchPartition(const ShortText& device) {
    Volume next{};
    ShortText refusal = FindPartition(next, ParseDevice(device));
    if (!refusal.Empty()) return WriteLine(refusal);
    MountAnswer answer = TryMountExt2(next);
    if (!answer.mounted) {
        if (!answer.features.Empty()) ReportProblem(answer.features.text, answer.features.length);
        return WriteLine(answer.refusal);
    }
    ReportPartition(next);
    // The session moves over whole: volume, folder, prompt.
    TheVolume.GroupTable.Free();
    TheVolume = static_cast<Volume&&>(next);
    CurrentList.Free();
    CurrentPath = "/";
    EnterDirectory(kRootInode);
}
