// Runs a copy of this test program in a fresh folder beside only some files of
// its own directory, for what must be seen from another program directory
// (a missing driver library). The copy runs the tests matching the filter with
// READERKIT_CHILD set; IsChildRun tells a test it runs in the copy.
#pragma once

#include <windows.h>

#include <initializer_list>

bool IsChildRun();
// The copy's exit code, or -1 when it could not be started.
long RunCopyOfThisProgram(std::initializer_list<const wchar_t*> filesBeside, const wchar_t* filter);
