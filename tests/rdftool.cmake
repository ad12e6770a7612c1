# rdftool end to end: the test binary runs the tool built here, and computes
# expected values with the tool's survey generator.
if(TARGET rdftool)
  target_compile_definitions(rdf_tests PRIVATE RDFTOOL_PATH="$<TARGET_FILE:rdftool>")
  target_link_libraries(rdf_tests PRIVATE rdftool_sample rdftool_output)
  find_package(nlohmann_json CONFIG REQUIRED)
  target_link_libraries(rdf_tests PRIVATE nlohmann_json::nlohmann_json)
  add_dependencies(rdf_tests rdftool)
endif()

# cmake --install into a staging folder.
if(TARGET rdftool AND NOT RDF_SANITIZE)
  add_test(NAME install_layout COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${PROJECT_BINARY_DIR}
           ${CMAKE_CURRENT_BINARY_DIR}/install)
endif()
