# ARDENTIN.COM: the core and src/pc/dos compiled for a 386 in real mode,
# linked into a flat .COM file. Built by default wherever g++ can target
# -m16 (Debian's g++-multilib); not in the sanitizer build.
option(ARDENTINE_DOS "Build ARDENTIN.COM (needs g++-multilib)" ON)

set(ARDENTINE_DOS_SOURCES
  src/pc/dos/crt0.S
  src/pc/dos/dos_console.cpp
  src/pc/dos/dos_disk.cpp
  src/pc/dos/dos_heap.cpp
  src/pc/dos/dos_start.cpp
  src/pc/dos/memory_routines.cpp
)
# -ffixed-edi: gcc's 16-bit output writes string instructions (movsb and
# the like) without the address-size prefix, so they would address
# through SI and DI and miss everything above 64 KiB. String instructions
# need EDI; with it reserved gcc emits none. make_com.sh checks the result.
set(ARDENTINE_DOS_FLAGS
  -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -fno-pic
  -fno-stack-protector -fno-asynchronous-unwind-tables -nostdlib -ffixed-edi)
set(ARDENTINE_DOS_STACK 16384)

set(ARDENTINE_DOS_WORKS OFF)
if(ARDENTINE_DOS AND NOT ARDENTINE_SANITIZE)
  set(probe ${CMAKE_BINARY_DIR}/dos_probe.cpp)
  file(WRITE ${probe} "#include <cstdint>\n#include <span>\nuint32_t Probe(std::span<const uint8_t> b) { return b.size(); }\n")
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 ${ARDENTINE_DOS_FLAGS} -c ${probe} -o ${CMAKE_BINARY_DIR}/dos_probe.o
    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(ARDENTINE_DOS_WORKS ON)
  else()
    message(STATUS "ARDENTIN.COM not built: ${CMAKE_CXX_COMPILER} cannot compile -m16 (install g++-multilib)")
  endif()
endif()

# ardentine_dos_program(TARGET DIRECTORY flat|segment [DEFINITIONS...]):
# DIRECTORY/ARDENTIN.COM.
function(ardentine_dos_program target directory heap)
  add_executable(${target} ${ARDENTINE_CORE_SOURCES} ${ARDENTINE_DOS_SOURCES})
  # Only the DOS flags: nothing of the host's directory-wide options.
  set_target_properties(${target} PROPERTIES
    COMPILE_OPTIONS "" LINK_OPTIONS ""
    OUTPUT_NAME ardentin SUFFIX .elf RUNTIME_OUTPUT_DIRECTORY ${directory}
    LINK_DEPENDS "${CMAKE_SOURCE_DIR}/src/pc/dos/ardentin.ld;${CMAKE_SOURCE_DIR}/src/pc/dos/make_com.sh")
  target_include_directories(${target} PRIVATE src)
  target_compile_definitions(${target} PRIVATE ARDENTINE_DOS_STACK=${ARDENTINE_DOS_STACK} ${ARGN})
  target_compile_options(${target} PRIVATE ${ARDENTINE_DOS_FLAGS} -Wall -Wextra
    $<$<BOOL:${ARDENTINE_WERROR}>:-Werror>)
  target_link_options(${target} PRIVATE -m16 -nostdlib -static -no-pie
    -Wl,--build-id=none -Wl,--no-warn-rwx-segments -T ${CMAKE_SOURCE_DIR}/src/pc/dos/ardentin.ld)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND sh ${CMAKE_SOURCE_DIR}/src/pc/dos/make_com.sh ${CMAKE_OBJCOPY} ${CMAKE_OBJDUMP} ${CMAKE_NM}
            $<TARGET_FILE:${target}> ${directory}/ARDENTIN.COM ${heap}
    VERBATIM)
endfunction()

if(ARDENTINE_DOS_WORKS)
  enable_language(ASM)
  ardentine_dos_program(ardentin_com ${CMAKE_BINARY_DIR} flat)
  # The heap confined to the program's segment, as in virtual-8086 mode.
  ardentine_dos_program(ardentin_com_segment_heap ${CMAKE_BINARY_DIR}/dos-segment-heap segment
    ARDENTINE_DOS_SEGMENT_HEAP)
endif()
if(ARDENTINE_TESTS)
  add_subdirectory(tests/dos)
endif()
