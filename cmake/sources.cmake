# The driver's sources, listed: the host layer, the reader and the entry
# points, the same files on every platform. The top-level build and the fuzz
# build take them from here; a new source file is added here.
set(RDF_DRIVER_SOURCE_NAMES
  host/datafile_fields.cpp
  host/datafile_filters.cpp
  host/datafile_lines.cpp
  host/datafile_open.cpp
  host/datafile_ops.cpp
  host/datafile_values.cpp
  host/field_attributes.cpp
  host/line_record_pool.cpp
  host/quelm.cpp
  host/registry.cpp
  host/storage_types.cpp
  host/zqbase.cpp
  host/zqconvert.cpp
  rdf/decode.cpp
  rdf/decode_plan.cpp
  rdf/header.cpp
  rdf/organise.cpp
  rdf/organise_shares.cpp
  rdf/place_record.cpp
  rdf/rdf.cpp
  rdf/renumber.cpp
  rdf/scanformat.cpp
  api/dllmain.cpp
  api/entry.cpp
  api/ext.cpp
  api/forwarders.cpp
)
get_filename_component(RDF_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(RDF_DRIVER_SOURCES)
foreach(name IN LISTS RDF_DRIVER_SOURCE_NAMES)
  list(APPEND RDF_DRIVER_SOURCES ${RDF_SOURCE_ROOT}/${name})
endforeach()
