# Windows build: rdfdrv.dll, a self-contained 32-bit library with stdcall
# exports under their decorated names, and the program that tests it.
#
# The export table comes from api/rdfdrv.def alone. The entry points are plain
# extern "C" __stdcall functions without dllexport: dllexport would make the
# linker add undecorated twins, and with a .def file present nothing else is
# exported automatically.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  message(FATAL_ERROR "rdfdrv.dll is a 32-bit library; use cmake/mingw-i686.cmake")
endif()

# Nothing on Windows links the static library of the top-level build; the
# DLL is made of the same objects (rdfdrv_objects).
set_target_properties(rdfdrv_core PROPERTIES EXCLUDE_FROM_ALL ON)

# Static C and C++ runtimes: a host loads rdfdrv.dll and nothing else of ours.
set(RDF_WIN_STATIC_LINK -static -static-libgcc -static-libstdc++)

# The class CRDF is exported beside the .def's names (rdf/rdf.h): its
# members, operation table and type information, under their C++ names.
target_compile_definitions(rdfdrv_objects PRIVATE RDFDRV_BUILDING_DLL)

add_library(rdfdrv SHARED $<TARGET_OBJECTS:rdfdrv_objects> ${PROJECT_SOURCE_DIR}/api/rdfdrv.def)
target_include_directories(rdfdrv PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(rdfdrv PUBLIC RDFDRV_VERSION="${PROJECT_VERSION}")
target_link_options(rdfdrv PRIVATE ${RDF_WIN_STATIC_LINK})
set_target_properties(rdfdrv PROPERTIES
  PREFIX ""
  OUTPUT_NAME rdfdrv
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/api/rdfdrv.def)

if(RDF_BUILD_TESTS)
  enable_testing()
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/win ${CMAKE_BINARY_DIR}/tests/win)
endif()
