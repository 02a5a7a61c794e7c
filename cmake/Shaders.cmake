# rerovo_vuz_shaders(TARGET NAME name FOLDER folder BAKED file... TEXT file...)
#
# Builds shaders into TARGET as the Qt resource NAME, under :/NAME/. Each BAKED file becomes a pack FILE.qsb for QRhi;
# TEXT files stay as they are, and the baked ones may include them.
function(rerovo_vuz_shaders target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;FOLDER" "BAKED;TEXT")
    set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${arg_FOLDER})
    list(TRANSFORM arg_TEXT PREPEND ${folder}/ OUTPUT_VARIABLE texts)

    set(files ${texts})
    foreach(shader IN LISTS arg_BAKED)
        set(pack ${CMAKE_CURRENT_BINARY_DIR}/${shader}.qsb)
        add_custom_command(OUTPUT ${pack}
            COMMAND Qt6::qsb --glsl 330,300es --hlsl 50 -o ${pack} ${folder}/${shader}
            DEPENDS ${folder}/${shader} ${texts}
            VERBATIM)
        list(APPEND files ${pack})
    endforeach()

    list(TRANSFORM files REPLACE "^.*/([^/]+)$" "<file alias=\"\\1\">\\0</file>")
    list(JOIN files "\n" entries)
    set(qrc ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}.qrc)
    file(CONFIGURE OUTPUT ${qrc} CONTENT "<RCC><qresource prefix=\"/${arg_NAME}\">\n${entries}\n</qresource></RCC>\n")
    qt_add_resources(sources ${qrc})
    target_sources(${target} PRIVATE ${sources})
endfunction()
