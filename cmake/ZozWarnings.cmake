# Warnings as errors for the project's own code. Third-party headers come in
# through imported targets and are treated as system headers.
function(zoz_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-align
    -Wimplicit-fallthrough -Werror)
endfunction()

# A static library of the project with the usual settings. Every library
# but the application's is listed for the layering check (ZozLayering.cmake).
function(zoz_library name)
  add_library(${name} STATIC ${ARGN})
  zoz_warnings(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(NOT name STREQUAL "zoz_app")
    set_property(GLOBAL APPEND PROPERTY ZOZ_AREA_LIBRARIES ${name})
  endif()
endfunction()

# A GoogleTest executable registered with ctest.
function(zoz_test name)
  add_executable(${name} ${ARGN})
  zoz_warnings(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ZOZ_TEST_ROOT=${CMAKE_BINARY_DIR}/test-tmp")
endfunction()
