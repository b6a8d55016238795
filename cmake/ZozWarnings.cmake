# Warnings as errors for the project's own code. Third-party headers come in
# through imported targets and are treated as system headers.
function(zoz_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-align
    -Wimplicit-fallthrough -Werror)
endfunction()

# A static library of the project with the usual settings. Every library
# but the application's is listed for the layering check (ZozLayering.cmake).
# With ZOZ_UNITY_BUILD each library compiles as a few joined sources
# (the top CMakeLists.txt says why).
function(zoz_library name)
  add_library(${name} STATIC ${ARGN})
  zoz_warnings(${name})
  if(ZOZ_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    # GCC takes every joined file for a header and would warn of each
    # file-local type that a class of such a file holds.
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(NOT name STREQUAL "zoz_app")
    set_property(GLOBAL APPEND PROPERTY ZOZ_AREA_LIBRARIES ${name})
  endif()
endfunction()

# A GoogleTest executable registered with ctest, compiled as one source
# when ZOZ_TEST_UNITY_BUILD is on (tests/CMakeLists.txt says why).
# zoz_test(<name> [ALONE <gtest filter>] <sources>...): the cases the filter
# names measure real time against the machine's own clock (sound that a
# sound server takes, say) and run while no other test does.
function(zoz_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ZOZ_TEST "" "ALONE" "")
  add_executable(${name} ${ZOZ_TEST_UNPARSED_ARGUMENTS})
  zoz_warnings(${name})
  if(ZOZ_TEST_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    # GCC takes every joined file for a header and would warn of each
    # file-local type that a class of such a file holds.
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  if(ZOZ_TEST_ALONE)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ZOZ_TEST_ALONE}"
      PROPERTIES ENVIRONMENT "ZOZ_TEST_ROOT=${CMAKE_BINARY_DIR}/test-tmp")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${ZOZ_TEST_ALONE}"
      PROPERTIES ENVIRONMENT "ZOZ_TEST_ROOT=${CMAKE_BINARY_DIR}/test-tmp" RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "ZOZ_TEST_ROOT=${CMAKE_BINARY_DIR}/test-tmp")
  endif()
endfunction()
