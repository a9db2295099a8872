// cardtool's commands, one family a file. Each takes its parsed command line
// (its name the first word) and returns the program's exit code; failures
// are tool errors or the kit's exceptions, a command line it does not take
// a usage error.
#pragma once

#include "cardtool/CommandLine.h"

int PortsCommand(const CCommandLine& line);
int DoctorCommand(const CCommandLine& line);
int SelfTestCommand(const CCommandLine& line);
int WatchCommand(const CCommandLine& line);
int InfoCommand(const CCommandLine& line);
int KeysCommand(const CCommandLine& line);
int DumpCommand(const CCommandLine& line);
int RestoreCommand(const CCommandLine& line);
int ConvertCommand(const CCommandLine& line);
int DiffCommand(const CCommandLine& line);
int ValueCommand(const CCommandLine& line);
int PersonalizeCommand(const CCommandLine& line);
int NdefCommand(const CCommandLine& line);
