# Every program of the project carries a FileVersion marker in its bytes:
# the text "TAVI-FILEVERSION:" followed by the four-part version and a NUL.
# tavi_embed_version(target [VERSION v]) adds it to an executable; without
# VERSION the project's own version is used.
set(TAVI_VERSION_TEXT
  "${TAVI_VERSION_MAJOR}.${TAVI_VERSION_MINOR}.${TAVI_VERSION_PATCH}.${TAVI_VERSION_BUILD}")
# Simulated suite programs end in build number 0, so nobody mistakes them for the real ones.
set(TAVI_SUITE_VERSION_TEXT
  "${TAVI_VERSION_MAJOR}.${TAVI_VERSION_MINOR}.${TAVI_VERSION_PATCH}.0")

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
