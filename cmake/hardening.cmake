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
  # The static libraries are built as position-independent code (-fPIC) but only ever go
  # into the one executable: no function of theirs can be interposed, so the compiler may
  # inline and call them directly within their own files, as -fPIE lets it in the program.
  add_compile_options(-fno-semantic-interposition)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
