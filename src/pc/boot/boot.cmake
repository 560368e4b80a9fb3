# SPDX-License-Identifier: MIT
# ARDENTIN.IMG and ardentine.iso: ARDENTIN.COM, unchanged, inside the
# project's boot loader, for a PC with no DOS. Built with the DOS program;
# needs nasm and xorriso (required when the tests are built, as their
# QEMU half would go missing otherwise).
find_program(ARDENTINE_NASM nasm)
find_program(ARDENTINE_XORRISO xorriso)
set(ARDENTINE_BOOT_WORKS OFF)
if(ARDENTINE_NASM AND ARDENTINE_XORRISO)
  set(ARDENTINE_BOOT_WORKS ON)
elseif(ARDENTINE_TESTS)
  message(FATAL_ERROR "nasm and xorriso make the boot images, which the tests boot under QEMU: "
    "install nasm and xorriso, or configure with -DARDENTINE_DOS=OFF")
else()
  message(STATUS "ARDENTIN.IMG and ardentine.iso not built: nasm or xorriso missing")
endif()

# ardentine_boot_image(TARGET COM_TARGET COM IMG ISO)
function(ardentine_boot_image target com_target com img iso)
  set(loader ${CMAKE_SOURCE_DIR}/src/pc/boot/loader.asm)
  # Every .asm here is the loader's: loader.asm includes the others (nasm's
  # -MD leaves included files out of what it lists).
  file(GLOB loader_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/pc/boot/*.asm)
  set(script ${CMAKE_SOURCE_DIR}/src/pc/boot/make_image.sh)
  add_custom_command(OUTPUT ${img} ${iso}
    COMMAND sh ${script} ${ARDENTINE_NASM} ${ARDENTINE_XORRISO} ${loader} ${com} ${img} ${iso}
    DEPENDS ${loader_files} ${script} ${com_target}
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${img} ${iso})
endfunction()

if(ARDENTINE_BOOT_WORKS)
  ardentine_boot_image(boot_images ardentin_com ${CMAKE_BINARY_DIR}/ARDENTIN.COM
    ${CMAKE_BINARY_DIR}/ARDENTIN.IMG ${CMAKE_BINARY_DIR}/ardentine.iso)
endif()
