// Internal consistency checks. They guard programming errors, never input:
// a failed check reports the expression and its source position and stops
// the process in builds with checks enabled (all builds without NDEBUG).
#ifndef TREVOKDRIVERASSERT_H
#define TREVOKDRIVERASSERT_H

[[noreturn]] void trevokAssertFailed(const char* expression, const char* fileName, int lineNumber);

#ifdef NDEBUG
#  define TREVOK_ASSERT(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#else
#  define TREVOK_ASSERT(condition) \
      ((condition) ? static_cast<void>(0) : trevokAssertFailed(#condition, __FILE__, __LINE__))
#endif

#endif
