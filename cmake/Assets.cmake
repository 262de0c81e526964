# The optional files that sit beside the program: the hand cursor, the splash
# picture and the sample pictures. They are copied beside the executable at
# build time and installed beside it.
set(TOLVANE_ASSET_DIR ${CMAKE_SOURCE_DIR}/assets)

function(tolvane_copy_assets target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different
                ${TOLVANE_ASSET_DIR}/HAND-M.CUR $<TARGET_FILE_DIR:${target}>/HAND-M.CUR
        COMMAND ${CMAKE_COMMAND} -E copy_directory
                ${TOLVANE_ASSET_DIR}/Splash $<TARGET_FILE_DIR:${target}>/Splash
        COMMAND ${CMAKE_COMMAND} -E copy_directory
                ${TOLVANE_ASSET_DIR}/Samples $<TARGET_FILE_DIR:${target}>/Samples
        VERBATIM)
endfunction()
