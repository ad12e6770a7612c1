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
