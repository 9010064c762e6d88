# Helpers shared by every directory.

# uu_add_library(NAME [STATIC] SOURCES ... PUBLIC_DEPS ... PRIVATE_DEPS ...)
# Sources include from the repository root ("fwup/core/types.h").
function(uu_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# uu_add_test(NAME SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable registered with ctest; tests/support/test_main.cpp
# provides main() with a QApplication on the offscreen platform.
function(uu_add_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE uu_test_support ${A_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;UU_BUILD_DIR=${PROJECT_BINARY_DIR};UU_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    TIMEOUT 300)
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()

# uu_make_container(<output> <version> <image size>): a firmware container
# made with qxbtool, Pro and Max images of one version, enciphered with the
# second key set (the one the application uses).
function(uu_make_container output version size)
  # Hardware version 1 (the virtual detector's default) is bit 1 of the mask.
  set(hw_mask 0x2)
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:qxbtool> make --family "${ZENTHRA_FAMILY_FILE}"
            --block "model=pro,key-set=second,version=${version},hw-mask=${hw_mask},test-image=${size}"
            --block "model=max,key-set=second,version=${version},hw-mask=${hw_mask},test-image=${size}"
            -o "${output}"
    DEPENDS qxbtool "${ZENTHRA_FAMILY_FILE}"
    COMMENT "Making firmware container ${output}" VERBATIM)
endfunction()

# The programs' version (--version, the application's identity): one source,
# the project version.
configure_file("${PROJECT_SOURCE_DIR}/cmake/uu_version.h.in"
               "${PROJECT_BINARY_DIR}/generated/uu_version.h" @ONLY)
