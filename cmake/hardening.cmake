# The hardening a distribution asks of a program, for the Linux build: a position-independent
# executable, checked buffer functions (_FORTIFY_SOURCE, which needs the optimiser, so not in
# Debug builds), and the dynamic linker's tables made read-only after start-up with every
# symbol bound at once (RELRO, BIND_NOW). Stack protection is left out: it costs the store's
# JSON reading about 3%, which the program's own bounds checks make up for.
option(CM_HARDEN "Build with the usual hardening flags (Linux)" ON)
if(CM_HARDEN AND NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # The static libraries only ever go into an executable (no shared library is built), so
  # they are compiled as its own code is, -fPIE rather than -fPIC: their globals and
  # thread-local variables are then reached directly, not through the GOT or a TLS call.
  set(CMAKE_C_COMPILE_OPTIONS_PIC ${CMAKE_C_COMPILE_OPTIONS_PIE})
  set(CMAKE_CXX_COMPILE_OPTIONS_PIC ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  # No function of theirs can be interposed either: the compiler may inline and call them
  # directly within their own files.
  add_compile_options(-fno-semantic-interposition)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
