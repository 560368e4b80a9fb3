# SPDX-License-Identifier: MIT
# ARDENTIN.COM: the core and src/pc/dos compiled for a 386 in real mode,
# linked into a flat .COM file. Built by default wherever g++ can target
# -m16 (Debian's g++-multilib); not in the sanitizer build. A build with
# the tests needs it (their DOS half would silently go missing otherwise);
# a build without them goes on without the program.
option(ARDENTINE_DOS "Build ARDENTIN.COM (needs g++-multilib)" ON)

# What every .COM of the project takes from the DOS layer (the memory
# checker of the tests too), then the rest of ARDENTIN.COM's.
set(ARDENTINE_DOS_BASE_SOURCES
  ${CMAKE_SOURCE_DIR}/src/pc/dos/crt0.S
  ${CMAKE_SOURCE_DIR}/src/pc/dos/dos_console.cpp
  ${CMAKE_SOURCE_DIR}/src/pc/dos/dos_xms.cpp
  ${CMAKE_SOURCE_DIR}/src/pc/dos/memory_routines.cpp
)
set(ARDENTINE_DOS_SOURCES
  ${ARDENTINE_DOS_BASE_SOURCES}
  ${CMAKE_SOURCE_DIR}/src/pc/dos/dos_disk.cpp
  ${CMAKE_SOURCE_DIR}/src/pc/dos/dos_heap.cpp
  ${CMAKE_SOURCE_DIR}/src/pc/dos/dos_local.cpp
  ${CMAKE_SOURCE_DIR}/src/pc/dos/dos_start.cpp
  ${CMAKE_SOURCE_DIR}/src/pc/dos/dos_store.cpp
  ${CMAKE_SOURCE_DIR}/src/pc/dos/com_stub.S
)
# -ffixed-edi: gcc's 16-bit output writes string instructions (movsb and
# the like) without the address-size prefix, so they would address
# through SI and DI and miss everything above 64 KiB. String instructions
# need EDI; with it reserved gcc emits none. make_com.sh checks the result.
# -mregparm=3 and -flto: arguments in registers and one program-wide
# optimisation take a sixth off the code, which is room the segment's heap
# keeps under a memory manager; less inlining of what is not marked inline
# saves some 300 bytes more. Assembly called with arguments says
# regparm(0) where it is declared.
set(ARDENTINE_DOS_FLAGS
  -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -fno-pic
  -fno-stack-protector -fno-asynchronous-unwind-tables -nostdlib -ffixed-edi
  -mregparm=3 -flto --param=max-inline-insns-auto=4 -DARDENTINE_DOS_MACHINE)
# The deepest call path the compiler's -fcallgraph-info=su shows (at the
# link, where -flto compiles) is 11.5 KiB: a tree copy following a link,
# whose walk loads the link's directory and ends on a Fatal; the
# partition list through a chain of logical partitions (its visit an
# indirect call, added to the graph by hand), 11.0 KiB. The rest is for
# the BIOS, DOS and interrupt handlers, which run on it.
set(ARDENTINE_DOS_STACK 14336)

set(ARDENTINE_DOS_WORKS OFF)
if(ARDENTINE_DOS AND NOT ARDENTINE_SANITIZE)
  set(probe ${CMAKE_BINARY_DIR}/dos_probe.cpp)
  file(WRITE ${probe} "#include <cstdint>\n#include <span>\nuint32_t Probe(std::span<const uint8_t> b) { return b.size(); }\n")
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 ${ARDENTINE_DOS_FLAGS} -c ${probe} -o ${CMAKE_BINARY_DIR}/dos_probe.o
    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(ARDENTINE_DOS_WORKS ON)
  elseif(ARDENTINE_TESTS)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} cannot compile -m16, so neither ARDENTIN.COM nor its "
      "tests would be built: install g++-multilib, or configure with -DARDENTINE_DOS=OFF to build "
      "and test without the DOS program")
  else()
    message(STATUS "ARDENTIN.COM not built: ${CMAKE_CXX_COMPILER} cannot compile -m16 (install g++-multilib)")
  endif()
endif()

