#pragma once
// Waiting without blocking the program, and starting other programs.

// Pauses for `ms` milliseconds while the calling thread goes on serving its events (timers,
// sockets, further requests), so handlers may run and nest inside the wait. Sleeps in the
// event loop; it never spins. A wait of 0 or less returns at once without serving anything.
void Delay(int ms);

// Depth of the waits currently nested on this thread (0 outside any wait).
int DelayDepth();
