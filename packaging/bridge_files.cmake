# Assembles the files the service hands to installers and the host embeds under "bridge/":
# the two installers with the build's service origin written in, the bridge binary under its
# platform name, files.json listing it and SHA256SUMS.
#
#   cmake -DSOURCE=<installers folder> -DOUT=<folder> -DBINARY=<bridge> -DNAME=<file name>
#         -DORIGIN=<https origin> [-DSTRIP=<strip program>] -P bridge_files.cmake
foreach(required SOURCE OUT BINARY NAME ORIGIN)
  if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
    message(FATAL_ERROR "bridge_files.cmake needs -D${required}=")
  endif()
endforeach()
if(NOT NAME MATCHES "^[a-z0-9-]+(\\.exe)?$")
  message(FATAL_ERROR "bridge file name '${NAME}' is not a plain lower-case name")
endif()

file(MAKE_DIRECTORY "${OUT}")

# The installers carry the origin on one fixed line each; the service rewrites the same line.
function(write_installer source target pattern line)
  file(READ "${source}" text)
  string(REGEX MATCHALL "${pattern}" found "${text}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${source} must hold exactly one origin line matching ${pattern}")
  endif()
  string(REGEX REPLACE "${pattern}" "${line}" text "${text}")
  file(WRITE "${target}.new" "${text}")
  file(RENAME "${target}.new" "${target}")
endfunction()
write_installer("${SOURCE}/install.sh" "${OUT}/install.sh"
  "\nKESTRELVANE_DEFAULT_ORIGIN='[^'\n]*'\n" "\nKESTRELVANE_DEFAULT_ORIGIN='${ORIGIN}'\n")
write_installer("${SOURCE}/install.ps1" "${OUT}/install.ps1"
  "\n    \\$DefaultOrigin = '[^'\n]*'\n" "\n    \$DefaultOrigin = '${ORIGIN}'\n")

# The served binary carries no debug information: it is downloaded by every installer.
file(COPY_FILE "${BINARY}" "${OUT}/${NAME}.new")
if(STRIP)
  execute_process(COMMAND "${STRIP}" --strip-debug "${OUT}/${NAME}.new" RESULT_VARIABLE stripped)
  if(NOT stripped EQUAL 0)
    message(FATAL_ERROR "could not strip ${BINARY}")
  endif()
endif()
file(CHMOD "${OUT}/${NAME}.new" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(RENAME "${OUT}/${NAME}.new" "${OUT}/${NAME}")

file(SHA256 "${OUT}/${NAME}" sum)
file(WRITE "${OUT}/files.json" "[\"${NAME}\"]\n")
# Written last: the build uses it as the sign that the folder is complete.
file(WRITE "${OUT}/SHA256SUMS.new" "${sum}  ${NAME}\n")
file(RENAME "${OUT}/SHA256SUMS.new" "${OUT}/SHA256SUMS")
