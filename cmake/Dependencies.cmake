find_package(Threads REQUIRED)

if(LINUX)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(FFmpeg REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil libswresample libswscale)
    pkg_check_modules(Jpeg REQUIRED IMPORTED_TARGET libjpeg)
    pkg_check_modules(PulseAudio REQUIRED IMPORTED_TARGET libpulse)
    pkg_check_modules(Udev REQUIRED IMPORTED_TARGET libudev)
endif()

if(REROVO_VUZ_PORTS_ONLY)
    return()
endif()

find_package(Qt6 6.8 REQUIRED COMPONENTS Core Gui Widgets OpenGL OpenGLWidgets ShaderTools)
if(NOT TARGET Qt6::GuiPrivate)
    find_package(Qt6 REQUIRED COMPONENTS GuiPrivate)
endif()

# Debian ships OpenCV's CMake package only together with all of its modules, and we use four.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(module core imgproc imgcodecs objdetect)
    find_library(OPENCV_${module}_LIBRARY NAMES opencv_${module} opencv_${module}4 REQUIRED)
    add_library(OpenCV::${module} UNKNOWN IMPORTED)
    set_target_properties(OpenCV::${module} PROPERTIES
        IMPORTED_LOCATION ${OPENCV_${module}_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${OPENCV_INCLUDE_DIR})
endforeach()

if(WIN32)
    # Only the headers: the libraries, ANGLE's, are opened at run time.
    find_path(EGL_INCLUDE_DIR EGL/egl.h REQUIRED)
    include_directories(SYSTEM ${EGL_INCLUDE_DIR})
endif()
