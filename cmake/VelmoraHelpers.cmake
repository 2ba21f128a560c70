# SPDX-License-Identifier: AGPL-3.0-or-later
# Shared CMake helpers of the project.

function(velmora_apply_sanitizers sanitizers)
  if(sanitizers)
    add_compile_options(-fsanitize=${sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${sanitizers})
  endif()
endfunction()

# AddressSanitizer and UndefinedBehaviorSanitizer in every target of a fuzz build. The code the
# fuzzer steers by gets libFuzzer's coverage instrumentation besides (velmora_fuzz_coverage); the
# fuzz binaries add the fuzzer's own main (-fsanitize=fuzzer), the tests their usual one.
function(velmora_apply_fuzzing)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELMORA_FUZZ needs clang (CC=clang-16 CXX=clang++-16), not "
                        "${CMAKE_CXX_COMPILER_ID}")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endfunction()

# libFuzzer's coverage instrumentation in the sources of TARGET.
function(velmora_fuzz_coverage target)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
endfunction()

# Precompiles HEADERS for TARGET, and for the targets that name it in velmora_reuse_pch. Clang
# only: GCC 12 reports its false -Warray-bounds in std::string's inlined copies when <string> comes
# from a precompiled header, where the same header included as text is quiet.
function(velmora_precompile_headers target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# TARGET reuses the precompiled headers of FROM (velmora_precompile_headers), whose compile options
# must be TARGET's own: FROM is a library that TARGET links and that brings all of its options.
function(velmora_reuse_pch target from)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()

# Warning options of every target; warnings fail the build only when WERROR is on (CI), so that a
# newer or older compiler's new warning never stops a packager's or a newcomer's build.
function(velmora_apply_warnings werror)
  if(MSVC)
    add_compile_options(/W4 /utf-8)
    if(werror)
      add_compile_options(/WX)
    endif()
  else()
    add_compile_options(-Wall -Wextra)
    # GCC 12 reports a false overlap in std::string's operator+ ("text" + std::string&&) once it is
    # inlined at -O2 and above (GCC bug 105651, fixed in 13); the lines it names are correct.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
       AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      add_compile_options(-Wno-restrict)
    endif()
    if(werror)
      add_compile_options(-Werror)
    endif()
  endif()
endfunction()

# Fails the configuration when TARGET links Qt, directly or through its dependencies.
function(velmora_forbid_qt target)
  get_target_property(libs ${target} LINK_LIBRARIES)
  get_target_property(ilibs ${target} INTERFACE_LINK_LIBRARIES)
  foreach(lib IN LISTS libs ilibs)
    if(lib MATCHES "Qt[0-9]*::|Qt[0-9]*(Core|Gui|Widgets)")
      message(FATAL_ERROR "${target} must not link Qt, but links ${lib}")
    endif()
  endforeach()
endfunction()

# Adds one test executable per source file; the test is named after the file.
# Files named *concurrency_test.cpp get the label "concurrency" (run again under ThreadSanitizer).
# PCH_FROM names a target whose precompiled headers the tests reuse (velmora_reuse_pch).
function(velmora_add_tests)
  cmake_parse_arguments(ARG "" "LABEL;PCH_FROM" "SOURCES;LIBS" ${ARGN})
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    if(ARG_PCH_FROM)
      velmora_reuse_pch(${name} ${ARG_PCH_FROM})
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set(labels ${ARG_LABEL})
    if(name MATCHES "concurrency_test$")
      list(APPEND labels concurrency)
    endif()
    if(labels)
      set_tests_properties(${name} PROPERTIES LABELS "${labels}")
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()

# Gives a Windows executable the project's application manifest (supported Windows versions,
# long paths, per-monitor DPI awareness, UTF-8 code page): resource 1 of type RT_MANIFEST (24).
# Does nothing on other platforms.
function(velmora_windows_manifest target)
  if(WIN32)
    set(manifest ${PROJECT_SOURCE_DIR}/packaging/windows/velmora.manifest)
    set(rc ${CMAKE_BINARY_DIR}/velmora_manifest.rc)
    file(WRITE ${rc} "1 24 \"${manifest}\"\n")
    target_sources(${target} PRIVATE ${rc})
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${manifest})
  endif()
endfunction()
