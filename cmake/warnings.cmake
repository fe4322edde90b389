# Warning flags shared by every target of the project.
function(cm_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /utf-8)
    if(CM_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wno-sign-conversion)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC 12 reports -Wrestrict falsely inside std::string's operator+ at -O3.
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
    if(CM_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# The include roots of the unit in the current folder (src/<unit>), whose library is
# cm_<unit>. Code includes a unit's header as "<unit>/<name>.h"; src/ itself is on no include
# path. Instead each unit has two roots in the build folder, made at configure time, that
# hold one-line headers forwarding to the real ones:
#   include/<unit>/public/<unit>/    every header not listed as private: seen by the unit
#                                    and by whatever links it (PUBLIC links pass it on);
#   include/<unit>/private/<unit>/   the headers in CM_PRIVATE_HEADERS (set by the unit's
#                                    CMakeLists.txt; names relative to its folder, patterns
#                                    allowed): seen by the unit's own sources and by what
#                                    links cm_<unit>_internal, which only its tests do.
# So a unit reaches its own headers and the public ones of the units it builds on, and an
# include of a unit above it fails to compile. A forwarding header is rewritten only when
# its text changes, and the headers are globbed again at build time, so a new header
# appears without a rerun of CMake by hand and nothing is rebuilt for nothing.
function(cm_include_roots target mode)
  string(REGEX REPLACE "^cm_" "" unit ${target})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.h ${dir}/*.inc)
  set(private "")
  foreach(pattern ${CM_PRIVATE_HEADERS})
    file(GLOB found CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/${pattern})
    if(NOT found AND NOT pattern MATCHES "[*?]")
      message(FATAL_ERROR "CM_PRIVATE_HEADERS of ${unit}: no header ${dir}/${pattern}")
    endif()
    list(APPEND private ${found})
  endforeach()
  set(root ${PROJECT_BINARY_DIR}/include/${unit})
  set(made "")
  foreach(h ${headers})
    if(h IN_LIST private)
      set(out ${root}/private/${unit}/${h})
    else()
      set(out ${root}/public/${unit}/${h})
    endif()
    file(CONFIGURE OUTPUT ${out} CONTENT "#include \"${dir}/${h}\"\n" @ONLY)
    list(APPEND made ${out})
  endforeach()
  # A header removed or made private leaves no forwarding header behind.
  file(GLOB_RECURSE old ${root}/*)
  foreach(f ${old})
    if(NOT f IN_LIST made)
      file(REMOVE ${f})
    endif()
  endforeach()
  if(mode STREQUAL INTERFACE)
    target_include_directories(${target} INTERFACE ${root}/public ${CM_GENERATED_DIR})
  else()
    target_include_directories(${target} PUBLIC ${root}/public ${CM_GENERATED_DIR}
                                         PRIVATE ${root}/private)
  endif()
  add_library(${target}_internal INTERFACE)
  target_include_directories(${target}_internal INTERFACE ${root}/private)
  target_link_libraries(${target}_internal INTERFACE ${target})
endfunction()

# A static library of the project with its warnings set and its unit's include roots.
function(cm_library name)
  add_library(${name} STATIC ${ARGN})
  cm_warnings(${name})
  cm_include_roots(${name} STATIC)
endfunction()

# A unit library made of every .cpp file in its folder (an interface library while it has
# none yet), linked to the units it builds on.
function(cm_unit name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    cm_library(${name} ${sources})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    cm_include_roots(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()
