# rdftool's own sources (beside its libraries rdftool_sample and
# rdftool_output, and the netCDF writer it opens as a module), listed once
# for the tool and for the fuzz target and replay that run its main on
# fuzzed files.
set(RDFTOOL_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/rdftool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/command_identify.cpp
    ${CMAKE_CURRENT_LIST_DIR}/command_info.cpp
    ${CMAKE_CURRENT_LIST_DIR}/command_export.cpp
    ${CMAKE_CURRENT_LIST_DIR}/command_sample.cpp
    ${CMAKE_CURRENT_LIST_DIR}/database.cpp
    ${CMAKE_CURRENT_LIST_DIR}/progress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/export.cpp
    ${CMAKE_CURRENT_LIST_DIR}/format_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formats.cpp
    ${CMAKE_CURRENT_LIST_DIR}/format_aseg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/netcdf_loader.cpp)
