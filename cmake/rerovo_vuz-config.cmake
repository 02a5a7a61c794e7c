include(CMakeFindDependencyMacro)
find_dependency(Qt6 6.8 COMPONENTS Core Gui Widgets OpenGLWidgets)

include(${CMAKE_CURRENT_LIST_DIR}/rerovo_vuz-targets.cmake)
