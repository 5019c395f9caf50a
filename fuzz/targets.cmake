# The fuzz targets: fuzz/<name>.cpp, each linked with the internal library.
# Used by fuzz/ (libFuzzer builds) and by tests/ (replay of the committed
# corpora in every test run).
set(VANTOR_FUZZ_TARGETS pe_version envelope gdi_com nls_com codepage xml_control
  xml_control_guard xml_control_ex xml_control_ex_guard xml_print)
