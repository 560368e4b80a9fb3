// SPDX-License-Identifier: MIT
// no_tmpfile PROGRAM [ARGS...]: runs PROGRAM where every open with
// O_TMPFILE fails with EOPNOTSUPP, which is what a file system without
// unnamed files (vfat, NFS, an old kernel's) answers. This machine's
// kernel has none such to mount, so the copy's named-file way is reached
// through this: a seccomp filter, the kernel's own refusal, with no hook
// in the program.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

#if defined(__x86_64__)
#define ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define ARCH AUDIT_ARCH_AARCH64
#else
#error "no seccomp architecture for this machine"
#endif

#define TMPFILE_BIT (O_TMPFILE & ~O_DIRECTORY)
#define LOAD(field) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, field))
// The flags argument's low word (the bit lies there) refused, else allowed.
#define REFUSE_IF_TMPFILE(argument) \
    LOAD(args[argument]), BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, TMPFILE_BIT, 0, 1), \
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP), BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: no_tmpfile PROGRAM [ARGS...]\n");
        return 2;
    }
    struct sock_filter filter[] = {
        LOAD(arch),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        LOAD(nr),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 4),
        REFUSE_IF_TMPFILE(2),
#ifdef __NR_open
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 4),
        REFUSE_IF_TMPFILE(1),
#endif
        // openat2 takes its flags through a pointer: refused whole, as a
        // kernel without it would, so glibc cannot go round the filter.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        perror("no_tmpfile: seccomp");
        return 1;
    }
    execv(argv[1], argv + 1);
    perror("no_tmpfile: exec");
    return 127;
}
