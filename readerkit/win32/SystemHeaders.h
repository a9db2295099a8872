/// @file
/// <windows.h> as the kit's headers include it.
///
/// A program may include the whole of <windows.h>, without WIN32_LEAN_AND_MEAN.
/// Its winspool.h then defines EnumPorts and SetPort as macros for the print
/// spooler's EnumPortsW and SetPortW, which would rename the kit's EnumPorts
/// and CACR120Base::SetPort in that program only, and it would not link. The
/// kit's names win: a program that wants the spooler's calls uses their W names.
#pragma once

#include <windows.h>

#ifdef EnumPorts
#undef EnumPorts
#endif
#ifdef SetPort
#undef SetPort
#endif
