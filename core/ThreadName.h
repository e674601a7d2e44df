#pragma once

// Names the calling thread for debuggers, `top -H`, perf and sanitizer reports, so that a stack
// says which part of the program it belongs to ("udp-rx-4", "tg-out", "db-2"). Every thread the
// program starts calls it first thing. Linux keeps 15 bytes of a name; a longer one is cut there.
// A system that cannot name threads leaves the name as it was.
void SetCurrentThreadName(const char* name);
