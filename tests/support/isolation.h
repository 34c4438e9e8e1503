#pragma once
// What one test leaves behind in the process must not reach the next: CTest runs each test in a
// process of its own, but a test executable run whole (or shuffled) runs them all in one.

namespace testsupport {

// Installs (once) a GoogleTest listener that, after each test, puts back what a test may leave
// changed for the whole process through no fault of the code under test:
// - the main loop marked as ended by a quit the test played (Services::shutDown, the quit
//   drain), which would drop every later hop to the main thread and hang the next wait on one;
// - a quit of the application posted to the event queue (a window closed inside a running
//   event loop), which would end the next test's first event loop, and every dialog's after it.
// Call it in main, after InitGoogleTest.
void isolateTests();

} // namespace testsupport
