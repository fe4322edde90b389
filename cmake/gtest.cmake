# GoogleTest is built from the source that Debian's googletest package installs, so the
# native build and the MinGW cross build use the same code.
set(CM_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source folder")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${CM_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# One test executable per folder; CTest runs each executable once (under Wine for the
# Windows build, through CMAKE_CROSSCOMPILING_EMULATOR).
function(cm_test name)
  add_executable(${name} ${ARGN})
  cm_warnings(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE CM_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "TZ=Europe/Berlin")
endfunction()

# The tests of one folder: every *_test.cpp in it, one executable linked to the given
# libraries.
function(cm_test_folder name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(sources)
    cm_test(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARGN})
  endif()
endfunction()

# Local sites (tools/site) for the tests that require FIXTURE: started before them and
# ended after, on this computer, so the Windows build under Wine reaches the same Linux
# servers. The tests read the ports and the rest from the file DIR/info; give them its
# path in CM_SITES_INFO. Each folder gets sites of its own.
function(cm_site_fixture fixture dir)
  set(sites ${PROJECT_SOURCE_DIR}/tools/site/sites.sh)
  add_test(NAME ${fixture}_start COMMAND bash ${sites} start ${dir}
                                         ${PROJECT_SOURCE_DIR}/tools/site/site.js)
  set_tests_properties(${fixture}_start PROPERTIES FIXTURES_SETUP ${fixture})
  add_test(NAME ${fixture}_stop COMMAND bash ${sites} stop ${dir})
  set_tests_properties(${fixture}_stop PROPERTIES FIXTURES_CLEANUP ${fixture})
endfunction()
