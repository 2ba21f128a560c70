# The Windows package: a portable folder (velmora-<version>-win64.zip) and an NSIS installer
# (velmora-<version>-setup.exe), both holding the two programs, every DLL they load, the Qt
# platform and style plugins, poppler's encoding data, resources\ and onnxruntime\capi\.
# Included by Packaging.cmake for Windows builds (native or cross).

# DLLs are looked for where the build found its libraries; whatever is found nowhere there is a
# DLL of the system (kernel32, user32, ...) and stays out of the package.
set(VELMORA_WIN_DLL_DIRS "" CACHE STRING "Folders holding the DLLs the programs load")
if(NOT VELMORA_WIN_DLL_DIRS)
  get_filename_component(compiler_dir ${CMAKE_CXX_COMPILER} DIRECTORY)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                  OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(libstdcxx_dir "${libstdcxx}" DIRECTORY)
  set(VELMORA_WIN_DLL_DIRS ${libstdcxx_dir} ${CMAKE_FIND_ROOT_PATH})
  list(TRANSFORM VELMORA_WIN_DLL_DIRS APPEND /bin OUTPUT_VARIABLE bin_dirs)
  list(TRANSFORM VELMORA_WIN_DLL_DIRS APPEND /lib OUTPUT_VARIABLE lib_dirs)
  set(VELMORA_WIN_DLL_DIRS ${libstdcxx_dir} ${bin_dirs} ${lib_dirs})
endif()

# The Qt plugins the window needs: the windows platform and the native widget style.
set(qt_plugin_dir "")
if(TARGET Qt6::QWindowsIntegrationPlugin)
  get_target_property(qt_platform Qt6::QWindowsIntegrationPlugin IMPORTED_LOCATION_RELEASE)
  if(NOT qt_platform)
    get_target_property(qt_platform Qt6::QWindowsIntegrationPlugin LOCATION)
  endif()
  install(FILES ${qt_platform} DESTINATION platforms)
  get_filename_component(qt_plugin_dir ${qt_platform} DIRECTORY)
  get_filename_component(qt_plugin_dir ${qt_plugin_dir} DIRECTORY)
  if(EXISTS ${qt_plugin_dir}/styles/qwindowsvistastyle.dll)
    install(FILES ${qt_plugin_dir}/styles/qwindowsvistastyle.dll DESTINATION styles)
  endif()
endif()

# poppler reads its encoding data (CID-keyed Chinese fonts) from share\poppler beside its DLL.
set(VELMORA_POPPLER_DATA_DIR /usr/share/poppler CACHE PATH "poppler-data's folder")
if(EXISTS ${VELMORA_POPPLER_DATA_DIR}/cMap)
  install(DIRECTORY ${VELMORA_POPPLER_DATA_DIR}/ DESTINATION share/poppler)
endif()

# Every DLL the programs and plugins load, found recursively through their import tables.
find_program(VELMORA_WIN_OBJDUMP NAMES ${CMAKE_CXX_COMPILER_TARGET}-objdump
                                       x86_64-w64-mingw32-objdump objdump)
set(plugin_files "")
if(qt_platform)
  list(APPEND plugin_files ${qt_platform})
  if(EXISTS ${qt_plugin_dir}/styles/qwindowsvistastyle.dll)
    list(APPEND plugin_files ${qt_plugin_dir}/styles/qwindowsvistastyle.dll)
  endif()
endif()
set(programs $<TARGET_FILE:velmora-cli>)
if(TARGET velmora)
  list(APPEND programs $<TARGET_FILE:velmora>)
endif()
install(CODE "
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${VELMORA_WIN_OBJDUMP}\")
  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES \"${programs}\"
    LIBRARIES \"${plugin_files}\"
    DIRECTORIES \"${VELMORA_WIN_DLL_DIRS}\"
    PRE_EXCLUDE_REGEXES \"^api-ms-\" \"^ext-ms-\"
    RESOLVED_DEPENDENCIES_VAR velmora_dlls
    UNRESOLVED_DEPENDENCIES_VAR velmora_system_dlls)
  file(INSTALL \${velmora_dlls} DESTINATION \"\${CMAKE_INSTALL_PREFIX}\")
")

# The icon of the program and its installer, made from the logo.
set(velmora_ico ${CMAKE_BINARY_DIR}/velmora.ico)
find_program(VELMORA_PYTHON NAMES python3)
if(VELMORA_PYTHON AND NOT EXISTS ${velmora_ico})
  execute_process(
    COMMAND ${VELMORA_PYTHON} -c
            "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], sizes=[(16,16),(32,32),(48,48),(256,256)], bitmap_format='bmp')"
            ${PROJECT_SOURCE_DIR}/resources/logo.png ${velmora_ico}
    RESULT_VARIABLE ico_result)
  if(NOT ico_result EQUAL 0)
    file(REMOVE ${velmora_ico})
    message(STATUS "No program icon: converting logo.png needs Python with PIL")
  endif()
endif()
if(EXISTS ${velmora_ico} AND TARGET velmora)
  file(WRITE ${CMAKE_BINARY_DIR}/velmora_icon.rc "1 ICON \"velmora.ico\"\n")
  target_sources(velmora PRIVATE ${CMAKE_BINARY_DIR}/velmora_icon.rc)
  set(CPACK_NSIS_MUI_ICON ${velmora_ico})
  set(CPACK_NSIS_MUI_UNIICON ${velmora_ico})
endif()

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGING_INSTALL_PREFIX "")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Velmora)
set(CPACK_PACKAGE_EXECUTABLES velmora Velmora)
set(CPACK_NSIS_DISPLAY_NAME Velmora)
set(CPACK_NSIS_PACKAGE_NAME Velmora)
set(CPACK_NSIS_INSTALLED_ICON_NAME velmora.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_UNINSTALL_NAME uninstall)
# One name per generator: the zip is the portable folder, the .exe the installer.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/VelmoraCPackWindows.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "
if(CPACK_GENERATOR STREQUAL \"NSIS\")
  set(CPACK_PACKAGE_FILE_NAME \"velmora-${PROJECT_VERSION}-setup\")
else()
  set(CPACK_PACKAGE_FILE_NAME \"velmora-${PROJECT_VERSION}-win64\")
endif()
")
