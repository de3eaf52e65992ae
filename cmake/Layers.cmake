# The layering the build enforces. Each subsystem library's headers are reached as "<folder>/X.h"
# from an include root of its own that holds only its folder (a symbolic link to src/<folder>), and
# the library hands that root on to whatever links it (PUBLIC). So a library sees the folders of
# what it links and nothing more: an include that runs up the layers (platform/ including host/)
# finds no such file and fails to compile. Nothing adds src/ itself to an include path.
#
# trivo_include_root(<target> <folder>)
function(trivo_include_root target folder)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
