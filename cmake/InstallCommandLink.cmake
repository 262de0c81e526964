# Run by "cmake --install" (and so by cpack): makes BINDIR/tolvane a relative
# symbolic link to the program in its own folder, so that an installed tree
# can move as a whole and the program still finds the files beside it. The
# prefix and DESTDIR are the ones given at install time. Expects
# TOLVANE_LINK_DIR (the bin folder) and TOLVANE_LINK_TARGET (the program),
# each relative to the prefix or absolute.
cmake_minimum_required(VERSION 3.22)

foreach(variable TOLVANE_LINK_DIR TOLVANE_LINK_TARGET)
    if("${${variable}}" STREQUAL "")
        message(FATAL_ERROR "InstallCommandLink.cmake: ${variable} is not set")
    endif()
endforeach()

cmake_path(ABSOLUTE_PATH TOLVANE_LINK_DIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
           OUTPUT_VARIABLE link_dir)
cmake_path(ABSOLUTE_PATH TOLVANE_LINK_TARGET BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
           OUTPUT_VARIABLE target)
file(RELATIVE_PATH relative_target "${link_dir}" "${target}")

set(staged_dir "$ENV{DESTDIR}${link_dir}")
set(link "${staged_dir}/tolvane")
set(staged_target "$ENV{DESTDIR}${target}")
if(NOT EXISTS "${staged_target}")
    message(FATAL_ERROR "Cannot link ${link}: the program ${staged_target} was not installed")
endif()

message(STATUS "Installing: ${link} -> ${relative_target}")
file(MAKE_DIRECTORY "${staged_dir}")
# A link or file left at that name by an earlier install goes first; a folder
# there is not ours to remove, and the link then fails.
if(IS_SYMLINK "${link}" OR (EXISTS "${link}" AND NOT IS_DIRECTORY "${link}"))
    file(REMOVE "${link}")
endif()
file(CREATE_LINK "${relative_target}" "${link}" RESULT result SYMBOLIC)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot make the link ${link}: ${result}")
endif()
if(NOT EXISTS "${link}")
    message(FATAL_ERROR "The link ${link} does not lead to the program")
endif()
# Listed as CMake lists what it installs: where it is meant to be, without
# DESTDIR.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link_dir}/tolvane")
