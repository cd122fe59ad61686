# Native build: unit tests (and benchmarks) of the platform-independent core.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB VEZIVOD_UNIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
add_executable(unit_tests ${VEZIVOD_UNIT_SOURCES})
target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR})
target_link_libraries(unit_tests PRIVATE vezivod_core vezivod_codepage GTest::gtest_main)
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

# Every library function the tool calls is bound when it starts: a call
# bound on first use saves the registers on the stack, and with them whatever
# part of a secret they held then.
target_link_options(vezivod PRIVATE -Wl,-z,now)

# The service: its password functions.
file(GLOB VEZIVOD_SERVICE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/service/*.cpp)
add_executable(service_tests ${VEZIVOD_SERVICE_TEST_SOURCES})
target_include_directories(service_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR})
target_link_libraries(service_tests PRIVATE vezivod_service vezivod_core GTest::gtest_main)
target_compile_options(service_tests PRIVATE ${VEZIVOD_WARNINGS})
# The table of operations' test reads the .def files and the plugin's macros.
target_compile_definitions(service_tests PRIVATE VEZIVOD_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(service_tests DISCOVERY_TIMEOUT 60)

# The Windows suites' emulator: which runs it counts (tests/wine/run-gtest).
add_test(NAME wine_run_gtest COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/test-run-gtest)
add_test(NAME wine_judge COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/test-judge)
add_test(NAME vezivod_tool
         COMMAND ${CMAKE_SOURCE_DIR}/tests/tool/test-vezivod $<TARGET_FILE:vezivod>)
# The messages' table, shared with vezivod.exe (vezivod_exe_messages).
add_test(NAME vezivod_messages
         COMMAND ${CMAKE_SOURCE_DIR}/tests/tool/test-messages native $<TARGET_FILE:vezivod>)

# The offline tool run as a process (agreement with the exports, output
# failures, the terminal) and in-process (no secret left on the stack).
find_package(Threads REQUIRED)
file(GLOB VEZIVOD_TOOL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/tool/*.cpp)
add_executable(tool_tests ${VEZIVOD_TOOL_TEST_SOURCES})
target_include_directories(tool_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR})
target_link_libraries(tool_tests PRIVATE vezivod_tool GTest::gtest_main Threads::Threads)
target_compile_options(tool_tests PRIVATE ${VEZIVOD_WARNINGS})
target_compile_definitions(tool_tests PRIVATE VEZIVOD_TOOL_PATH="$<TARGET_FILE:vezivod>")
add_dependencies(tool_tests vezivod)
gtest_discover_tests(tool_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-ToolWipe.*")
# The stack scan needs frames on the real stack: AddressSanitizer's fake
# stacks (detect_stack_use_after_return) would hide them, and the control fails.
gtest_discover_tests(tool_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "ToolWipe.*"
                     PROPERTIES ENVIRONMENT
                     "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=0")
add_test(NAME clean_startup_tool COMMAND ${CMAKE_SOURCE_DIR}/tests/tool/test-clean-startup $<TARGET_FILE:vezivod>)

# Libraries preloaded into the tool by the tests, never linked into it:
# fault_inject makes chosen C library calls fail (fsync, rename, read, pread,
# pwrite, lstat, realloc, fclose) as a failing disk or allocator would, or
# raises a signal or runs a command right after one; memory_scan searches
# the tool's memory for secrets when it ends.
add_library(fault_inject SHARED ${CMAKE_SOURCE_DIR}/tests/preload/fault_inject.cpp)
target_compile_options(fault_inject PRIVATE ${VEZIVOD_WARNINGS})
target_link_libraries(fault_inject PRIVATE ${CMAKE_DL_LIBS})
add_library(memory_scan SHARED ${CMAKE_SOURCE_DIR}/tests/preload/memory_scan.cpp)
target_compile_options(memory_scan PRIVATE ${VEZIVOD_WARNINGS})
add_test(NAME clean_startup_faults
         COMMAND ${CMAKE_SOURCE_DIR}/tests/tool/test-clean-startup-faults
                 $<TARGET_FILE:vezivod> $<TARGET_FILE:fault_inject>)
# Under AddressSanitizer the heap and its shadow are reservations of
# terabytes, which no search can read: the memory search runs in the plain
# build only.
if(NOT CMAKE_CXX_FLAGS MATCHES "fsanitize=address")
  add_test(NAME tool_memory_at_exit
           COMMAND ${CMAKE_SOURCE_DIR}/tests/tool/test-tool-memory
                   $<TARGET_FILE:vezivod> $<TARGET_FILE:memory_scan>)
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
  add_subdirectory(bench)
endif()

option(VEZIVOD_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(VEZIVOD_FUZZ)
  add_subdirectory(tests/fuzz)
endif()

# The offline tool's own code without glibc's checked copies: with them its
# decrypt command left the password on the dead stack, copied inside one of
# glibc's checked functions where the tool cannot wipe it
# (ToolWipe.NoCommandLeavesASecretOnTheStack). "SHELL:" keeps CMake from
# dropping the -U as a repeat of the one before -D_FORTIFY_SOURCE=2.
target_compile_options(vezivod_tool PRIVATE "SHELL:-U _FORTIFY_SOURCE")
target_compile_options(vezivod PRIVATE "SHELL:-U _FORTIFY_SOURCE")
