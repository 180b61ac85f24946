// Linked (--pre-js) into the project's C++ tests when they are built with emscripten to run
// under node: the test's environment variables reach getenv, as on a native machine, so that
// LUMNEX_SIMD=scalar|sse2 picks the kernel path there too. (A program that never calls getenv
// has no ENV.)
Module['preRun'] = [function () {
  if (typeof ENV == 'undefined') return;
  for (var name in process.env) ENV[name] = process.env[name];
}];
