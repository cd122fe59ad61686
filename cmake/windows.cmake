# Windows builds (MinGW-w64): the DLL, the command-line host and the Windows
# tests. Everything is linked statically against libgcc, libstdc++ and
# winpthreads so that the DLL needs only system DLLs on a clean Windows.
enable_language(RC)
# windres through a wrapper that names its files relative to the build folder:
# windres passes them to its preprocessor through the shell, which an
# absolute path with a quote in it breaks (cmake/windres-relative).
# The rule is a shell command line: the wrapper's path goes in single quotes.
string(REPLACE "'" "'\\''" vezivod_windres_wrapper "${CMAKE_SOURCE_DIR}/cmake/windres-relative")
set(CMAKE_RC_COMPILE_OBJECT
    "'${vezivod_windres_wrapper}' <CMAKE_RC_COMPILER> -O coff <DEFINES> <INCLUDES> <FLAGS> <SOURCE> <OBJECT>")
set(VEZIVOD_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

# The version resource is written at build time (cmake/version-rc.cmake), so
# that the commit id it names is that of the build, not of the configure run.
find_package(Git QUIET)
add_custom_target(vezivod_version_rc
  COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${CMAKE_SOURCE_DIR}/src/host/version.rc.in
          -DOUTPUT=${CMAKE_BINARY_DIR}/version.rc -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DGIT=${GIT_EXECUTABLE} -DVERSION=${PROJECT_VERSION} -DCOMMIT=${VEZIVOD_COMMIT}
          -P ${CMAKE_SOURCE_DIR}/cmake/version-rc.cmake
  BYPRODUCTS ${CMAKE_BINARY_DIR}/version.rc
  COMMENT "Version resource"
  VERBATIM)

# The exports' Win32 files, compiled once for the DLL and for the shells
# built from the same core (the NSIS plugin).
add_library(vezivod_win_obj OBJECT ${VEZIVOD_WIN_SOURCES})
target_include_directories(vezivod_win_obj PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(vezivod_win_obj PRIVATE ${VEZIVOD_WARNINGS})

add_library(VEZIVOD SHARED
  $<TARGET_OBJECTS:vezivod_core_obj>
  $<TARGET_OBJECTS:vezivod_win_obj>
  ${CMAKE_SOURCE_DIR}/src/host/VEZIVOD.def
  ${CMAKE_BINARY_DIR}/version.rc)
target_include_directories(VEZIVOD PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(VEZIVOD PRIVATE ${VEZIVOD_WARNINGS})
target_link_options(VEZIVOD PRIVATE ${VEZIVOD_STATIC_RUNTIME})
target_link_libraries(VEZIVOD PRIVATE user32 advapi32)
set_target_properties(VEZIVOD PROPERTIES PREFIX "" OUTPUT_NAME VEZIVOD IMPORT_PREFIX "" )

# What the DLL does not use stays out of it: each function and table in a
# section of its own, and the linker drops the sections nothing refers to.
# The library throws no exception, so its code has no landing pads (which
# would bring in C++'s exception runtime). The 32-bit ABI unwinds through
# frames without tables (SEH is kept on the stack there), so its 32-bit code
# carries no unwind tables; 64-bit Windows needs them (.pdata, .xdata) for
# every frame, so they stay there. The core's objects go into the programs
# too, where they change nothing: none of them throws or is thrown through.
set(VEZIVOD_DLL_CODE_OPTIONS -ffunction-sections -fdata-sections -fno-exceptions)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  list(APPEND VEZIVOD_DLL_CODE_OPTIONS -fno-asynchronous-unwind-tables -fno-unwind-tables)
endif()
target_compile_options(vezivod_core_obj PRIVATE ${VEZIVOD_DLL_CODE_OPTIONS})
# The exports' Win32 files too: their unwind tables (about 1 KB in the 32-bit
# DLL) are nothing the DLL needs, as the core's are not.
target_compile_options(vezivod_win_obj PRIVATE ${VEZIVOD_DLL_CODE_OPTIONS})
target_compile_options(VEZIVOD PRIVATE ${VEZIVOD_DLL_CODE_OPTIONS})
target_link_options(VEZIVOD PRIVATE LINKER:--gc-sections)
# The shells' DLLs alike, the shared layer they link included: there it
# matters more than size, as an installer loads the NSIS plugin for every
# call. C++'s exception runtime allocates its emergency pool (73 KB on
# 64-bit) when the library loads and never frees it; and on 32-bit, code
# with unwind tables brings in libgcc's DWARF unwinder, whose frame
# registration at load goes through winpthreads' pthread_once, which takes a
# thread-local storage slot that it never gives back: after about a thousand
# calls no slot was left, and the plugin no longer loaded.
target_compile_options(vezivod_service PRIVATE ${VEZIVOD_DLL_CODE_OPTIONS})
add_dependencies(VEZIVOD vezivod_version_rc)

# vezivod and qvhost take their command lines through wmain (-municode):
# the wide-character form, not the ANSI code page's best fit.
target_link_options(vezivod PRIVATE ${VEZIVOD_STATIC_RUNTIME} -municode)

file(GLOB VEZIVOD_QVHOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/qvhost/*.cpp)
add_executable(qvhost ${VEZIVOD_QVHOST_SOURCES})
target_include_directories(qvhost PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR} ${VEZIVOD_GENERATED_INCLUDE})
target_compile_options(qvhost PRIVATE ${VEZIVOD_WARNINGS})
target_link_libraries(qvhost PRIVATE vezivod_codepage)
target_link_options(qvhost PRIVATE ${VEZIVOD_STATIC_RUNTIME} -municode)

# vezivod_program_version(TARGET NAME DESCRIPTION): the version resource of
# the program NAME.exe, which names it by DESCRIPTION, as every shipped image
# has one (scripts/release-tool check-pe).
function(vezivod_program_version target name description)
  set(rc ${CMAKE_BINARY_DIR}/version-${target}-exe.rc)
  add_custom_target(${target}_program_version_rc
    COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${CMAKE_SOURCE_DIR}/tools/common/program_version.rc.in
            -DOUTPUT=${rc} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DGIT=${GIT_EXECUTABLE} -DVERSION=${PROJECT_VERSION} -DCOMMIT=${VEZIVOD_COMMIT}
            -DDESCRIPTION=${description} -DINTERNAL_NAME=${name}
            -P ${CMAKE_SOURCE_DIR}/cmake/version-rc.cmake
    BYPRODUCTS ${rc}
    COMMENT "Version resource of ${name}.exe"
    VERBATIM)
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} ${target}_program_version_rc)
endfunction()
# The stack protector's guard drawn cheaply at load, in the programs and the
# shells' DLLs (below); VEZIVOD.dll, loaded once by its host, keeps libssp's
# own way and its size.
set(VEZIVOD_STACK_GUARD ${CMAKE_SOURCE_DIR}/tools/common/stack_guard_win.cpp)
target_sources(qvhost PRIVATE ${VEZIVOD_STACK_GUARD})
target_sources(vezivod PRIVATE ${VEZIVOD_STACK_GUARD})
vezivod_program_version(qvhost qvhost "qvhost, the script host for VEZIVOD.dll")
vezivod_program_version(vezivod vezivod "vezivod, the offline password and startup-file tool")

# vezivod_shell_dll(TARGET NAME FOLDER DEF DESCRIPTION SOURCE... [DEFINE d...]):
# a DLL named NAME.dll in bin/FOLDER, made of the core, the exports' Win32
# files, the service (src/service) and SOURCE, exporting what
# DEF lists, with a version resource that names it by DESCRIPTION.
set(VEZIVOD_SHELL_DLLS "")
function(vezivod_shell_dll target name folder def description)
  cmake_parse_arguments(PARSE_ARGV 5 arg "" "" "DEFINE")
  set(rc ${CMAKE_BINARY_DIR}/version-${target}.rc)
  add_custom_target(${target}_version_rc
    COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${CMAKE_SOURCE_DIR}/tools/shell/version.rc.in
            -DOUTPUT=${rc} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DGIT=${GIT_EXECUTABLE} -DVERSION=${PROJECT_VERSION} -DCOMMIT=${VEZIVOD_COMMIT}
            -DDESCRIPTION=${description} -DINTERNAL_NAME=${name}
            -P ${CMAKE_SOURCE_DIR}/cmake/version-rc.cmake
    BYPRODUCTS ${rc}
    COMMENT "Version resource of ${folder}/${name}.dll"
    VERBATIM)
  add_library(${target} SHARED
    $<TARGET_OBJECTS:vezivod_core_obj>
    $<TARGET_OBJECTS:vezivod_win_obj>
    ${arg_UNPARSED_ARGUMENTS} ${VEZIVOD_STACK_GUARD} ${def} ${rc})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tools)
  target_compile_definitions(${target} PRIVATE ${arg_DEFINE})
  target_compile_options(${target} PRIVATE ${VEZIVOD_WARNINGS})
  target_link_options(${target} PRIVATE ${VEZIVOD_STATIC_RUNTIME})
  target_link_libraries(${target} PRIVATE vezivod_service user32 advapi32)
  target_compile_options(${target} PRIVATE ${VEZIVOD_DLL_CODE_OPTIONS})
  target_link_options(${target} PRIVATE LINKER:--gc-sections)
  # Flavours share a file name: each its own folder, its import library too.
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/${folder}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/${folder})
  add_dependencies(${target} ${target}_version_rc)
  set(VEZIVOD_SHELL_DLLS ${VEZIVOD_SHELL_DLLS} ${target} PARENT_SCOPE)
endfunction()

# nsVezivod.dll, the NSIS plugin, in NSIS's flavours of this width: the
# 32-bit build makes x86-ansi and x86-unicode, the 64-bit one amd64-unicode.
file(GLOB VEZIVOD_NSIS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/nsis/*.cpp)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VEZIVOD_NSIS_FLAVOURS x86-ansi x86-unicode)
else()
  set(VEZIVOD_NSIS_FLAVOURS amd64-unicode)
endif()
foreach(flavour ${VEZIVOD_NSIS_FLAVOURS})
  string(REPLACE "-" "_" id ${flavour})
  set(defines "")
  if(flavour MATCHES "unicode$")
    set(defines NSVEZIVOD_UNICODE)
  endif()
  vezivod_shell_dll(nsvezivod_${id} nsVezivod nsis/${flavour} ${CMAKE_SOURCE_DIR}/tools/nsis/nsVezivod.def
                    "nsVezivod NSIS plugin (${flavour})" ${VEZIVOD_NSIS_SOURCES} DEFINE ${defines})
endforeach()

# VezivodMsi.dll, the Windows Installer custom actions, for packages of this
# width: msi/x86 from the 32-bit build, msi/x64 from the 64-bit one.
file(GLOB VEZIVOD_MSI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/msi/*.cpp)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VEZIVOD_MSI_ARCH x86)
else()
  set(VEZIVOD_MSI_ARCH x64)
endif()
vezivod_shell_dll(vezivod_msi VezivodMsi msi/${VEZIVOD_MSI_ARCH} ${CMAKE_SOURCE_DIR}/tools/msi/VezivodMsi.def
                  "VezivodMsi Windows Installer custom actions (${VEZIVOD_MSI_ARCH})" ${VEZIVOD_MSI_SOURCES})
target_link_libraries(vezivod_msi PRIVATE msi)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The entries are __stdcall (_Name@4); the .def exports them by their
  # plain names, as Windows Installer looks them up.
  target_link_options(vezivod_msi PRIVATE -Wl,--enable-stdcall-fixup)
endif()

if(VEZIVOD_RELEASE)
  foreach(target VEZIVOD qvhost vezivod ${VEZIVOD_SHELL_DLLS})
    vezivod_split_debug(${target})
  endforeach()
endif()

# Everything below is the Windows tests.
if(NOT VEZIVOD_TESTS)
  return()
endif()

# GoogleTest from Debian's sources, cross-built for the Windows tests.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

file(GLOB VEZIVOD_WINTEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/win/*.cpp)
add_executable(win_tests ${VEZIVOD_WINTEST_SOURCES})
target_include_directories(win_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR})
target_link_libraries(win_tests PRIVATE vezivod_service vezivod_core vezivod_codepage gtest user32 advapi32 version msi psapi)
target_compile_options(win_tests PRIVATE ${VEZIVOD_WARNINGS})
target_link_options(win_tests PRIVATE ${VEZIVOD_STATIC_RUNTIME})
# A second Windows program that appends to the startup file while the
# cleaning runs (the tests start it beside qvhost and vezivod).
add_executable(startup_appender ${CMAKE_SOURCE_DIR}/tests/winapp/startup_appender.cpp)
target_compile_options(startup_appender PRIVATE ${VEZIVOD_WARNINGS})
target_link_options(startup_appender PRIVATE ${VEZIVOD_STATIC_RUNTIME})
# A program that runs another and writes its exit code to a file: the code
# Windows gives, which a SIGKILL from Wine as the program exits does not hide
# (the console test runs both programs through it).
add_executable(record_exit ${CMAKE_SOURCE_DIR}/tests/winapp/record_exit.cpp)
target_compile_options(record_exit PRIVATE ${VEZIVOD_WARNINGS})
target_link_options(record_exit PRIVATE ${VEZIVOD_STATIC_RUNTIME})
target_link_libraries(record_exit PRIVATE shell32)
add_dependencies(win_tests VEZIVOD qvhost vezivod startup_appender record_exit ${VEZIVOD_SHELL_DLLS})
# The offline tool's registry-file reader and verdicts, checked against
# Registry Editor's import.
target_link_libraries(win_tests PRIVATE vezivod_tool)

# The Windows tests run through run-gtest under the emulator that the preset
# names (Wine), which counts a run by its printed verdict when Wine kills the
# program as it exits; the DLL is found beside the test program. They run in
# a few processes, each a group of tests, not one process a test: starting a
# Windows program costs seconds under Wine (more under qemu-i386) while most
# tests take milliseconds. A failing group prints every test's verdict.
set_target_properties(win_tests PROPERTIES CROSSCOMPILING_EMULATOR
                      "${CMAKE_SOURCE_DIR}/tests/wine/run-gtest;${CMAKE_CROSSCOMPILING_EMULATOR}")
# vezivod_win_test_group(NAME FILTER SECONDS [SHARDS n] [PROPERTIES ...]):
# the tests FILTER selects, in SHARDS processes (gtest's own sharding; 1 by
# default), each given SECONDS under the runner, which scales that by the
# machine's measured pace (tests/wine/wine-env.sh). CTest's own limit is a
# backstop well beyond it.
function(vezivod_win_test_group name filter seconds)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "SHARDS" "PROPERTIES")
  if(NOT arg_SHARDS)
    set(arg_SHARDS 1)
  endif()
  math(EXPR last "${arg_SHARDS} - 1")
  foreach(index RANGE ${last})
    set(test win/${name})
    set(environment VEZIVOD_WINE_TIMEOUT=${seconds})
    if(arg_SHARDS GREATER 1)
      math(EXPR number "${index} + 1")
      set(test win/${name}/${number}-of-${arg_SHARDS})
      list(APPEND environment GTEST_TOTAL_SHARDS=${arg_SHARDS} GTEST_SHARD_INDEX=${index})
    endif()
    add_test(NAME ${test} COMMAND win_tests --gtest_filter=${filter})
    set_tests_properties(${test} PROPERTIES TIMEOUT 7200 ENVIRONMENT "${environment}" ${arg_PROPERTIES})
  endforeach()
endfunction()
set(VEZIVOD_STARTUP_FILE_TESTS "StartupFile.*:MsiStartupFile.*")
# Tests that start Windows programs from inside Wine run alone: under
# qemu-i386, such a test beside other Wine programs in its prefix is often
# killed (SIGKILL) as it exits, after it has passed.
set(VEZIVOD_CHILD_PROCESS_TESTS "RegImportTest.*:RegistryViews.*:TextModel.*:StoredTextTest.*:Pages/*")
# The table of registry files: regedit imports and exports each file of a
# group, many programs a test, and slow ones under qemu-i386; the generator's
# files (one regedit run each) likewise.
set(VEZIVOD_REGEDIT_TABLE_TESTS "Groups/RegeditTableTest.*:RegeditOverWeakValues.*")
vezivod_win_test_group(in_process "-SystemActionsReboot.*:StartupFile*:MsiStartupFile.*:MsiInstall.*:Dlls/SoakTest.*:${VEZIVOD_CHILD_PROCESS_TESTS}:${VEZIVOD_REGEDIT_TABLE_TESTS}"
                       600 SHARDS 4)
vezivod_win_test_group(child_processes "${VEZIVOD_CHILD_PROCESS_TESTS}" 900 PROPERTIES RUN_SERIAL TRUE)
vezivod_win_test_group(regedit_table "${VEZIVOD_REGEDIT_TABLE_TESTS}" 1800 PROPERTIES RUN_SERIAL TRUE)
# Every shipped DLL loaded and called many times (tests/win/soak_test.cpp):
# the short form, holding the startup file, the passwords key and the Run
# keys. VEZIVOD_SOAK=full for the long one (with a longer
# VEZIVOD_WINE_TIMEOUT).
vezivod_win_test_group(soak "Dlls/SoakTest.*" 1800 PROPERTIES RESOURCE_LOCK startup_file)
# The tests of C:\Autoexec.bat, and the script that stages faults on it from
# the Unix side, take turns on the file. StartupFileUnderLimit.* runs only
# inside that script, under a file-size limit.
vezivod_win_test_group(startup_file "${VEZIVOD_STARTUP_FILE_TESTS}" 1200 PROPERTIES RESOURCE_LOCK startup_file)
# The custom actions run by msiexec, in packages that wixl builds around this
# width's VezivodMsi.dll: the tests' own (tests/msi/actions.wxs), and the
# shipped example, built in a folder laid out as the package's msi/. Each
# test installs and removes packages several times, on the startup file too.
find_program(VEZIVOD_WIXL wixl REQUIRED)
set(VEZIVOD_MSI_TEST_PACKAGES ${CMAKE_BINARY_DIR}/bin/msi-tests)
add_custom_command(OUTPUT ${VEZIVOD_MSI_TEST_PACKAGES}/actions.msi
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VEZIVOD_MSI_TEST_PACKAGES}
  COMMAND ${VEZIVOD_WIXL} -a ${VEZIVOD_MSI_ARCH} -D Platform=${VEZIVOD_MSI_ARCH}
          -D VezivodMsi=msi/${VEZIVOD_MSI_ARCH}/VezivodMsi.dll
          -o ${VEZIVOD_MSI_TEST_PACKAGES}/actions.msi ${CMAKE_SOURCE_DIR}/tests/msi/actions.wxs
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  DEPENDS vezivod_msi ${CMAKE_SOURCE_DIR}/tests/msi/actions.wxs
  COMMENT "Test package msi-tests/actions.msi"
  VERBATIM)
add_custom_command(OUTPUT ${VEZIVOD_MSI_TEST_PACKAGES}/example.msi
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VEZIVOD_MSI_TEST_PACKAGES} ${CMAKE_BINARY_DIR}/bin/msi/Examples
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/bin/msi/Examples
          ${VEZIVOD_WIXL} -a ${VEZIVOD_MSI_ARCH} -D Platform=${VEZIVOD_MSI_ARCH}
          -o ${VEZIVOD_MSI_TEST_PACKAGES}/example.msi ${CMAKE_SOURCE_DIR}/msi/Examples/Setup.wxs
  DEPENDS vezivod_msi ${CMAKE_SOURCE_DIR}/msi/Examples/Setup.wxs
  COMMENT "The example msi/Examples/Setup.wxs as msi-tests/example.msi"
  VERBATIM)
add_custom_target(vezivod_msi_test_packages
  DEPENDS ${VEZIVOD_MSI_TEST_PACKAGES}/actions.msi ${VEZIVOD_MSI_TEST_PACKAGES}/example.msi)
add_dependencies(win_tests vezivod_msi_test_packages)
vezivod_win_test_group(msi_install "MsiInstall.*" 1200 PROPERTIES RESOURCE_LOCK startup_file)
add_test(NAME startup_file_unix
         COMMAND ${CMAKE_SOURCE_DIR}/tests/tool/test-startup-file
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:win_tests> $<TARGET_FILE:qvhost>)
set_tests_properties(startup_file_unix PROPERTIES TIMEOUT 600 RESOURCE_LOCK startup_file)
# The log-off test runs its child in a prefix of its own, made on first use:
# that may take many minutes on a busy machine.
target_compile_definitions(win_tests PRIVATE VEZIVOD_WINE_RUNNER="${CMAKE_CROSSCOMPILING_EMULATOR}")
vezivod_win_test_group(log_off "SystemActionsReboot.*" 1080)
add_test(NAME vezivod_exe
         COMMAND ${CMAKE_SOURCE_DIR}/tests/tool/test-vezivod-exe
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:vezivod>)
add_test(NAME vezivod_exe_messages
         COMMAND ${CMAKE_SOURCE_DIR}/tests/tool/test-messages exe
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:vezivod>)
# Both programs on a console (a pseudo-terminal that Wine makes one of).
add_test(NAME console_exe
         COMMAND ${CMAKE_SOURCE_DIR}/tests/tool/test-console-exe
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:vezivod> $<TARGET_FILE:qvhost>
                 $<TARGET_FILE:record_exit>)
add_test(NAME qvhost_script
         COMMAND ${CMAKE_SOURCE_DIR}/tests/tool/test-qvhost
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:qvhost> ${PROJECT_VERSION})
# check-dll itself tells a DLL by the PE header's flag: an .exe, which
# imports DLLs as well, is not taken for one.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_test(NAME check_dll_tells_an_exe
           COMMAND sh -c "\"$0\" \"$1\" | grep -q 'not a DLL'"
                   ${CMAKE_SOURCE_DIR}/tests/win32/check-dll $<TARGET_FILE:qvhost>)
endif()
# The NSIS plugin in installers that makensis builds, one flavour each, run
# under Wine; they clean the startup file, so they take turns on it.
foreach(flavour ${VEZIVOD_NSIS_FLAVOURS})
  string(REPLACE "-" "_" id ${flavour})
  add_test(NAME nsis_${id}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/nsis/test-nsis ${CMAKE_CROSSCOMPILING_EMULATOR} ${flavour}
                   ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(nsis_${id} PROPERTIES TIMEOUT 1200 RESOURCE_LOCK startup_file)
  # An installer that calls every plugin function in a loop: 150 rounds,
  # 1,200 plugin loads, past the 1,085 at which the 32-bit plugin once ran
  # out of thread-local storage slots and the installer ended with exit 3
  # (about 30 s a flavour under qemu-i386). VEZIVOD_NSIS_SOAK_ROUNDS=2000
  # for the long form.
  add_test(NAME nsis_soak_${id}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/nsis/test-nsis-soak ${CMAKE_CROSSCOMPILING_EMULATOR} ${flavour}
                   ${CMAKE_BINARY_DIR}/bin 150)
  set_tests_properties(nsis_soak_${id} PROPERTIES TIMEOUT 1200 RESOURCE_LOCK startup_file)
endforeach()
add_test(NAME clean_startup_exe
         COMMAND ${CMAKE_SOURCE_DIR}/tests/tool/test-clean-startup-exe
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:vezivod> $<TARGET_FILE:startup_appender>)
# These two run alone. clean_startup_exe stops and kills Windows programs
# from the Unix side (SIGSTOP, SIGKILL, SIGINT at random moments), which can
# hold up the other programs of the prefix; each of the two has failed once
# on a busy machine beside another test's programs.
set_tests_properties(qvhost_script clean_startup_exe PROPERTIES RUN_SERIAL TRUE)
