# Fails when a file of a folder that builds without the dialog (the library,
# the front-end core, the command line, MPI, Python) includes a header of gui/.
# Every folder has the source root as its include root, so such an include
# would compile; this scan is what keeps those folders free of Qt.
#   cmake -DROOT=<source folder> -P include_boundaries.cmake
# The target include_boundaries runs it on every build.
if(NOT ROOT)
  message(FATAL_ERROR "include_boundaries.cmake: -DROOT=<source folder> is missing")
endif()
set(folders app cli mpi python synthesis)
set(found "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp"
       "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.cc" "${ROOT}/${folder}/*.inc")
  foreach(file IN LISTS files)
    # "gui/x.h", <gui/x.h>, or a path that climbs into gui/ ("../gui/x.h").
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*/)?gui/")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH name "${ROOT}" "${file}")
      string(STRIP "${line}" line)
      string(APPEND found "\n  ${name}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "These files include the dialog's headers, which the folders built without Qt must not:"
                      "${found}\nMove what they need into app/ (no Qt) or the code into gui/.")
endif()
