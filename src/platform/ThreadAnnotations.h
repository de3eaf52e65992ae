#pragma once
// Clang's thread-safety attributes, so that the compiler checks which lock guards which member
// (-Wthread-safety). Other compilers see empty macros.
//
//   platform::Mutex fMutex;
//   int fCount GUARDED_BY(fMutex) = 0;       // read or written only with fMutex held
//   void Bump() REQUIRES(fMutex);            // the caller holds fMutex
//   void Lock() ACQUIRE(fMutex);             // returns with fMutex held
//
// The lock types that carry the attributes are in platform/Mutex.h; the standard library's own
// mutexes are not annotated, so a member the analysis should check is guarded by one of those.

#if defined(__clang__)
#define TRIVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TRIVO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TRIVO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TRIVO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TRIVO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TRIVO_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) TRIVO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TRIVO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) TRIVO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TRIVO_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) TRIVO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TRIVO_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) TRIVO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TRIVO_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) TRIVO_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TRIVO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) TRIVO_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) TRIVO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TRIVO_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) TRIVO_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS TRIVO_THREAD_ANNOTATION(no_thread_safety_analysis)
