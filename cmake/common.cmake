# What every build of the project shares (the top-level one on Linux and
# Windows, the fuzz build), included after project():
#
#   rdf_warnings       the warning flags, -Werror with RDF_WERROR=ON; every
#                      target that compiles a source links it, and
#                      rdf_check_warnings() at the end of a build's top
#                      CMakeLists.txt refuses to configure when one does not.
#   rdfdrv_interface   the driver's public headers (the folders api/ and
#                      host/) and RDFDRV_VERSION, for the driver's libraries
#                      and what builds on them.
#   rdf_test_support   the tests' folder (support/*.h, win/*.h) and the
#                      driver's folders, for the test programs of every build.
#
# No target has the tree's root as include path: sources include "host/...",
# "client/..." from the root, and rdf_include_folders() gives a target the
# folders it builds on, each through a view of its own (a directory holding
# only a link to that folder). Which headers of those folders a source may
# include is held by the test include_layers (cmake/check_layers.cmake).
get_filename_component(RDF_ROOT ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)

# rdf_include_folders(<target> <INTERFACE|PUBLIC|PRIVATE> folder...)
function(rdf_include_folders target scope)
  foreach(folder IN LISTS ARGN)
    set(view ${CMAKE_BINARY_DIR}/include-views/${folder})
    if(NOT IS_SYMLINK ${view}/${folder})
      file(MAKE_DIRECTORY ${view})
      file(CREATE_LINK ${RDF_ROOT}/${folder} ${view}/${folder} SYMBOLIC)
    endif()
    target_include_directories(${target} ${scope} ${view})
  endforeach()
endfunction()

option(RDF_WERROR "Treat compiler warnings as errors" OFF)

# Conversions that can lose a value's bits (a 32-bit integer through float,
# a long long into int) must be written out; the test command makes every
# warning an error.
add_library(rdf_warnings INTERFACE)
target_compile_options(rdf_warnings INTERFACE -Wall -Wextra -Wconversion -Wshadow $<$<BOOL:${RDF_WERROR}>:-Werror>)

add_library(rdfdrv_interface INTERFACE)
rdf_include_folders(rdfdrv_interface INTERFACE api host)
target_compile_definitions(rdfdrv_interface INTERFACE RDFDRV_VERSION="${RDF_VERSION}")

add_library(rdf_test_support INTERFACE)
target_include_directories(rdf_test_support INTERFACE ${RDF_ROOT}/tests)
rdf_include_folders(rdf_test_support INTERFACE rdf)
target_link_libraries(rdf_test_support INTERFACE rdfdrv_interface)

# Fails the configure naming every target of this build that compiles
# sources of its own without linking rdf_warnings.
function(rdf_check_warnings)
  set(missing)
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        continue()
      endif()
      get_target_property(sources ${t} SOURCES)
      set(compiled OFF)
      foreach(s IN LISTS sources)
        if(s MATCHES "\\.(cpp|cc|cxx|c)$" AND NOT s MATCHES "^\\$<")
          set(compiled ON)
        endif()
      endforeach()
      get_target_property(links ${t} LINK_LIBRARIES)
      if(compiled AND NOT "rdf_warnings" IN_LIST links)
        list(APPEND missing ${t})
      endif()
    endforeach()
  endwhile()
  if(missing)
    message(FATAL_ERROR "these targets compile sources without the project's warnings: ${missing}; "
                        "add target_link_libraries(<target> PRIVATE rdf_warnings) (cmake/common.cmake)")
  endif()
endfunction()
