# The fuzz targets: fuzz/<name>.cpp, each with the extra sources it compiles
# in (stateless internal units it drives directly). Used by fuzz/ (libFuzzer
# builds) and by tests/ (replay of the committed corpora in every test run).
set(VANTOR_FUZZ_TARGETS file_version decrypt load_image url_coding code_pages xml_control xml_control_guard xml_binder)
set(VANTOR_FUZZ_SOURCES_file_version ${PROJECT_SOURCE_DIR}/src/pe_version.cpp)
