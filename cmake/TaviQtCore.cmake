# The Qt modules of tavi_core (Core, Gui, Xml) without Qt's common include
# root, through which <QtWidgets/...> would compile in a core file: a root of
# the build's own holds links to just these modules' header folders.
get_target_property(_tavi_qtcore_dirs Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
list(GET _tavi_qtcore_dirs 0 _tavi_qtcore_dir)
get_filename_component(TAVI_QT_INCLUDE_ROOT "${_tavi_qtcore_dir}" DIRECTORY)

set(_tavi_core_root "${CMAKE_BINARY_DIR}/qt-core-headers")
file(MAKE_DIRECTORY "${_tavi_core_root}")
add_library(tavi_qt_core INTERFACE)
foreach(_module Core Gui Xml)
  string(TOUPPER ${_module} _upper)
  if(NOT EXISTS "${_tavi_core_root}/Qt${_module}")
    file(CREATE_LINK "${TAVI_QT_INCLUDE_ROOT}/Qt${_module}" "${_tavi_core_root}/Qt${_module}" SYMBOLIC)
  endif()
  target_include_directories(tavi_qt_core SYSTEM INTERFACE "${TAVI_QT_INCLUDE_ROOT}/Qt${_module}")
  target_compile_definitions(tavi_qt_core INTERFACE QT_${_upper}_LIB)
  target_link_libraries(tavi_qt_core INTERFACE $<LINK_ONLY:Qt6::${_module}>)
endforeach()
target_include_directories(tavi_qt_core SYSTEM INTERFACE "${_tavi_core_root}")
target_compile_options(tavi_qt_core INTERFACE -fPIC)
