# The fuzz targets: fuzz/<name>.cpp, each linked with the internal library.
# Used by fuzz/ (libFuzzer builds) and by tests/ (replay of the committed
# corpora in every test run).
set(VANTOR_FUZZ_TARGETS file_version decrypt load_image url_coding code_pages xml_control
  xml_control_guard xml_binder xml_binder_guard xml_printers)
