# Writes the version texts of the build into OUTPUT (run with cmake -P at every
# build; the file changes only when a text does).
function(git_text out)
  execute_process(COMMAND git ${ARGN} WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR text STREQUAL "")
    set(text "unknown")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

git_text(hash rev-parse --short=8 HEAD)
git_text(branch rev-parse --abbrev-ref HEAD)
git_text(status status --porcelain --untracked-files=no)
if(status STREQUAL "unknown")
  set(dirty false)
else()
  set(dirty true)
endif()
if(status STREQUAL "unknown" OR status STREQUAL "")
  set(dirty false)
endif()
string(TIMESTAMP date "%Y-%m-%d" UTC)
if(NOT RELEASE_VERSION)
  set(RELEASE_VERSION "unknown")
endif()

file(WRITE ${OUTPUT}.new "// Generated at build time.
#define TESSARIN_GIT_HASH \"${hash}\"
#define TESSARIN_GIT_BRANCH \"${branch}\"
#define TESSARIN_BUILD_DATE \"${date}\"
#define TESSARIN_VERSION \"${RELEASE_VERSION}\"
#define TESSARIN_TARGET ${TARGET_NUMBER}
#define TESSARIN_BUILD_IS_DIRTY ${dirty}
#define TESSARIN_GIT_ORIGIN \"${GIT_ORIGIN}\"
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
