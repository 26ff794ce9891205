# The target for what qrvtool pack reads: the formats library again, instrumented like the
# library, with the libraries it uses. Included by fuzz/CMakeLists.txt.
find_package(PkgConfig REQUIRED)
find_package(PNG REQUIRED)
find_package(GIF REQUIRED)
find_package(nlohmann_json REQUIRED)
pkg_check_modules(QRV_FUZZ_WEBP REQUIRED IMPORTED_TARGET libwebp libwebpmux)
pkg_check_modules(QRV_FUZZ_IMAGEQUANT REQUIRED IMPORTED_TARGET imagequant)

file(GLOB QRV_FUZZ_FORMATS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/formats/*.cpp)
add_library(qrv_fuzz_formats STATIC ${QRV_FUZZ_FORMATS_SOURCES})
target_include_directories(qrv_fuzz_formats PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(qrv_fuzz_formats PRIVATE -fsanitize=fuzzer-no-link
                       ${QRV_FUZZ_SANITIZER_OPTIONS})
target_link_libraries(qrv_fuzz_formats PUBLIC qrv_fuzz_library PNG::PNG GIF::GIF
                      PkgConfig::QRV_FUZZ_WEBP PkgConfig::QRV_FUZZ_IMAGEQUANT
                      nlohmann_json::nlohmann_json)
target_link_libraries(pack_inputs_fuzz PRIVATE qrv_fuzz_formats)
