/* Compiles the interface header as C11, so that its layout checks hold for C
 * compilers as well as C++ ones. */
#include "pqel/pqel.h"

int core_abi_c_function_count(void);

int core_abi_c_function_count(void) {
#define COUNT_ONE(position, name) +1
  return 0 PQEL_FOR_EACH_FUNCTION(COUNT_ONE);
#undef COUNT_ONE
}
