# Runs at the end of `cmake --install`: writes the install list
# var/versionup.json and the release manifest var/ravelk-release.json for the
# files just installed, so that an installed folder is laid out as a release.
# Expects RAVELK_VERSION, RAVELK_PLATFORM and RAVELK_EXECUTABLE.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
set(files "${RAVELK_EXECUTABLE}")
list(SORT installed)
foreach(name IN LISTS installed)
  # Only the release's own files: the writable folders and the two lists
  # written here are not part of it.
  if(name STREQUAL RAVELK_EXECUTABLE OR name MATCHES "^(config|logdata|var)/")
    continue()
  endif()
  list(APPEND files "${name}")
endforeach()

set(install_json "")
foreach(name IN LISTS files)
  if(install_json)
    string(APPEND install_json ", ")
  endif()
  string(APPEND install_json "\"${name}\"")
endforeach()
file(MAKE_DIRECTORY "${root}/var")
file(WRITE "${root}/var/versionup.json"
     "{\"format\": 1, \"version\": \"${RAVELK_VERSION}\", \"install\": [${install_json}]}\n")
list(APPEND files "var/versionup.json")

set(hashes "")
foreach(name IN LISTS files)
  file(SHA256 "${root}/${name}" digest)
  if(hashes)
    string(APPEND hashes ",\n")
  endif()
  string(APPEND hashes "    \"${name}\": \"${digest}\"")
endforeach()
file(WRITE "${root}/var/ravelk-release.json"
     "{\n  \"product\": \"RAVELK\",\n  \"format\": 1,\n  \"platform\": \"${RAVELK_PLATFORM}\",\n"
     "  \"config_schema\": 1,\n  \"version\": \"${RAVELK_VERSION}\",\n  \"files\": {\n${hashes}\n  }\n}\n")
message(STATUS "Release manifest: ${root}/var/ravelk-release.json")
