# Every header of synthesis/ compiled alone, as a front end would include it,
# without the library's private definition: a private header (one that
# includes synthesis/detail/private_header.h) must refuse to build with its
# message, and every other header must build by itself, so that no public
# header leans on a private one.
#   cmake -DCXX=<compiler> -DSOURCE=<source dir> -DGENERATED=<build>/generated -DWORK=<scratch> -P private_headers.cmake
file(GLOB_RECURSE headers RELATIVE ${SOURCE} ${SOURCE}/synthesis/*.h)
file(MAKE_DIRECTORY ${WORK})
set(failures "")
set(private 0)
set(public 0)
foreach(header ${headers})
  if(header STREQUAL "synthesis/detail/private_header.h")
    continue()
  endif()
  file(READ ${SOURCE}/${header} text)
  string(FIND "${text}" "#include \"synthesis/detail/private_header.h\"" marked)
  file(WRITE ${WORK}/probe.cpp "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${SOURCE} -I${GENERATED} ${WORK}/probe.cpp
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(marked GREATER_EQUAL 0)
    math(EXPR private "${private} + 1")
    if(status EQUAL 0 OR NOT err MATCHES "this header is private to synthesis/")
      list(APPEND failures "${header}: private, but it builds without TESSARINE_SYNTHESIS_INTERNALS (or fails otherwise: ${err})")
    endif()
  else()
    math(EXPR public "${public} + 1")
    if(NOT status EQUAL 0)
      list(APPEND failures "${header}: public, but it does not build by itself: ${err}")
    endif()
  endif()
endforeach()
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${private} private headers refuse to build outside; ${public} public headers build by themselves")
