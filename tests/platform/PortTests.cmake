# The tests in this folder hold for every platform's adapters, and use no Qt. Those in linux/ and windows/ need more of
# their system than the ports offer.
string(TOLOWER ${CMAKE_SYSTEM_NAME} system)
file(GLOB sources CONFIGURE_DEPENDS platform/*.h platform/*.cpp platform/${system}/*.h platform/${system}/*.cpp)
rerovo_vuz_tests(platform ${sources})
target_include_directories(platform_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} platform/${system})

if(NOT TARGET rerovo_vuz::simulated)
    # The validator needs nothing of the component that it is part of.
    set(recording ${PROJECT_SOURCE_DIR}/src/recording)
    target_sources(platform_tests PRIVATE ${recording}/h264_annex_b_validator.cpp)
    target_link_libraries(platform_tests PRIVATE rerovo_vuz::platform GTest::gmock_main)
endif()

# The tests find these two beside their own program.
add_library(sample_library MODULE platform/fixtures/sample_library.cpp)
set_target_properties(sample_library PROPERTIES PREFIX "" SUFFIX .dll)
target_include_directories(sample_library PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(sample_library PRIVATE REROVO_VUZ_BUILDING)

add_executable(lock_taker platform/fixtures/lock_taker.cpp)
target_link_libraries(lock_taker PRIVATE rerovo_vuz::platform)

add_dependencies(platform_tests sample_library lock_taker)
