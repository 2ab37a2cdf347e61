#ifndef EVENTLOOP_H
#define EVENTLOOP_H

// Runs the program's event loop until it is told to end and returns its status. The windows
// stay: the process ends with them, so no tool window is told that its datasets went.
int runEventLoop();

#endif // EVENTLOOP_H
