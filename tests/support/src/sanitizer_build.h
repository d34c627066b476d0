// Which sanitizer the build compiles in: GCC names it with a macro, clang with __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define FACE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FACE_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define FACE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FACE_THREAD_SANITIZER 1
#endif
#endif
