// Why a reader does not work: the checks of cardtool doctor, one finding a
// check, in the order a user would look: this program, the driver
// libraries, the smart card service, port discovery, and on each port the
// reader and the card. The checks write nothing to a card, and nothing to
// a reader beyond what opening it does. selftest puts them in its report.
#pragma once

#include "readerkit/reader/DriverCallLog.h"

#include <string>
#include <vector>

enum DoctorVerdict { DOCTOR_OK, DOCTOR_WARNING, DOCTOR_FAIL };

struct CDoctorCheck {
    DoctorVerdict verdict = DOCTOR_OK;
    // What was checked: "program", "ACR120.dll", "smart card service",
    // "port discovery", a port's name, or "result".
    std::wstring subject;
    // The finding, with what to do when it is not ok.
    std::wstring text;
};

struct CDriverFile {
    std::wstring name; // ACR120.dll or ACR120U.dll
    bool found = false;
    std::wstring version; // its file version; empty without one
    int bits = 0;
    bool simulated = false;
};

struct CDoctorReport {
    std::vector<CDoctorCheck> checks;
    std::vector<CDriverFile> drivers;
    // The driver calls of the probes that ended, port after port.
    std::vector<CDriverCall> calls;
    // A reader with a Mifare Classic card in its field is ready.
    bool ready = false;
    // A port's probe did not end within the bound: its driver call still
    // runs, and the process must end without waiting for it.
    bool stuck = false;
};

// How long the ports' probes may take, all together.
const unsigned DOCTOR_PROBE_BOUND_MS = 1500;

// Checks the installation and the port given, or every port discovery lists
// when port is empty. Ports are probed side by side, each on a thread of its
// own, within DOCTOR_PROBE_BOUND_MS.
CDoctorReport RunDoctor(const std::wstring& port);

// "ok", "warning" or "fail".
const wchar_t* VerdictWord(DoctorVerdict verdict);
