# Installing, in three components:
#   tools   the programs in bin/, the viewer in a folder of its own beside its font (it loads
#           default.fnt from the folder of its resolved path) with bin/QRVVIEW a link to it, and
#           a manual page for each program;
#   dev     the sprite and PCX library for other programs: its archives, its headers under
#           include/qrv/, a CMake package (find_package(qrv CONFIG): qrv::sprite and the folder
#           targets qrv::image, qrv::pcx, qrv::host) and a pkg-config file (qrv);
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
install(FILES ${PROJECT_SOURCE_DIR}/man/QRV2PCX.1 ${PROJECT_SOURCE_DIR}/man/QRVVIEW.1
              ${PROJECT_SOURCE_DIR}/man/qrvtool.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

# The library.
include(CMakePackageConfigHelpers)
set(QRV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qrv)
install(TARGETS qrv_host qrv_image qrv_pcx qrv_sprite EXPORT qrv-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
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
file(RELATIVE_PATH QRV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QRV_PC_TO_PREFIX "${QRV_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qrv.pc.in ${CMAKE_CURRENT_BINARY_DIR}/qrv.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qrv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

include(cmake/QrvPackage.cmake)
