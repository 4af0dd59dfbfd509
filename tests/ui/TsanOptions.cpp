// Under the thread sanitizer: Qt's own libraries are not instrumented, so their allocations
// and frees on Qt's worker threads would look like races. Only calls made from our code count.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNWICK_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TARNWICK_TSAN 1
#endif

#ifdef TARNWICK_TSAN
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif
