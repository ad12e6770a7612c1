# Replays the fuzz targets' seed corpus and every past crasher as ordinary
# tests, without libFuzzer: each target's entry function linked with
# fuzz/replay.cpp. In the sanitizer build (RDF_SANITIZE) the replay runs
# under ASan and UBSan like the fuzzing itself. Both targets get every
# input: the header target reads the header of a whole file, and the open
# target must refuse a header without records cleanly.
set(RDF_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)
set(RDF_FUZZ_INPUTS)
foreach(dir corpus/header corpus/open crashers/header crashers/open)
  if(EXISTS ${RDF_FUZZ_DIR}/${dir})
    list(APPEND RDF_FUZZ_INPUTS ${RDF_FUZZ_DIR}/${dir})
  endif()
endforeach()

foreach(target header open)
  add_executable(rdf_fuzz_${target}_replay ${RDF_FUZZ_DIR}/fuzz_${target}.cpp ${RDF_FUZZ_DIR}/replay.cpp)
  target_link_libraries(rdf_fuzz_${target}_replay PRIVATE rdfdrv_core rdf_warnings)
  rdf_include_folders(rdf_fuzz_${target}_replay PRIVATE rdf fuzz)
  add_test(NAME fuzz_replay_${target} COMMAND rdf_fuzz_${target}_replay ${RDF_FUZZ_INPUTS})
endforeach()

# The export target runs rdftool's main (compiled as RdfToolMain) on every
# input.
if(TARGET rdftool)
  include(${PROJECT_SOURCE_DIR}/tools/sources.cmake)
  find_package(CLI11 CONFIG REQUIRED)
  find_package(nlohmann_json CONFIG REQUIRED)
  find_package(Threads REQUIRED)
  add_executable(rdf_fuzz_export_replay ${RDF_FUZZ_DIR}/fuzz_export.cpp ${RDF_FUZZ_DIR}/replay.cpp ${RDFTOOL_SOURCES})
  set_source_files_properties(${PROJECT_SOURCE_DIR}/tools/rdftool.cpp PROPERTIES COMPILE_DEFINITIONS main=RdfToolMain)
  target_link_libraries(rdf_fuzz_export_replay PRIVATE rdftool_sample rdftool_output rdfclient rdfdrv_core CLI11::CLI11
                                               nlohmann_json::nlohmann_json Threads::Threads ${CMAKE_DL_LIBS} rdf_warnings)
  rdf_include_folders(rdf_fuzz_export_replay PRIVATE fuzz)
  set(RDF_FUZZ_EXPORT_INPUTS ${RDF_FUZZ_INPUTS})
  if(EXISTS ${RDF_FUZZ_DIR}/crashers/export)
    list(APPEND RDF_FUZZ_EXPORT_INPUTS ${RDF_FUZZ_DIR}/crashers/export)
  endif()
  add_test(NAME fuzz_replay_export COMMAND rdf_fuzz_export_replay ${RDF_FUZZ_EXPORT_INPUTS})
endif()
