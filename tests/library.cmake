# The Linux library's surface beyond the test binary: what librdfdrv.so
# exports (held against api/rdfext.h and the class CRDF), and a C++ host
# that creates a CRDF itself and reads a survey through its operation table.
add_executable(rdfdrv_cxxhost ${CMAKE_CURRENT_SOURCE_DIR}/cxxhost/cxx_host.cpp
                              ${CMAKE_CURRENT_SOURCE_DIR}/support/rdf_builder.cpp)
target_include_directories(rdfdrv_cxxhost PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(rdfdrv_cxxhost PRIVATE rdfdrv)
add_test(NAME cxx_host COMMAND rdfdrv_cxxhost ${CMAKE_CURRENT_BINARY_DIR})

find_program(RDF_NM NAMES nm REQUIRED)
add_test(NAME so_exports
         COMMAND ${CMAKE_COMMAND} -DNM=${RDF_NM} -DLIB=$<TARGET_FILE:rdfdrv>
                 -DHEADER=${PROJECT_SOURCE_DIR}/api/rdfext.h -DDEF=${PROJECT_SOURCE_DIR}/api/rdfdrv.def
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/check_so_exports.cmake)
