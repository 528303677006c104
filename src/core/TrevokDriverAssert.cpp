/*
 * Prints the failed check's expression, file and line to standard error, then aborts.
 */
#include "TrevokDriverAssert.h"

#include <cstdio>
#include <cstdlib>

void trevokAssertFailed(const char* expression, const char* fileName, int lineNumber)
{
    std::fprintf(stderr, "ASSERT: \"%s\" in file %s, line %d\n", expression, fileName, lineNumber);
    std::abort();
}
