// The API checks of api_test.c, compiled as C++ (with the C++ wrapper checks).
#include "api_test.c"
