# Installs the Python package into a fresh prefix with cmake --install, as the
# docs/python.md tells users to, and imports it from there alone: help(tessarine) must
# work and the compiled core must be the installed one.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} --component python
                RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PREFIX}/${PACKAGE_DIR} PYTHONNOUSERSITE=1
          ${PYTHON} -c "import pydoc, tessarine, tessarine._tessarine as core; text = pydoc.render_doc(tessarine); assert 'hologram' in text and 'Setup' in text; assert core.__file__.startswith('${PREFIX}'), core.__file__; print(tessarine.__version__)"
  RESULT_VARIABLE imported OUTPUT_VARIABLE version ERROR_VARIABLE error)
if(NOT imported EQUAL 0)
  message(FATAL_ERROR "the installed package did not import: ${error}")
endif()
message(STATUS "installed tessarine ${version}")
