// threads_available.h: whether this build can start threads.
//
// A WebAssembly build without pthreads (emscripten without -pthread) compiles std::thread, but
// starting one throws, and such a build cannot catch the exception: the whole module would
// abort. There every call stays on the calling thread, whatever options.threads asks for, and
// the output is the same bits, as it is for any thread count.
#ifndef LUMNEX_THREADS_AVAILABLE_H
#define LUMNEX_THREADS_AVAILABLE_H

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define LUMNEX_THREADS_AVAILABLE 0
#else
#define LUMNEX_THREADS_AVAILABLE 1
#endif

#endif // LUMNEX_THREADS_AVAILABLE_H
