# The fuzz targets: fuzz/<name>.cpp, each with the extra sources it compiles
# in (stateless internal units it drives directly). Used by fuzz/ (libFuzzer
# builds) and by tests/ (replay of the committed corpora in every test run).
set(VANTOR_FUZZ_TARGETS file_version decrypt load_image url_coding code_pages xml_control xml_control_guard xml_binder xml_binder_guard xml_printers)
set(VANTOR_FUZZ_SOURCES_file_version ${PROJECT_SOURCE_DIR}/src/pe_version.cpp)
# The binder's printer against TinyXML's: compiles the printer in, links TinyXML.
set(VANTOR_FUZZ_SOURCES_xml_printers ${PROJECT_SOURCE_DIR}/src/xml_print.cpp
  ${PROJECT_SOURCE_DIR}/src/port/codepage.cpp)
set(VANTOR_FUZZ_LIBS_xml_printers PkgConfig::TINYXML)
set(VANTOR_FUZZ_DEFINES_xml_printers TIXML_USE_STL)
