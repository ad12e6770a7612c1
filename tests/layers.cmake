# The includes of every source against the layers of the tree
# (cmake/check_layers.cmake): no folder includes one above it, and tools/,
# ogr/ and python/ reach the driver through the client layer only.
add_test(NAME include_layers
         COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake)
