# Release settings (VEZIVOD_RELEASE, the win32-release and win64-release
# presets): the same commit gives the same bytes in any folder at any time,
# and the binaries ship stripped, their debug information in a file beside.

# No build path in any file: source and build folders are named by fixed
# relative names in debug information, __FILE__ and assertions.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=./build>")

# Static libraries without member dates, owners or modes.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()

if(WIN32)
  # The PE header's and the export directory's time stamps stay 0 instead of
  # the link time.
  add_link_options(LINKER:--no-insert-timestamp)
endif()

if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "release builds need objcopy to split off the debug information")
endif()

# vezivod_split_debug(TARGET): after each link, the debug information moves to
# TARGET_FILE.debug and the binary is stripped, keeping a .gnu_debuglink
# (the debug file's name and CRC) so that debuggers find it beside the binary.
# objcopy writes a PE file's time stamp afresh, from SOURCE_DATE_EPOCH when
# set, else the clock: 0, as the linker left it.
function(vezivod_split_debug target)
  set(file $<TARGET_FILE:${target}>)
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug ${file} ${file}.debug
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${file}.debug ${file}
    VERBATIM)
endfunction()
