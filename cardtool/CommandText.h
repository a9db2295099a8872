// A command line shown back to its user, for "run the same command again".
#pragma once

#include "cardtool/CommandLine.h"

#include <string>

// An argument as cmd and PowerShell both take it: as it is, or in quotes;
// empty when it cannot be shown so (it is empty, or holds a quote of any
// kind, %, $, a backtick or a line end).
std::wstring ShownArgument(const std::wstring& argument);
// The argument in quotes, as cmd and the C runtime read it back.
std::wstring QuotedArgument(const std::wstring& argument);
// The command line as the user typed it, for "run it again", each argument
// as ShownArgument shows it; empty when one cannot be shown.
std::wstring CommandText(const CCommandLine& line);
// How to finish a write that stopped: the same command again, shown when
// CommandText can show it.
std::wstring FinishText(const CCommandLine& line);
