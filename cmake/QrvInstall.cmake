# Installing, in three components:
#   tools   the programs in bin/, the viewer in a folder of its own beside its font (it loads
#           default.fnt from the folder of its resolved path) with bin/QRVVIEW a link to it, and
#           a manual page for each program;
#   dev     the sprite and PCX library for other programs: its archives, its headers under
#           include/qrv/ (#include <qrv/image/sprite_file.h>), a CMake package
#           (find_package(qrv CONFIG): qrv::sprite and the folder targets qrv::image, qrv::pcx,
#           qrv::host), a pkg-config file (qrv) and the README's example program;
#   python  the Python module (python/).
set(QRV_VIEWER_DIR ${CMAKE_INSTALL_LIBDIR}/qrv)
install(TARGETS QRV2PCX qrvtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(TARGETS QRVVIEW RUNTIME DESTINATION ${QRV_VIEWER_DIR} COMPONENT tools)
install(FILES ${CMAKE_BINARY_DIR}/default.fnt DESTINATION ${QRV_VIEWER_DIR} COMPONENT tools)
file(RELATIVE_PATH QRV_VIEWER_FROM_BIN /${CMAKE_INSTALL_BINDIR} /${QRV_VIEWER_DIR}/QRVVIEW)
install(CODE "
  set(qrv_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${qrv_bin}\")
  file(REMOVE \"\${qrv_bin}/QRVVIEW\")
  file(CREATE_LINK ${QRV_VIEWER_FROM_BIN} \"\${qrv_bin}/QRVVIEW\" SYMBOLIC)
  message(STATUS \"Installing: \${qrv_bin}/QRVVIEW -> ${QRV_VIEWER_FROM_BIN}\")"
  COMPONENT tools)

# Manual pages, the changelog and the README go in compressed with gzip -9n (no name, no time
# stamp), as Debian's packages hold them.
find_program(QRV_GZIP gzip REQUIRED)
function(qrv_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${QRV_GZIP} -9nc ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  set_property(GLOBAL APPEND PROPERTY QRV_GZIPPED ${output})
endfunction()
set(QRV_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package-files)
foreach(page QRV2PCX QRVVIEW qrvtool)
  qrv_gzip(${PROJECT_SOURCE_DIR}/man/${page}.1 ${QRV_PACKAGE_FILES}/${page}.1.gz)
  install(FILES ${QRV_PACKAGE_FILES}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT tools)
endforeach()
qrv_gzip(${PROJECT_SOURCE_DIR}/README.md ${QRV_PACKAGE_FILES}/README.md.gz)
qrv_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${QRV_PACKAGE_FILES}/changelog.gz)
file(MAKE_DIRECTORY ${QRV_PACKAGE_FILES})
get_property(qrv_gzipped GLOBAL PROPERTY QRV_GZIPPED)
add_custom_target(qrv_package_files ALL DEPENDS ${qrv_gzipped})

# Each package's documentation folder, share/doc/<package>/: the README, the changelog and the
# package's own copyright file, packaging/<package>.copyright, in Debian's machine-readable
# form (QrvPackage.cmake calls this for every package).
function(qrv_install_package_docs component package)
  install(FILES ${QRV_PACKAGE_FILES}/README.md.gz ${QRV_PACKAGE_FILES}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${package}.copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} RENAME copyright
          COMPONENT ${component})
endfunction()

# Bash completion for qrvtool, where bash-completion loads it on first use.
install(FILES ${PROJECT_SOURCE_DIR}/completion/qrvtool.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME qrvtool
        COMPONENT tools)

# The Godot 3 import plugin, for a project to copy as its addons/qrv_sprites/.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/godot/addons/qrv_sprites
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/qrv-sprite-tools/godot/addons COMPONENT tools)

# The library. Debian looks for the libraries, CMake packages and pkg-config files of an
# architecture in lib/<its triplet>/, which CMake knows as CMAKE_LIBRARY_ARCHITECTURE there;
# GNUInstallDirs gives that folder only when the prefix is /usr at configure time, and the
# package goes under /usr whatever the build's prefix.
include(CMakePackageConfigHelpers)
set(QRV_LIBRARY_DIR ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_LIBDIR STREQUAL "lib")
  set(QRV_LIBRARY_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(QRV_CMAKE_DIR ${QRV_LIBRARY_DIR}/cmake/qrv)
install(TARGETS qrv_host qrv_image qrv_pcx qrv_sprite EXPORT qrv-targets
        ARCHIVE DESTINATION ${QRV_LIBRARY_DIR} COMPONENT dev)
foreach(folder host image pcx)
  file(GLOB headers ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qrv/${folder} COMPONENT dev)
endforeach()
install(EXPORT qrv-targets NAMESPACE qrv:: DESTINATION ${QRV_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qrv-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/qrv-config.cmake INSTALL_DESTINATION ${QRV_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/qrv-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qrv-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/qrv-config-version.cmake
        DESTINATION ${QRV_CMAKE_DIR} COMPONENT dev)
# The pkg-config file finds the prefix from its own place, so the installed tree can be moved
# (DESTDIR, --prefix at install time, an unpacked package).
file(RELATIVE_PATH QRV_PC_TO_PREFIX /${QRV_LIBRARY_DIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QRV_PC_TO_PREFIX "${QRV_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qrv.pc.in ${CMAKE_CURRENT_BINARY_DIR}/qrv.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qrv.pc DESTINATION ${QRV_LIBRARY_DIR}/pkgconfig
        COMPONENT dev)

# The library's example, the README's own text (the block after "<!-- example: edit_origin.cpp
# -->"), taken out when the build is configured and installed with the -dev package's
# documentation; the package test builds what is installed.
file(STRINGS ${PROJECT_SOURCE_DIR}/README.md qrv_readme_lines)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
set(qrv_example "")
set(qrv_in_example OFF)
set(qrv_after_marker OFF)
foreach(line IN LISTS qrv_readme_lines)
  if(qrv_in_example)
    if(line STREQUAL "```")
      break()
    endif()
    string(APPEND qrv_example "${line}\n")
  elseif(qrv_after_marker AND line STREQUAL "```cpp")
    set(qrv_in_example ON)
  elseif(line STREQUAL "<!-- example: edit_origin.cpp -->")
    set(qrv_after_marker ON)
  endif()
endforeach()
if(qrv_example STREQUAL "")
  message(FATAL_ERROR "README.md holds no example after <!-- example: edit_origin.cpp -->")
endif()
file(WRITE ${QRV_PACKAGE_FILES}/edit_origin.cpp "${qrv_example}")
install(FILES ${QRV_PACKAGE_FILES}/edit_origin.cpp
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libqrv-dev/examples COMPONENT dev)

include(cmake/QrvPackage.cmake)
