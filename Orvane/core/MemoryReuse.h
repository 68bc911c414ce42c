#pragma once
// Memory for large messages.
//
// A message of megabytes passes through several buffers of its size (frames, decoded text,
// parameter values, file contents). By default the C library hands such blocks back to the
// system as soon as they are freed, and every new one then starts on fresh pages, whose first
// touch costs more than the work done on them. KeepFreedMemoryForReuse keeps freed blocks in the
// process for the next message, and gives what lies unused back to the system every
// `trimIntervalMs`, so memory stays bounded by the busiest moment of the last interval.

class QObject;

void KeepFreedMemoryForReuse(QObject* owner, int trimIntervalMs = 30000);
