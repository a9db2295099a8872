// A command line shown back to its user, for "run the same command again".
#pragma once

#include "cardtool/CommandLine.h"

#include <string>

// The command line as the user typed it, for "run it again", quoted for cmd
// and PowerShell; empty when an argument cannot be shown so (a quote, %, $
// or a backtick in it).
std::wstring CommandText(const CCommandLine& line);
// How to finish a write that stopped: the same command again, shown when
// CommandText can show it.
std::wstring FinishText(const CCommandLine& line);
