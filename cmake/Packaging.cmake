# SPDX-License-Identifier: AGPL-3.0-or-later
# Install tree and Debian package. An installed program finds its data because the executable sits
# in <prefix>/bin next to <prefix>/share/velmora/resources (Windows: resources beside the .exe).

if(WIN32)
  set(VELMORA_RESOURCES_DESTINATION resources)
  set(VELMORA_RUNTIME_DESTINATION .)
else()
  set(VELMORA_RESOURCES_DESTINATION share/velmora/resources)
  set(VELMORA_RUNTIME_DESTINATION lib/velmora)
endif()

# The logo, the built-in whitelists and whatever model has been placed in resources/model.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION ${VELMORA_RESOURCES_DESTINATION}
        PATTERN "README.md" EXCLUDE)

# The model tools the window's "安装模型…" runs, where the program looks for them
# (<prefix>/share/velmora/tools): the checks of download_model and the int8 copy of quantize_model.
# They are Python; the Windows package has no Python and leaves them out.
if(NOT WIN32)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/download_model
                   ${PROJECT_SOURCE_DIR}/tools/quantize_model
          DESTINATION share/velmora/tools)
endif()

# ONNX Runtime is opened at run time (<prefix>/lib/velmora on Linux; on Windows from
# onnxruntime\capi beside the executable, the folder the recognizer adds to its DLL search path);
# the program runs without it.
if(WIN32)
  set(VELMORA_ONNXRUNTIME_LIBRARY ${VELMORA_ONNXRUNTIME_DIR}/windows/onnxruntime.dll)
else()
  set(VELMORA_ONNXRUNTIME_LIBRARY ${VELMORA_ONNXRUNTIME_DIR}/lib/libonnxruntime.so.1)
endif()
if(EXISTS ${VELMORA_ONNXRUNTIME_LIBRARY} AND WIN32)
  install(FILES ${VELMORA_ONNXRUNTIME_LIBRARY}
                ${VELMORA_ONNXRUNTIME_DIR}/windows/onnxruntime_providers_shared.dll
          DESTINATION onnxruntime/capi)
elseif(EXISTS ${VELMORA_ONNXRUNTIME_LIBRARY})
  get_filename_component(onnxruntime_name ${VELMORA_ONNXRUNTIME_LIBRARY} NAME)
  file(REAL_PATH ${VELMORA_ONNXRUNTIME_LIBRARY} onnxruntime_file)
  install(FILES ${onnxruntime_file} DESTINATION ${VELMORA_RUNTIME_DESTINATION}
          RENAME ${onnxruntime_name}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
else()
  message(STATUS "ONNX Runtime library not found at ${VELMORA_ONNXRUNTIME_LIBRARY}: "
                 "packages will run without the AI stage unless the system provides it")
endif()

if(UNIX AND NOT APPLE)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/velmora.desktop DESTINATION share/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/logo.png
          DESTINATION share/icons/hicolor/256x256/apps RENAME velmora.png)
endif()

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "Velmora maintainers <maintainers@velmora.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Masks personal and sensitive information in .txt, .docx and .pdf documents")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A desktop tool that writes a processed_ copy of each chosen .txt, .docx or .pdf file with\n"
  "person names and organisations (optional AI recognizer), the words of a user-edited table\n"
  "and ten pattern rules (e-mail, mobile numbers, identity cards, bank cards, ...) masked.")
# Libraries are found by dpkg-shlibdeps; data packages and fonts are named here. The Chinese
# interface needs a CJK font, Chinese PDF text needs poppler-data, and OCR of scanned pages the
# Chinese and English language data; the model tools Debian's python3, and for the int8 copy its
# onnx and numpy.
set(velmora_data_depends
    "poppler-data, tesseract-ocr-chi-sim, tesseract-ocr-eng, fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei, python3, python3-onnx, python3-numpy")
find_program(VELMORA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELMORA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${velmora_data_depends}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libqt6widgets6, libqt6gui6, libqt6core6, libicu72, libpoppler126, libzip4, libpugixml1v5, "
      "libuchardet0, libpcre2-32-0, libtesseract5, libmujs2, libgumbo1, libjbig2dec0, "
      "libopenjp2-7, libjpeg62-turbo, libfreetype6, libharfbuzz0b, ${velmora_data_depends}")
endif()
# The licence and the third-party notices: the Debian copyright file, and beside the program on
# Windows.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD_PARTY_NOTICES
          DESTINATION . COMPONENT main)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/THIRD_PARTY_NOTICES DESTINATION share/doc/velmora
          RENAME copyright COMPONENT main)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/velmora COMPONENT main)
endif()
# The PyTorch plugin is a package of its own, so that installing the program never pulls in
# libtorch: only those who want the second back end install velmora-pytorch beside it.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL main)
set(CPACK_DEBIAN_MAIN_PACKAGE_NAME velmora)
if(TARGET velmora_torch)
  list(APPEND CPACK_COMPONENTS_ALL pytorch)
  set(CPACK_DEBIAN_PYTORCH_PACKAGE_NAME velmora-pytorch)
  set(CPACK_DEBIAN_PYTORCH_PACKAGE_DEPENDS "velmora (= ${PROJECT_VERSION}), libopenblas0-openmp")
  set(CPACK_COMPONENT_PYTORCH_DESCRIPTION
      "PyTorch back end of Velmora's AI recognizer, for models published as PyTorch checkpoints")
endif()
set(CPACK_STRIP_FILES ON)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingWindows.cmake)
endif()
include(CPack)
