# Firmware supplied with the program, compiled into the resource folder
# ":/firmware" (bundle "uu_firmware", registered by init_supplied_firmware()).
# Which containers go in is a build setting; the default, for development
# builds, is sample containers made with qxbtool and the development keys.
# Also made here: the newer container the demo's stand-in update server offers.

set(UU_SUPPLIED_FIRMWARE_DIR "" CACHE PATH
    "Folder whose files are compiled into :/firmware (empty: sample containers made at build time)")
set(UU_SAMPLE_FIRMWARE_VERSIONS "2.1.12;2.0.4" CACHE STRING
    "Versions of the sample containers compiled in when UU_SUPPLIED_FIRMWARE_DIR is empty")
set(UU_DEMO_FIRMWARE_VERSION "2.2.0" CACHE STRING
    "Version of the container the demo's stand-in update server offers")

set(sample_image_size 24576)  # 24 chunks: installs in about a second
set(demo_image_size 163840)   # long enough to watch the progress bar

set(firmware_stage "${CMAKE_CURRENT_BINARY_DIR}/supplied_firmware")
set(demo_stage "${CMAKE_CURRENT_BINARY_DIR}/demo_firmware")
file(MAKE_DIRECTORY "${firmware_stage}" "${demo_stage}")

# The supplied files are also installed in the folder the application reads
# next to its program ("<bin>/../share/update-utility/firmware"), where a
# packager may add more.
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
  message(WARNING "update-utility reads supplied firmware from <bin>/../share/update-utility/firmware; "
                  "with CMAKE_INSTALL_BINDIR=${CMAKE_INSTALL_BINDIR} and "
                  "CMAKE_INSTALL_DATADIR=${CMAKE_INSTALL_DATADIR} it will not find the installed files")
endif()
set(firmware_install_dir "${CMAKE_INSTALL_DATADIR}/update-utility/firmware")
set(firmware_files "")
set(firmware_entries "")
if(UU_SUPPLIED_FIRMWARE_DIR)
  file(GLOB_RECURSE supplied LIST_DIRECTORIES false CONFIGURE_DEPENDS
       "${UU_SUPPLIED_FIRMWARE_DIR}/*")
  foreach(path IN LISTS supplied)
    file(RELATIVE_PATH name "${UU_SUPPLIED_FIRMWARE_DIR}" "${path}")
    list(APPEND firmware_files "${path}")
    get_filename_component(subfolder "${name}" DIRECTORY)
    install(FILES "${path}" DESTINATION "${firmware_install_dir}/${subfolder}")
    # The .qrc is XML: names may hold characters it reserves.
    foreach(text name path)
      string(REPLACE "&" "&amp;" ${text} "${${text}}")
      string(REPLACE "<" "&lt;" ${text} "${${text}}")
      string(REPLACE "\"" "&quot;" ${text} "${${text}}")
    endforeach()
    string(APPEND firmware_entries "    <file alias=\"${name}\">${path}</file>\n")
  endforeach()
else()
  foreach(version IN LISTS UU_SAMPLE_FIRMWARE_VERSIONS)
    set(container "${firmware_stage}/zenthra-${version}.qxb")
    uu_make_container("${container}" "${version}" ${sample_image_size})
    list(APPEND firmware_files "${container}")
    string(APPEND firmware_entries
           "    <file alias=\"zenthra-${version}.qxb\">${container}</file>\n")
  endforeach()
  install(FILES ${firmware_files} DESTINATION "${firmware_install_dir}")
endif()

set(firmware_qrc "${firmware_stage}/uu_firmware.qrc")
file(CONFIGURE OUTPUT "${firmware_qrc}" CONTENT
"<!DOCTYPE RCC><RCC version=\"1.0\">\n  <qresource prefix=\"/firmware\">\n${firmware_entries}  </qresource>\n</RCC>\n")
set(firmware_cpp "${CMAKE_CURRENT_BINARY_DIR}/qrc_uu_firmware.cpp")
add_custom_command(OUTPUT "${firmware_cpp}"
  COMMAND Qt5::rcc --name uu_firmware --output "${firmware_cpp}" "${firmware_qrc}"
  DEPENDS "${firmware_qrc}" ${firmware_files}
  WORKING_DIRECTORY "${firmware_stage}"
  COMMENT "Compiling resource bundle uu_firmware" VERBATIM)
set_source_files_properties("${firmware_cpp}" PROPERTIES SKIP_AUTOGEN ON GENERATED ON)
set(UU_SUPPLIED_FIRMWARE_SOURCE "${firmware_cpp}")

# The demo's update server: one container for both models and its index.
set(demo_container "${demo_stage}/zenthra-${UU_DEMO_FIRMWARE_VERSION}.qxb")
uu_make_container("${demo_container}" "${UU_DEMO_FIRMWARE_VERSION}" ${demo_image_size})
file(CONFIGURE OUTPUT "${demo_stage}/index.json" CONTENT
"{\n  \"ZENTHRA PRO\": { \"detver\": \"${UU_DEMO_FIRMWARE_VERSION}\", \"podver\": \"0.0.0\", \"file\": \"zenthra-${UU_DEMO_FIRMWARE_VERSION}.qxb\" },\n  \"ZENTHRA MAX\": { \"detver\": \"${UU_DEMO_FIRMWARE_VERSION}\", \"podver\": \"0.0.0\", \"file\": \"zenthra-${UU_DEMO_FIRMWARE_VERSION}.qxb\" }\n}\n")
add_custom_target(demo_firmware ALL DEPENDS "${demo_container}")
