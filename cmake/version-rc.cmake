# Writes the DLL's version resource script (cmake -P, run by every build so
# that the commit id is never stale; the file is rewritten only when its text
# changes, so an unchanged commit relinks nothing).
#   -DTEMPLATE=version.rc.in -DOUTPUT=version.rc -DSOURCE_DIR=... -DGIT=git
#   -DVERSION=1.2.3 -DCOMMIT=id (a given commit id; empty: asked of git)
#   and for the shell DLLs' template (tools/shell/version.rc.in)
#   -DDESCRIPTION=text -DINTERNAL_NAME=name (the file is name.dll)
#
# The commit id is HEAD's, with "-modified" when tracked files differ from it
# or untracked files are present: a build of a commit names it, and two builds
# of one commit name it alike. Outside a git checkout of SOURCE_DIR (an
# exported source tree) the Comments value is left out.
cmake_minimum_required(VERSION 3.25)

set(commit "${COMMIT}")
if(commit STREQUAL "" AND GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
  # Only this tree's own repository counts, not one that merely encloses it.
  if(rc EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(rc EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --verify HEAD
                    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
    execute_process(COMMAND "${GIT}" --no-optional-locks -C "${SOURCE_DIR}" status --porcelain
                            --untracked-files=normal
                    OUTPUT_VARIABLE changes RESULT_VARIABLE status_rc ERROR_QUIET)
    if(rc EQUAL 0 AND status_rc EQUAL 0)
      set(commit "${head}")
      if(NOT changes STREQUAL "")
        string(APPEND commit "-modified")
      endif()
    endif()
  endif()
endif()
if(NOT commit STREQUAL "" AND NOT commit MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f]+(-modified)?$")
  message(FATAL_ERROR "version resource: '${commit}' is not a commit id")
endif()

if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "version resource: '${VERSION}' is not MAJOR.MINOR.PATCH")
endif()
set(VERSION_MAJOR ${CMAKE_MATCH_1})
set(VERSION_MINOR ${CMAKE_MATCH_2})
set(VERSION_PATCH ${CMAKE_MATCH_3})
if(commit STREQUAL "")
  set(COMMENTS_VALUE "")
else()
  set(COMMENTS_VALUE "VALUE \"Comments\",         \"commit ${commit}\"")
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
