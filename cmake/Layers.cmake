# The libraries' layers, checked at every configure: each library may link
# only what its line names (the libraries below it and the outside libraries
# it owns), and no library outside the windows may reach Qt's Widgets, even
# through another library. render links nothing of Qt at all. A link that
# breaks these rules stops the configure with the rule it breaks.

set(TOLVANE_LAYERS
    "tolvane_render ="
    "tolvane_platform = tolvane_render Qt6::Core Qt6::Gui"
    "tolvane_platform_widgets = tolvane_platform Qt6::Widgets"
    "tolvane_metafile = tolvane_platform Qt6::Gui PkgConfig::METAFILE_FONTS"
    "tolvane_pictures = tolvane_metafile tolvane_platform tolvane_render Qt6::Gui PkgConfig::TURBOJPEG PkgConfig::JPEG PkgConfig::PNG PkgConfig::TIFF PkgConfig::WEBP PkgConfig::HEIF PkgConfig::EXIV2"
    "tolvane_core = tolvane_pictures tolvane_platform tolvane_render Qt6::Core"
    "tolvane_app = tolvane_pictures tolvane_platform_widgets Qt6::Widgets"
    "tolvane_splash = tolvane_pictures tolvane_app"
    "tolvane_imagelist = tolvane_core tolvane_app"
    "tolvane_results = tolvane_core tolvane_app")
set(TOLVANE_WITHOUT_WIDGETS tolvane_render tolvane_platform tolvane_metafile tolvane_pictures
                            tolvane_core)

# The targets `target` links, directly and through what those link.
function(tolvane_links_of target out)
    set(seen "")
    set(queue ${target})
    while(queue)
        list(POP_FRONT queue current)
        if(NOT TARGET ${current})
            continue()
        endif()
        get_target_property(direct ${current} INTERFACE_LINK_LIBRARIES)
        if(current STREQUAL target)
            get_target_property(direct ${current} LINK_LIBRARIES)
        endif()
        foreach(lib IN LISTS direct)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
            if(lib AND NOT lib IN_LIST seen)
                list(APPEND seen ${lib})
                list(APPEND queue ${lib})
            endif()
        endforeach()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(tolvane_check_layers)
    foreach(line IN LISTS TOLVANE_LAYERS)
        separate_arguments(allowed UNIX_COMMAND "${line}")
        list(POP_FRONT allowed library equals)
        get_target_property(direct ${library} LINK_LIBRARIES)
        foreach(lib IN LISTS direct)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
            if(lib AND NOT lib IN_LIST allowed)
                message(FATAL_ERROR "${library} links ${lib}, which its layer does not allow "
                                    "(cmake/Layers.cmake)")
            endif()
        endforeach()
    endforeach()
    foreach(library IN LISTS TOLVANE_WITHOUT_WIDGETS)
        tolvane_links_of(${library} reached)
        if("Qt6::Widgets" IN_LIST reached)
            message(FATAL_ERROR "${library} reaches Qt6::Widgets; it must run without windows")
        endif()
    endforeach()
    tolvane_links_of(tolvane_render reached)
    foreach(lib IN LISTS reached)
        if(lib MATCHES "^Qt")
            message(FATAL_ERROR "tolvane_render reaches ${lib}; the renderer links nothing of Qt")
        endif()
    endforeach()
endfunction()
