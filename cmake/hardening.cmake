# The hardening a distribution builds its programs with, for the Linux build: position-
# independent executables, checked buffer functions (_FORTIFY_SOURCE, which needs the
# optimiser, so not in Debug builds), stack protection, and the dynamic linker's tables
# made read-only after start-up with every symbol bound at once (RELRO, BIND_NOW).
option(CM_HARDEN "Build with the usual hardening flags (Linux)" ON)
if(CM_HARDEN AND NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection
                      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
    add_compile_options(-fcf-protection)
  endif()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
