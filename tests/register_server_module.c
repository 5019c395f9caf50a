/* A plug-in library that can register itself: counts the calls of its
   registration entry point so that the tests can see it was called. */
__attribute__((visibility("default"))) int vantor_test_register_calls = 0;

__attribute__((visibility("default"))) int DllRegisterServer(void) {
  ++vantor_test_register_calls;
  return 0;
}
