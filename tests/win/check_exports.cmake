# Holds the export table of rdfdrv.dll, as objdump -p shows it, against
# api/rdfdrv.def: every name of the .def is exported, no undecorated twin of
# one is, and nothing else is but the class CRDF under its C++ names (its
# members, _ZN4CRDF..., its operation table _ZTV4CRDF and type information
# _ZTI4CRDF), of which the constructor, the destructor, the three format
# hooks and CloseGDB must be there. Also checks that the DLL imports system
# DLLs only, so a host needs no runtime of the compiler beside it.
#
#   cmake -DOBJDUMP=... -DDLL=rdfdrv.dll -DDEF=api/rdfdrv.def -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)

foreach(v OBJDUMP DLL DEF)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "check_exports.cmake needs -D${v}=...")
  endif()
endforeach()

# Names of the .def file: the first word of each line after EXPORTS.
file(STRINGS ${DEF} def_lines)
set(in_exports FALSE)
set(def_names)
foreach(line IN LISTS def_lines)
  string(REGEX REPLACE ";.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports)
    string(REGEX MATCH "^[^ \t=]+" name "${line}")
    list(APPEND def_names ${name})
  endif()
endforeach()
list(LENGTH def_names def_count)
if(def_count EQUAL 0)
  message(FATAL_ERROR "${DEF}: no export lines")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed (${rc})")
endif()
string(REPLACE "\n" ";" dump_lines "${dump}")

# Exported names: the rows of the name pointer table, "[   0] _CloseGDB@4".
set(in_names FALSE)
set(dll_names)
set(dll_imports)
foreach(line IN LISTS dump_lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names TRUE)
  elseif(in_names AND line MATCHES "^[ \t]*\\[[ 0-9]+\\] (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" name)
    list(APPEND dll_names "${name}")
  elseif(in_names)
    set(in_names FALSE)
  endif()
  if(line MATCHES "DLL Name: (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" imp)
    list(APPEND dll_imports "${imp}")
  endif()
endforeach()

set(problems)
foreach(name IN LISTS def_names)
  if(NOT name IN_LIST dll_names)
    list(APPEND problems "missing export ${name}")
  endif()
  # _Name@Bytes: neither Name nor Name@Bytes may be exported beside it.
  if(name MATCHES "^_([A-Za-z0-9_]+)@[0-9]+$")
    set(bare "${CMAKE_MATCH_1}")
    string(SUBSTRING "${name}" 1 -1 nounderscore)
    foreach(twin "${bare}" "${nounderscore}")
      if(twin IN_LIST dll_names)
        list(APPEND problems "undecorated twin ${twin} of ${name}")
      endif()
    endforeach()
  else()
    list(APPEND problems "${name} in the .def is not a stdcall-decorated name _Name@Bytes")
  endif()
endforeach()
set(class_names)
foreach(name IN LISTS dll_names)
  if(name MATCHES "^_ZN4CRDF[0-9A-Za-z_]+$" OR name MATCHES "^_ZT[VI]4CRDF$")
    list(APPEND class_names "${name}")
  elseif(NOT name IN_LIST def_names)
    list(APPEND problems "export ${name} is neither in the .def nor a member of the class CRDF")
  endif()
endforeach()
set(class_required
    _ZN4CRDFC1Ev _ZN4CRDFC2Ev _ZN4CRDFD1Ev _ZN4CRDFD2Ev
    _ZN4CRDF13GetFileFormatEv _ZN4CRDF11GetLineInfoEv
    _ZN4CRDF13SaveAsProfileEPvPKciP15_FieldAttributeR15_OutProfileForm
    _ZN4CRDF8CloseGDBEv _ZTV4CRDF _ZTI4CRDF)
foreach(name IN LISTS class_required)
  if(NOT name IN_LIST class_names)
    list(APPEND problems "the class CRDF lacks its export ${name}")
  endif()
endforeach()
list(LENGTH class_names class_count)

# System DLLs only (case ignored): no libgcc_s, libstdc++ or libwinpthread.
set(system_dlls kernel32.dll msvcrt.dll user32.dll advapi32.dll ntdll.dll)
foreach(imp IN LISTS dll_imports)
  string(TOLOWER "${imp}" low)
  if(NOT low IN_LIST system_dlls AND NOT low MATCHES "^api-ms-win-")
    list(APPEND problems "imports ${imp}, which is not a system DLL")
  endif()
endforeach()

list(LENGTH dll_names dll_count)
string(REPLACE ";" " " imports_text "${dll_imports}")
message(STATUS "${DLL}: ${dll_count} exports, .def lists ${def_count}, the class CRDF ${class_count}; imports ${imports_text}")
if(problems)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "export table of ${DLL} does not match ${DEF}:\n  ${text}")
endif()
