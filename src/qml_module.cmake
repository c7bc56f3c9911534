# brimlo_add_qml_module(<target> URI <uri> [EXCLUDE <regex>] [DEPENDS <libs...>]
#                       [QML_DEPENDS <uris of the modules whose C++ types it uses>])
#
# Called from a folder's own CMakeLists.txt: every *.cpp/*.h of the folder becomes the static
# library <target> and every *.qml a type of the QML module <uri>, compiled by qmlcachegen and
# checked by qmllint (ctest "qml_lint"). C++ types join the module through QML_ELEMENT,
# QML_SINGLETON or QML_UNCREATABLE. The module's static plugin is listed in
# BRIMLO_QML_PLUGINS, which the application links, so importing <uri> finds it.
set(QT_QML_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml)
set_property(GLOBAL PROPERTY BRIMLO_QML_PLUGINS "")

function(brimlo_add_qml_module target)
  cmake_parse_arguments(ARG "" "URI;EXCLUDE" "DEPENDS;QML_DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  file(GLOB qml_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.qml)
  file(GLOB resources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*.png ${CMAKE_CURRENT_SOURCE_DIR}/*.svg)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${BRIMLO_SOURCE_ROOT})
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} Qt6::Qml Qt6::Quick Qt6::QuickControls2)
  string(REPLACE "." "_" class_prefix ${ARG_URI})
  qt_add_qml_module(${target}
    URI ${ARG_URI}
    VERSION 1.0
    RESOURCE_PREFIX /qt/qml
    PLUGIN_TARGET ${target}_plugin
    CLASS_NAME ${class_prefix}Plugin
    DEPENDENCIES QtQuick ${ARG_QML_DEPENDS}
    QML_FILES ${qml_files}
    RESOURCES ${resources})
  set_property(GLOBAL APPEND PROPERTY BRIMLO_QML_PLUGINS ${target}_plugin)
endfunction()
