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

# A static library of the project with its warnings set.
function(cm_library name)
  add_library(${name} STATIC ${ARGN})
  cm_warnings(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CM_GENERATED_DIR})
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
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${CM_GENERATED_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()
