// Clang's thread-safety attributes, for the analysis that -Wthread-safety
// runs (CMake option TREVOK_THREAD_SAFETY_ANALYSIS): which mutex guards a
// member, which functions expect it held, which take or give it back. On
// other compilers they are nothing. See TrevokMutex and TrevokLock.
#ifndef THREADSAFETY_H
#define THREADSAFETY_H

#if defined(__clang__)
#define TREVOK_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TREVOK_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock (a mutex), or a scoped object that holds one.
#define CAPABILITY(x) TREVOK_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY TREVOK_THREAD_ATTRIBUTE(scoped_lockable)
// A member read and written only with the mutex held.
#define GUARDED_BY(x) TREVOK_THREAD_ATTRIBUTE(guarded_by(x))
// A function called with the mutex held (the ...Locked helpers).
#define REQUIRES(...) TREVOK_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// A function called without the mutex: it takes it itself.
#define EXCLUDES(...) TREVOK_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TREVOK_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TREVOK_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// For code the analysis cannot follow; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS TREVOK_THREAD_ATTRIBUTE(no_thread_safety_analysis)

#endif
