# Where the gzip compressor (libdeflate) comes from: this project's own rules, no part of libdeflate. Linux: Debian's libdeflate-dev, its static library.
# Windows: its compression sources, from the Debian source package that scripts/setup-deps
# fetches, checks and keeps in its cache folder, built here into a static library, so that
# the exe stays one file.
if(WIN32)
  if(DEFINED ENV{CM_DEPS_CACHE})
    set(cm_deps_cache $ENV{CM_DEPS_CACHE})
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(cm_deps_cache $ENV{XDG_CACHE_HOME}/cindermoth-sync)
  else()
    set(cm_deps_cache $ENV{HOME}/.cache/cindermoth-sync)
  endif()
  set(CM_LIBDEFLATE_SOURCE ${cm_deps_cache}/libdeflate/source
      CACHE PATH "libdeflate's unpacked source package (scripts/setup-deps package)")
  if(NOT EXISTS ${CM_LIBDEFLATE_SOURCE}/lib/deflate_compress.c)
    message(FATAL_ERROR "no libdeflate source in ${CM_LIBDEFLATE_SOURCE}: "
                        "run scripts/setup-deps package (or set CM_LIBDEFLATE_SOURCE)")
  endif()
  set(lib ${CM_LIBDEFLATE_SOURCE}/lib)
  # Compression and the gzip wrapper with its CRC-32 (and the processor check that picks
  # the CRC-32 kernel); decompression is left out.
  add_library(cm_libdeflate STATIC ${lib}/deflate_compress.c ${lib}/gzip_compress.c
                                   ${lib}/crc32.c ${lib}/utils.c ${lib}/x86/cpu_features.c)
  set_target_properties(cm_libdeflate PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
  # The optimisation its own build uses.
  target_compile_options(cm_libdeflate PRIVATE -O2 -fomit-frame-pointer)
  target_include_directories(cm_libdeflate SYSTEM PUBLIC ${CM_LIBDEFLATE_SOURCE})
  add_library(cm::libdeflate ALIAS cm_libdeflate)
else()
  # The static library rather than libdeflate0's shared one: Debian's shared build of 1.14
  # takes about 1.5 times as long at level 9 as its static build on this program's payloads
  # (1.97 s against 1.34 s for a 24 MB store), which gives back most of what libdeflate
  # gains over zlib.
  find_path(CM_LIBDEFLATE_INCLUDE libdeflate.h REQUIRED)
  find_library(CM_LIBDEFLATE_STATIC NAMES libdeflate.a REQUIRED)
  add_library(cm::libdeflate STATIC IMPORTED GLOBAL)
  set_target_properties(cm::libdeflate PROPERTIES IMPORTED_LOCATION ${CM_LIBDEFLATE_STATIC}
                                                  INTERFACE_INCLUDE_DIRECTORIES ${CM_LIBDEFLATE_INCLUDE})
endif()
