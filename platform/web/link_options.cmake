# How a program on the web backend (qrv_backend_web) is linked: a module the page instantiates
# once per run (createQrv), its waits yielding to the page through Asyncify, with default.fnt
# inside.
set(QRV_WEB_FONT "" CACHE FILEPATH "default.fnt made by the native build, embedded in the page")
if(NOT QRV_WEB_FONT)
  message(FATAL_ERROR "QRV_WEB_FONT must name the default.fnt of a native build")
endif()
# Bulk memory (memcpy and memset as memory.copy and memory.fill) is compiled into everything of
# the page's build by the top-level build file; the program links it too.
# SIMD for the conversion of each presented picture to canvas pixels.
set_source_files_properties(web/web_backend.cpp PROPERTIES COMPILE_OPTIONS -msimd128)
target_link_options(qrv_backend_web INTERFACE
  -mbulk-memory
  -msimd128
  -sASYNCIFY
  -sASYNCIFY_STACK_SIZE=16384
  -sMODULARIZE=1
  -sEXPORT_NAME=createQrv
  -sENVIRONMENT=web
  -sEXIT_RUNTIME=1
  -sDYNAMIC_EXECUTION=0
  -sALLOW_MEMORY_GROWTH=1
  # A file that asks more than this is refused like any frame the reader cannot hold.
  -sMAXIMUM_MEMORY=1024MB
  -sEXPORTED_FUNCTIONS=_main,_malloc,_exit,_qrv_key_word
  -sEXPORTED_RUNTIME_METHODS=FS,ccall
  --embed-file ${QRV_WEB_FONT}@/default.fnt)
