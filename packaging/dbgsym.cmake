# CPack post-build step: puts right what CMake 3.25's debug-symbols package gets wrong, so that it
# installs and passes lintian like one made by Debian's own tools: md5sums naming the files by
# their path in the package (CPack writes its build folder's), the debug file not executable, and
# the documentation folder a link to the main package's, whose copyright and changelog cover it.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  set(root "${package}.root")
  file(REMOVE_RECURSE "${root}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${root}" COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE debug_files LIST_DIRECTORIES false RELATIVE "${root}"
       "${root}/usr/lib/debug/*")
  if(NOT debug_files)
    message(FATAL_ERROR "${package}: no debug files")
  endif()
  set(md5sums "")
  foreach(file IN LISTS debug_files)
    file(CHMOD "${root}/${file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 "${root}/${file}" sum)
    string(APPEND md5sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE "${root}/DEBIAN/md5sums" "${md5sums}")
  file(MAKE_DIRECTORY "${root}/usr/share/doc")
  file(CREATE_LINK "${CPACK_PACKAGE_NAME}" "${root}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym"
       SYMBOLIC)
  # xz at its fastest: on the 45 MB of debug information the default level takes four times as
  # long for a package 2 MB smaller.
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -z1 --build "${root}" "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${root}")
endforeach()
