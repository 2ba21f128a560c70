# SPDX-License-Identifier: AGPL-3.0-or-later
# Install-time step of a Windows package: copies into CMAKE_INSTALL_PREFIX every DLL that
# VELMORA_BUNDLE_FILES (programs and plugins) load, directly or through other DLLs, found in
# VELMORA_BUNDLE_DIRS. A DLL found in none of them belongs to the system and stays out.
#
# CMake compares DLL names in lower case, as Windows does, so on a case-sensitive file system it
# cannot find Qt6Core.dll for the import "Qt6Core.dll"; those names are matched here by hand and
# the search runs again from the DLLs so found, until nothing new turns up.

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${VELMORA_BUNDLE_OBJDUMP}")

# Every file in the search folders, by its lower-case name.
set(candidates "")
foreach(dir IN LISTS VELMORA_BUNDLE_DIRS)
  file(GLOB dlls LIST_DIRECTORIES false "${dir}/*.dll" "${dir}/*.DLL")
  list(APPEND candidates ${dlls})
endforeach()

set(bundled "")
set(system "")
set(pending ${VELMORA_BUNDLE_FILES})
while(pending)
  file(GET_RUNTIME_DEPENDENCIES
    LIBRARIES ${pending}
    DIRECTORIES ${VELMORA_BUNDLE_DIRS}
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved)
  set(pending "")
  foreach(name IN LISTS unresolved)
    set(match "")
    foreach(candidate IN LISTS candidates)
      get_filename_component(candidate_name "${candidate}" NAME)
      string(TOLOWER "${candidate_name}" candidate_lower)
      if(candidate_lower STREQUAL name)
        set(match "${candidate}")
        break()
      endif()
    endforeach()
    if(match)
      list(APPEND resolved "${match}")
    else()
      list(APPEND system "${name}")
    endif()
  endforeach()
  foreach(dll IN LISTS resolved)
    list(FIND bundled "${dll}" known)
    if(known EQUAL -1)
      list(APPEND bundled "${dll}")
      list(APPEND pending "${dll}")
    endif()
  endforeach()
endwhile()

list(REMOVE_DUPLICATES system)
foreach(dll IN LISTS bundled)
  file(INSTALL "${dll}" DESTINATION "${CMAKE_INSTALL_PREFIX}")
  # The toolchain's own DLLs come with their debugging sections (libstdc++ alone is 20 MB of them).
  get_filename_component(name "${dll}" NAME)
  if(VELMORA_BUNDLE_STRIP)
    execute_process(COMMAND "${VELMORA_BUNDLE_STRIP}" --strip-debug "${CMAKE_INSTALL_PREFIX}/${name}")
  endif()
endforeach()
message(STATUS "DLLs left to the system: ${system}")
