# Holds the sources' #include lines against the layers of the tree: a folder
# includes its own files and those of the folders below it, and the people's
# tools (tools/, ogr/, python/) reach the driver only through the client
# layer's headers and the library's two public headers.
#
#   cmake -DROOT=<tree> -P cmake/check_layers.cmake
#
# Fails naming every include that breaks its folder's rule. tests/, bench/
# and fuzz/ test every layer and may include any of them.
set(RDF_PUBLIC_HEADERS api/rdfdrv.h api/rdfext.h)
# folder   what it may include: folders (ending in /) or single files
set(RDF_LAYER_host host/)
set(RDF_LAYER_rdf host/ rdf/)
set(RDF_LAYER_api host/ rdf/ api/)
set(RDF_LAYER_client client/ ${RDF_PUBLIC_HEADERS} api/forwarders.h host/storage_types.def)
set(RDF_LAYER_tools tools/ client/ ${RDF_PUBLIC_HEADERS})
set(RDF_LAYER_ogr ogr/ client/ ${RDF_PUBLIC_HEADERS})
set(RDF_LAYER_python python/ client/ ${RDF_PUBLIC_HEADERS})

set(broken)
foreach(layer host rdf api client tools ogr python)
  file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${layer}/*.cpp ${ROOT}/${layer}/*.h)
  list(FILTER sources EXCLUDE REGEX "/tests/")  # a folder's own tests test every layer
  foreach(source IN LISTS sources)
    file(STRINGS ${ROOT}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
      # A name without a folder is a file beside the source.
      if(NOT included MATCHES "/")
        continue()
      endif()
      set(allowed OFF)
      foreach(rule IN LISTS RDF_LAYER_${layer})
        if(rule MATCHES "/$")
          string(LENGTH "${rule}" n)
          string(SUBSTRING "${included}" 0 ${n} head)
          if(head STREQUAL rule)
            set(allowed ON)
          endif()
        elseif(included STREQUAL rule)
          set(allowed ON)
        endif()
      endforeach()
      if(NOT allowed)
        list(APPEND broken "${source} includes ${included}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(broken)
  list(JOIN broken "\n  " text)
  message(FATAL_ERROR "includes across the layers of the tree:\n  ${text}\n"
                      "tools/, ogr/ and python/ take the driver from client/ and api/rdfdrv.h, api/rdfext.h; "
                      "a folder never includes one above it (cmake/check_layers.cmake)")
endif()
message(STATUS "every include keeps to its layer")
