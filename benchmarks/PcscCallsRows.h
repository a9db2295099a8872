// What each card operation sends to a PC/SC reader (the simulated smart card
// service): the commands, the field resets and the key loads, beside the
// fewest the operation needs.
#pragma once

#include <string>

// Prints the rows; stateFolder is the simulator's (READERSIM_HOME), where
// the cards' files are. Returns false when the simulated service is not
// installed in the system folder.
bool PrintPcscRows(const std::wstring& stateFolder);
