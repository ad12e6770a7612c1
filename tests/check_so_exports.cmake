# Holds what librdfdrv.so exports (nm -D --defined-only) against the headers:
# every function api/rdfext.h declares is exported under its plain C name,
# none of them is in api/rdfdrv.def (the host's table), every name of the
# .def is exported too, and the class CRDF is there with its constructor,
# destructor, format hooks, CloseGDB, operation table and type information.
#
#   cmake -DNM=nm -DLIB=librdfdrv.so -DHEADER=api/rdfext.h -DDEF=api/rdfdrv.def -P check_so_exports.cmake
cmake_minimum_required(VERSION 3.25)
foreach(v NM LIB HEADER DEF)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "check_so_exports.cmake needs -D${v}=...")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIB} failed (${rc})")
endif()
string(REPLACE "\n" ";" dump_lines "${dump}")
set(functions)
set(symbols)
foreach(line IN LISTS dump_lines)
  if(line MATCHES "^[0-9a-f]+ ([A-Za-z]) (.+)$")
    list(APPEND symbols "${CMAKE_MATCH_2}")
    if(CMAKE_MATCH_1 STREQUAL "T")
      list(APPEND functions "${CMAKE_MATCH_2}")
    endif()
  endif()
endforeach()

# Functions the header declares: a line that ends a declaration with ");",
# its name the word before the first "(".
# (Semicolons and brackets stand as <semi>, <open> and <close> while the
# text is a CMake list.)
file(READ ${HEADER} header_text)
string(REPLACE ";" "<semi>" header_text "${header_text}")
string(REPLACE "[" "<open>" header_text "${header_text}")
string(REPLACE "]" "<close>" header_text "${header_text}")
string(REPLACE "\n" ";" header_lines "${header_text}")
set(declared)
foreach(line IN LISTS header_lines)
  if(line MATCHES "^[A-Za-z][^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)\\(.*\\)<semi>")
    list(APPEND declared "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(LENGTH declared declared_count)
if(declared_count EQUAL 0)
  message(FATAL_ERROR "${HEADER}: no function declarations found")
endif()

file(READ ${DEF} def_text)
set(problems)
foreach(name IN LISTS declared)
  if(NOT name IN_LIST functions)
    list(APPEND problems "${HEADER} declares ${name}, which ${LIB} does not export as a C function")
  endif()
  if(def_text MATCHES "[_ \t]${name}@")
    list(APPEND problems "${name} is in ${DEF}, the host's export table")
  endif()
endforeach()

string(REGEX MATCHALL "_([A-Za-z0-9]+)@[0-9]+ =" def_rows "${def_text}")
foreach(row IN LISTS def_rows)
  string(REGEX REPLACE "^_([A-Za-z0-9]+)@.*" "\\1" name "${row}")
  if(NOT name IN_LIST functions)
    list(APPEND problems "${LIB} does not export ${name} of the .def")
  endif()
endforeach()

foreach(name _ZN4CRDFC1Ev _ZN4CRDFC2Ev _ZN4CRDFD1Ev _ZN4CRDFD2Ev _ZN4CRDF13GetFileFormatEv _ZN4CRDF11GetLineInfoEv
             _ZN4CRDF13SaveAsProfileEPvPKciP15_FieldAttributeR15_OutProfileForm _ZN4CRDF8CloseGDBEv _ZTV4CRDF _ZTI4CRDF)
  if(NOT name IN_LIST symbols)
    list(APPEND problems "the class CRDF lacks its export ${name}")
  endif()
endforeach()

string(REPLACE ";" " " declared_text "${declared}")
message(STATUS "${LIB}: exports ${declared_text} of ${HEADER}, the .def's names and the class CRDF")
if(problems)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "exports of ${LIB} do not match:\n  ${text}")
endif()
