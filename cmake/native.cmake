# Native build: unit tests (and benchmarks) of the platform-independent core.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB VEZIVOD_UNIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
add_executable(unit_tests ${VEZIVOD_UNIT_SOURCES})
target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(unit_tests PRIVATE vezivod_core GTest::gtest_main)
target_compile_options(unit_tests PRIVATE ${VEZIVOD_WARNINGS})
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)

# The startup-file cleaning when memory runs out: a program of its own whose
# malloc and realloc are wrapped at link time, so that its tests can refuse
# requests from a chosen size on. The library itself is not changed.
add_executable(alloc_fault_tests ${CMAKE_SOURCE_DIR}/tests/alloc/startup_alloc_test.cpp)
target_link_libraries(alloc_fault_tests PRIVATE vezivod_core GTest::gtest_main)
target_compile_options(alloc_fault_tests PRIVATE ${VEZIVOD_WARNINGS})
target_link_options(alloc_fault_tests PRIVATE -Wl,--wrap=malloc -Wl,--wrap=realloc)
gtest_discover_tests(alloc_fault_tests DISCOVERY_TIMEOUT 60)

add_test(NAME vezivod_tool
         COMMAND ${CMAKE_SOURCE_DIR}/tests/tool/test-vezivod $<TARGET_FILE:vezivod>)
add_test(NAME clean_startup_tool COMMAND ${CMAKE_SOURCE_DIR}/tests/tool/test-clean-startup $<TARGET_FILE:vezivod>)

if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
  add_subdirectory(bench)
endif()

option(VEZIVOD_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(VEZIVOD_FUZZ)
  add_subdirectory(tests/fuzz)
endif()
