# The project's version, the one place it is written: the top-level and the
# fuzz build take it before their project(), and every target that compiles
# driver or tool sources gets it as RDFDRV_VERSION through rdfdrv_interface
# (cmake/common.cmake).
set(RDF_VERSION 0.1.0)
