/* A shared object without a registration entry point. */
__attribute__((visibility("default"))) int DllUnregisterServer(void) { return 0; }
