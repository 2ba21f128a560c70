# SPDX-License-Identifier: AGPL-3.0-or-later
# The Windows package: a portable folder (velmora-<version>-win64.zip, made by CPack) and the
# install tree that scripts/build-windows wraps into the installer (packaging/windows/velmora.nsi,
# velmora-<version>-setup.exe), both holding the two programs, every DLL they load, the Qt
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

# The Qt plugins the window needs: the windows platform and the native widget style. Qt's imported
# targets belong to app/gui's scope; its package folder (a cache entry) leads to the plugins.
set(plugin_files "")
if(TARGET velmora AND Qt6_DIR)
  get_filename_component(qt_plugin_dir ${Qt6_DIR}/../../../plugins ABSOLUTE)
  foreach(plugin platforms/qwindows.dll styles/qwindowsvistastyle.dll)
    if(EXISTS ${qt_plugin_dir}/${plugin})
      get_filename_component(plugin_kind ${plugin} DIRECTORY)
      install(FILES ${qt_plugin_dir}/${plugin} DESTINATION ${plugin_kind})
      list(APPEND plugin_files ${qt_plugin_dir}/${plugin})
    elseif(plugin MATCHES "^platforms/")
      message(FATAL_ERROR "No Qt platform plugin at ${qt_plugin_dir}/${plugin}")
    endif()
  endforeach()
endif()

# Qt's own texts (dialog buttons, the file dialog) in Chinese, where the window looks for them:
# translations\ beside the program. The .qm files are the same on every system; Debian's match its
# Qt (qt6-translations-l10n).
set(VELMORA_QT_TRANSLATIONS_DIR /usr/share/qt6/translations CACHE PATH "Qt's .qm files")
if(TARGET velmora)
  if(NOT EXISTS ${VELMORA_QT_TRANSLATIONS_DIR}/qtbase_zh_CN.qm)
    message(FATAL_ERROR "No qtbase_zh_CN.qm in ${VELMORA_QT_TRANSLATIONS_DIR} "
                        "(Debian: qt6-translations-l10n)")
  endif()
  install(FILES ${VELMORA_QT_TRANSLATIONS_DIR}/qtbase_zh_CN.qm DESTINATION translations)
endif()

# A font for the window's Chinese where Windows has none (wine, a system without its Chinese
# fonts): Debian's Noto Sans CJK (OFL-1.1), with its licence beside it.
set(VELMORA_CJK_FONT /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc CACHE FILEPATH
    "The Chinese font shipped for the window (Debian: fonts-noto-cjk)")
if(TARGET velmora)
  if(NOT EXISTS ${VELMORA_CJK_FONT})
    message(FATAL_ERROR "No ${VELMORA_CJK_FONT} (Debian: fonts-noto-cjk)")
  endif()
  install(FILES ${VELMORA_CJK_FONT} DESTINATION fonts)
  if(EXISTS /usr/share/doc/fonts-noto-cjk/copyright)
    install(FILES /usr/share/doc/fonts-noto-cjk/copyright DESTINATION fonts
            RENAME NotoSansCJK-copyright.txt)
  endif()
endif()

# poppler reads its encoding data (CID-keyed Chinese fonts) from share\poppler beside its DLL.
set(VELMORA_POPPLER_DATA_DIR /usr/share/poppler CACHE PATH "poppler-data's folder")
if(EXISTS ${VELMORA_POPPLER_DATA_DIR}/cMap)
  install(DIRECTORY ${VELMORA_POPPLER_DATA_DIR}/ DESTINATION share/poppler)
endif()

# Tesseract's language data for Chinese and English and its glyphless font for the invisible OCR
# text, in tessdata\ beside the program, where Tesseract looks when TESSDATA_PREFIX is not set.
# The files are the same on every system; Debian's are tesseract-ocr-chi-sim, tesseract-ocr-eng
# and libtesseract5.
set(VELMORA_TESSDATA_DIR /usr/share/tesseract-ocr/5/tessdata CACHE PATH "Tesseract's data files")
if(VELMORA_PDF_REDACTION)
  foreach(file chi_sim.traineddata eng.traineddata pdf.ttf)
    if(NOT EXISTS ${VELMORA_TESSDATA_DIR}/${file})
      message(FATAL_ERROR "No ${file} in ${VELMORA_TESSDATA_DIR} "
                          "(Debian: tesseract-ocr-chi-sim, tesseract-ocr-eng, libtesseract5)")
    endif()
    install(FILES ${VELMORA_TESSDATA_DIR}/${file} DESTINATION tessdata)
  endforeach()
endif()

# Every DLL the programs and plugins load, found recursively through their import tables.
find_program(VELMORA_WIN_OBJDUMP NAMES ${CMAKE_CXX_COMPILER_TARGET}-objdump
                                       x86_64-w64-mingw32-objdump objdump)
find_program(VELMORA_WIN_STRIP NAMES x86_64-w64-mingw32-strip strip)
set(bundle_files "$<TARGET_FILE:velmora-cli>" "$<TARGET_FILE:velmora-pdftext>")
if(TARGET velmora)
  list(APPEND bundle_files "$<TARGET_FILE:velmora>")
endif()
list(APPEND bundle_files ${plugin_files})
install(CODE "
  set(VELMORA_BUNDLE_FILES \"${bundle_files}\")
  set(VELMORA_BUNDLE_DIRS \"${VELMORA_WIN_DLL_DIRS}\")
  set(VELMORA_BUNDLE_OBJDUMP \"${VELMORA_WIN_OBJDUMP}\")
  set(VELMORA_BUNDLE_STRIP \"${VELMORA_WIN_STRIP}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/BundleWindowsDlls.cmake\")
")

# The icon of the program and its installer, made from the logo.
set(velmora_ico ${CMAKE_BINARY_DIR}/velmora.ico)
# Debian's own Python, which has PIL (python3-pil); another python3 on PATH may not.
find_program(VELMORA_PYTHON NAMES python3 HINTS /usr/bin NO_DEFAULT_PATH)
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
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGING_INSTALL_PREFIX "")
set(CPACK_PACKAGE_FILE_NAME "velmora-${PROJECT_VERSION}-win64")
