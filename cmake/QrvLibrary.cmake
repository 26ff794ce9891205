# qrv_add_library(NAME SOURCES file... [PUBLIC dep...] [PRIVATE dep...])
#
# One static library of one folder: the target qrv_NAME (alias qrv::NAME), its headers found
# from the source root ("image/sprite_file.h") in the tree and as <qrv/image/sprite_file.h> from the
# prefix's include/ when installed (the installed headers find their neighbours by relative paths).
# The absolute paths of its sources are kept in the global property QRV_SOURCES_NAME, for the
# fuzz build, which compiles them again with coverage instrumentation.
function(qrv_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;PUBLIC;PRIVATE")
  add_library(qrv_${name} STATIC ${arg_SOURCES})
  add_library(qrv::${name} ALIAS qrv_${name})
  set_target_properties(qrv_${name} PROPERTIES EXPORT_NAME ${name} POSITION_INDEPENDENT_CODE ON)
  target_include_directories(qrv_${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(qrv_${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  # What the installed headers need, as a minimum (the build itself is C++20).
  target_compile_features(qrv_${name} PUBLIC cxx_std_17)
  foreach(source IN LISTS arg_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND absolute_sources ${source})
  endforeach()
  set_property(GLOBAL PROPERTY QRV_SOURCES_${name} ${absolute_sources})
endfunction()
