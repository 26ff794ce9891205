# Debian packages of the installed tree, one a component: cpack -G DEB in the build folder makes
#   qrv-sprite-tools   the programs (component tools)
#   libqrv-dev         the sprite and PCX library for other programs (component dev)
# and, when the Python module is built, python3-qrv (component python, python/CMakeLists.txt).
# Each is lintian-clean (scripts/test-package.sh runs lintian): its documentation folder holds
# the README, the changelog and its own copyright file (packaging/<package>.copyright, in
# Debian's machine-readable form: MIT, and GPL-3+ as a whole where libimagequant is linked),
# manual pages are compressed, and every line of a description fits in 80 columns.
set(CPACK_PACKAGE_NAME qrv-sprite-tools)
set(CPACK_PACKAGE_VENDOR "QRV sprite tools")
# No person's address: a name of the reserved top-level domain .invalid, which never delivers
# mail (a package's contact must have a domain; lintian refuses localhost).
set(CPACK_PACKAGE_CONTACT "QRV sprite tools maintainers <maintainers@qrv-sprite-tools.invalid>")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack puts it above every component's own description,
# which gives each package its own first line as the summary.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE qrv-sprite-tools)  # the one source of all; the changelog's name
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools dev)
if(TARGET qrv_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qrv-sprite-tools)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "QRV sprite files: converter to PCX, viewer, and export to PNG, GIF and WebP
QRV2PCX converts the frames of a QRV sprite file to PCX, QRVVIEW shows and
plays them, and qrvtool describes sprite files, exports their frames with their
origins as PNG, sprite sheets, GIF and WebP animations, and packs edited frames
back into a sprite file.")
# dpkg-shlibdeps (dpkg-dev) works out the library packages the programs need.
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqrv-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "QRV sprite file and PCX library: development files
The reader and writer of QRV sprite files (multi-frame 8-bit indexed sprites
with an origin and a palette for every frame) and of PCX images, as static
libraries with their C++17 headers (namespace qrv), a CMake package
(find_package(qrv CONFIG), target qrv::sprite), a pkg-config file (qrv) and
an example program that edits a sprite file. MIT licence.")

if(NOT CPACK_DEBIAN_PYTHON_PACKAGE_NAME)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qrv)
endif()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  qrv_install_package_docs(${component} ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
endforeach()

include(CPack)
