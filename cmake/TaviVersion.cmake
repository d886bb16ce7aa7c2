# Every program of the project carries a FileVersion marker in its bytes:
# the text "TAVI-FILEVERSION:" followed by the four-part version and a NUL.
# tavi_embed_version(target [VERSION v]) adds it to an executable; without
# VERSION the project's own version is used.
#
# The four parts are the release (TAVI_RELEASE, the packages' version) and a
# build number: TAVI_BUILD_NUMBER for the project's own programs, 0 for the
# simulated suite programs, so nobody mistakes them for the real ones (the
# locator may rely on it).
set(TAVI_VERSION_TEXT "${TAVI_RELEASE}.${TAVI_BUILD_NUMBER}")
set(TAVI_SUITE_VERSION_TEXT "${TAVI_RELEASE}.0")
if(TAVI_BUILD_NUMBER EQUAL 0)
  message(FATAL_ERROR "TAVI_BUILD_NUMBER 0 is the simulators' mark; the project's programs need 1 or more")
endif()

function(tavi_embed_version target)
  cmake_parse_arguments(ARG "" "VERSION" "" ${ARGN})
  if(NOT ARG_VERSION)
    set(ARG_VERSION "${TAVI_VERSION_TEXT}")
  endif()
  set(out "${CMAKE_BINARY_DIR}/generated/fileversion_${target}.cpp")
  file(CONFIGURE OUTPUT "${out}" CONTENT
"// Generated: the FileVersion marker of ${target}.
extern const char TaviFileVersionMarker[];
__attribute__((used)) const char TaviFileVersionMarker[] = \"TAVI-FILEVERSION:${ARG_VERSION}\";
")
  target_sources(${target} PRIVATE "${out}")
endfunction()