# ardentine_dos_com(TARGET COM_FILE flat|segment|tool SOURCES... [DEFINITIONS...] [SCRIPT ld]):
# a .COM file linked from SOURCES; flat and segment say where its heap is.
# SCRIPT ardentin_split.ld: code in a segment of its own (com_stub.S moves
# it there), the default ardentin.ld: one segment for all.
function(ardentine_dos_com target com kind)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "SCRIPT" "SOURCES;DEFINITIONS")
  if(NOT arg_SCRIPT)
    set(arg_SCRIPT ardentin.ld)
  endif()
  get_filename_component(directory ${com} DIRECTORY)
  get_filename_component(name ${com} NAME_WE)
  string(TOLOWER ${name} name)
  add_executable(${target} ${arg_SOURCES})
  # Only the DOS flags: nothing of the host's directory-wide options.
  set_target_properties(${target} PROPERTIES
    COMPILE_OPTIONS "" LINK_OPTIONS ""
    OUTPUT_NAME ${name} SUFFIX .elf RUNTIME_OUTPUT_DIRECTORY ${directory}
    LINK_DEPENDS "${CMAKE_SOURCE_DIR}/src/pc/dos/${arg_SCRIPT};${CMAKE_SOURCE_DIR}/src/pc/dos/make_com.sh")
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(${target} PRIVATE ARDENTINE_DOS_STACK=${ARDENTINE_DOS_STACK} ${arg_DEFINITIONS})
  target_compile_options(${target} PRIVATE ${ARDENTINE_DOS_FLAGS} -Wall -Wextra
    $<$<BOOL:${ARDENTINE_WERROR}>:-Werror>)
  target_link_options(${target} PRIVATE ${ARDENTINE_DOS_FLAGS} -static -no-pie
    -Wl,--build-id=none -Wl,--no-warn-rwx-segments -T ${CMAKE_SOURCE_DIR}/src/pc/dos/${arg_SCRIPT})
  # Code and data addresses overlap in the two-segment layout: each is an
  # offset in a segment of its own.
  if(arg_SCRIPT STREQUAL "ardentin_split.ld")
    target_link_options(${target} PRIVATE -Wl,--no-check-sections)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND sh ${CMAKE_SOURCE_DIR}/src/pc/dos/make_com.sh ${CMAKE_OBJCOPY} ${CMAKE_OBJDUMP} ${CMAKE_NM}
            $<TARGET_FILE:${target}> ${com} ${kind}
    VERBATIM)
endfunction()

if(ARDENTINE_DOS_WORKS)
  enable_language(ASM)
  ardentine_dos_com(ardentin_com ${CMAKE_BINARY_DIR}/ARDENTIN.COM flat
    SOURCES ${ARDENTINE_CORE_SOURCES} ${ARDENTINE_DOS_SOURCES} SCRIPT ardentin_split.ld)
  # The heap confined to the program's segment, as in virtual-8086 mode.
  ardentine_dos_com(ardentin_com_segment_heap ${CMAKE_BINARY_DIR}/dos-segment-heap/ARDENTIN.COM segment
    SOURCES ${ARDENTINE_CORE_SOURCES} ${ARDENTINE_DOS_SOURCES} DEFINITIONS ARDENTINE_DOS_SEGMENT_HEAP
    SCRIPT ardentin_split.ld)
  # The DOS side's own text, beside the program: CR LF, as DOS's TYPE and
  # EDIT want it.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/ARDENTIN.TXT
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/doc/ardentin.txt -DOUT=${CMAKE_BINARY_DIR}/ARDENTIN.TXT
            -P ${CMAKE_SOURCE_DIR}/src/pc/dos/crlf.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/doc/ardentin.txt ${CMAKE_SOURCE_DIR}/src/pc/dos/crlf.cmake)
  add_custom_target(ardentin_txt ALL DEPENDS ${CMAKE_BINARY_DIR}/ARDENTIN.TXT)
  include(${CMAKE_SOURCE_DIR}/src/pc/boot/boot.cmake)
  # For the tests: flat real mode believed in but never set up, which only
  # a CPU that enforces real-mode limits can tell.
  if(ARDENTINE_TESTS AND ARDENTINE_BOOT_WORKS)
    ardentine_dos_com(ardentin_com_no_flat_setup ${CMAKE_BINARY_DIR}/dos-no-flat-setup/ARDENTIN.COM flat
      SOURCES ${ARDENTINE_CORE_SOURCES} ${ARDENTINE_DOS_SOURCES} DEFINITIONS ARDENTINE_DOS_NO_FLAT_SETUP
      SCRIPT ardentin_split.ld)
    ardentine_boot_image(boot_image_no_flat_setup ardentin_com_no_flat_setup
      ${CMAKE_BINARY_DIR}/dos-no-flat-setup/ARDENTIN.COM ${CMAKE_BINARY_DIR}/dos-no-flat-setup/ARDENTIN.IMG
      ${CMAKE_BINARY_DIR}/dos-no-flat-setup/ardentine.iso)
    # And the build that stays within its segment's limits, as under V86
    # mode: a CPU that enforces them faults at any access past them.
    ardentine_boot_image(boot_image_segment_heap ardentin_com_segment_heap
      ${CMAKE_BINARY_DIR}/dos-segment-heap/ARDENTIN.COM ${CMAKE_BINARY_DIR}/dos-segment-heap/ARDENTIN.IMG
      ${CMAKE_BINARY_DIR}/dos-segment-heap/ardentine.iso)
  endif()
endif()
