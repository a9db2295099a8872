#include "cardtool/Doctor.h"

#include "cardtool/AtrText.h"
#include "cardtool/FailureText.h"
#include "cardtool/FieldWatch.h"
#include "cardtool/PeImage.h"
#include "cardtool/PortText.h"
#include "readerkit/readerkit.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

const size_t kLargestLibrary = 64u << 20;
const BYTE kTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const int kProgramBits = int(sizeof(void*) * 8);

std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

std::wstring List(const std::vector<std::wstring>& items) {
    std::wstring list;
    for (const std::wstring& item : items) {
        list += (list.empty() ? L"" : L", ") + item;
    }
    return list;
}

std::wstring ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()))) == path.size()) {
        path.resize(path.size() * 2);
    }
    path.resize(length);
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// The whole file, up to a size no driver reaches; false when it cannot be read.
bool ReadLibrary(const std::wstring& path, std::vector<uint8_t>& bytes) {
    CFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    if (!file || !GetFileSizeEx(file.Get(), &size) || size.QuadPart > LONGLONG(kLargestLibrary)) {
        return false;
    }
    bytes.resize(size_t(size.QuadPart));
    DWORD read = 0;
    return bytes.empty() ||
           (ReadFile(file.Get(), bytes.data(), DWORD(bytes.size()), &read, nullptr) &&
            read == bytes.size());
}

// "1.2.3.4" from the file's version resource; empty when it has none.
std::wstring FileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> info(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, info.data()) ||
        !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        fixed == nullptr) {
        return std::wstring();
    }
    return std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
           std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
           std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
           std::to_wstring(LOWORD(fixed->dwFileVersionLS));
}

// The driver library beside this program, read as a file: never loaded.
CDoctorCheck CheckLibrary(const wchar_t* name, ReaderKind kind, CDriverFile& file) {
    const std::wstring path = ProgramFolder() + name;
    file.name = name;
    const auto check = [&](DoctorVerdict verdict, const std::wstring& text) {
        return CDoctorCheck{verdict, name, text};
    };
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return check(DOCTOR_FAIL, std::wstring(name) + L": not found in " + ProgramFolder() +
                                      L": put the reader maker's " + name +
                                      L" beside cardtool.exe (PC/SC readers need none)");
    }
    file.found = true;
    file.version = FileVersion(path);
    std::vector<uint8_t> bytes;
    CPeImage image;
    std::string why;
    if (!ReadLibrary(path, bytes) || !ReadPeImage(bytes, image, why)) {
        return check(DOCTOR_FAIL, std::wstring(name) + L": cannot be read as a library" +
                                      (why.empty() ? L"" : L" (" + Widen(why) + L")"));
    }
    file.bits = image.bits;
    file.simulated =
        std::find(image.exports.begin(), image.exports.end(), "Sim_Reset") != image.exports.end();
    if (image.bits != kProgramBits) {
        return check(DOCTOR_FAIL,
                     std::wstring(name) + L" is a " +
                         (image.bits == 0 ? L"library of another machine"
                                          : std::to_wstring(image.bits) + L"-bit library") +
                         L", and this cardtool is " + std::to_wstring(kProgramBits) +
                         L"-bit: a program loads only libraries of its own word size. Use the " +
                         std::to_wstring(image.bits == 32 ? 32 : 64) +
                         L"-bit cardtool with these drivers, or the drivers' " +
                         std::to_wstring(kProgramBits) + L"-bit build");
    }
    const std::vector<CDriverEntryPoint> entries = DriverEntryPoints(kind);
    std::vector<std::wstring> missing;
    for (const CDriverEntryPoint& entry : entries) {
        if (std::find(image.exports.begin(), image.exports.end(), entry.name) ==
            image.exports.end()) {
            missing.push_back(Widen(entry.name));
        }
    }
    if (!missing.empty()) {
        return check(DOCTOR_FAIL, std::wstring(name) + L" lacks " +
                                      std::to_wstring(missing.size()) + L" of the " +
                                      std::to_wstring(entries.size()) +
                                      L" entry points the kit binds (" + List(missing) +
                                      L"): it is not the driver the kit expects");
    }
    const std::wstring found =
        std::wstring(name) + L": found" +
        (file.version.empty() ? L"" : L" (file version " + file.version + L")") + L", " +
        std::to_wstring(image.bits) + L"-bit, all " + std::to_wstring(entries.size()) +
        L" entry points";
    if (file.simulated) {
        return check(DOCTOR_WARNING,
                     found + L"; it is the kit's simulated driver, not the reader maker's: no "
                             L"real reader answers through it");
    }
    return check(DOCTOR_OK, found);
}

std::wstring ServiceResult(LONG result) {
    wchar_t code[16];
    swprintf(code, 16, L"%08lX", static_cast<unsigned long>(result));
    return code;
}

CDoctorCheck CheckService() {
    const wchar_t subject[] = L"smart card service";
    std::vector<std::wstring> readers;
    const LONG result = ListSmartCardReaders(readers);
    if (result == 0) {
        return {DOCTOR_OK, subject,
                L"smart card service: running, " + std::to_wstring(readers.size()) +
                    (readers.size() == 1 ? L" PC/SC reader: " : L" PC/SC readers: ") +
                    List(readers)};
    }
    if (DWORD(result) == 0x8010002E) {
        return {DOCTOR_OK, subject,
                L"smart card service: running, no PC/SC reader attached (ACR120 readers do not "
                L"need the service)"};
    }
    return {DOCTOR_WARNING, subject,
            L"smart card service: not answering (" + ServiceResult(result) +
                L"): PC/SC readers need the Smart Card service running; ACR120 readers do not"};
}

const wchar_t* SourceName(PortSource source) {
    switch (source) {
    case PORT_SOURCE_SERIAL_PORT_MAP:
        return L"serial port map";
    case PORT_SOURCE_USB_DEVICE:
        return L"ACR120 USB device";
    default:
        return L"smart card service";
    }
}

// The calls a probe's reader made, in order.
class CProbeLog : public IDriverCallLog {
public:
    void OnDriverCall(const CDriverCall& call) noexcept override {
        try {
            m_calls.push_back(call);
        } catch (...) {
            // A finding less.
        }
    }
    // The last call of the entry point; null when there was none.
    const CDriverCall* Last(const char* entry) const {
        for (auto call = m_calls.rbegin(); call != m_calls.rend(); ++call) {
            if (call->entry == entry) {
                return &*call;
            }
        }
        return nullptr;
    }
    const std::vector<CDriverCall>& Calls() const { return m_calls; }

private:
    std::vector<CDriverCall> m_calls;
};

std::string Returned(const CDriverCall& call, const char* name) {
    for (const CDriverCallOutput& output : call.returned) {
        if (output.name == name) {
            return output.text;
        }
    }
    return std::string();
}

std::vector<uint8_t> BytesOf(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::wstring CardText(CardType type, const std::vector<BYTE>& serialNumber) {
    return std::wstring(CardTypeText(type)) + L", serial number " + Hex(serialNumber);
}

// One port's probe, on a thread of its own. Its checks are read once done
// is set; a probe still running at the bound is left to the process's end.
struct CProbe {
    std::wstring port;
    std::vector<CDoctorCheck> checks;
    CProbeLog log;
    bool cardReady = false;
    CKernelHandle thread;
    volatile LONG done = 0;

    void Add(DoctorVerdict verdict, const std::wstring& text) {
        checks.push_back({verdict, port, port + L": " + text});
    }
};

// What opening the reader showed: a serial reader's station and its
// set-up register, as the driver answered them.
void CheckOpening(CProbe& probe, const CProbeLog& log) {
    const CDriverCall* id = log.Last("ACR120_GetID");
    if (id != nullptr) {
        const std::string stations = Returned(*id, "stations");
        std::vector<std::wstring> listed;
        for (size_t i = 0; i + 1 < stations.size(); i += 2) {
            listed.push_back(Widen(stations.substr(i, 2)));
        }
        probe.Add(DOCTOR_OK, L"ACR120_GetID answers with station(s) " + List(listed) +
                                 (listed.size() > 1 ? L" (the kit uses the first)" : L""));
    }
    const CDriverCall* eeprom = log.Last("ACR120_ReadEEPROM");
    if (eeprom != nullptr) {
        if (eeprom->result == 0) {
            probe.Add(DOCTOR_OK,
                      L"EEPROM register 5 reads " + Widen(Returned(*eeprom, "value")) +
                          (log.Last("ACR120_WriteEEPROM") ? L" (set to 46 on opening)" : L""));
        } else {
            probe.Add(DOCTOR_WARNING, L"EEPROM register 5 cannot be read (" +
                                          std::to_wstring(eeprom->result) +
                                          L"): the reader works without its set-up");
        }
    }
}

void CheckCard(CProbe& probe, CACR120Mifare& reader, const CProbeLog& log) {
    const std::vector<CFieldCard> cards = reader.ListCards();
    if (cards.empty()) {
        probe.Add(DOCTOR_WARNING, L"no card in the field: put one on the reader");
        return;
    }
    std::vector<std::wstring> listed;
    for (const CFieldCard& card : cards) {
        listed.push_back(CardText(card.cardType, card.serialNumber));
    }
    probe.Add(DOCTOR_OK, L"the field holds " + std::to_wstring(cards.size()) +
                             (cards.size() == 1 ? L" card: " : L" cards: ") + List(listed));
    try {
        reader.CACR120Base::ConnectCard();
    } catch (const CACR120Exception& error) {
        if (error.GetDriverCode() != -3000) {
            throw;
        }
        probe.Add(DOCTOR_WARNING, L"the card left before it was selected: put it back");
        return;
    }
    reader.GetSerialNumber();
    const CardType type = reader.GetCardType();
    probe.Add(DOCTOR_OK, L"the card is selected: " + CardText(type, reader.Data()));
    if (const CDriverCall* status = log.Last("SCardStatusW")) {
        const std::string atr = Returned(*status, "atr");
        const CAtrDescription description = DescribeAtr(BytesOf(atr));
        probe.Add(description.storageCard ? DOCTOR_OK : DOCTOR_WARNING,
                  L"its ATR " + Widen(atr) + L": " + Widen(description.text));
    }
    if (MifareSectorCount(type) == 0) {
        probe.Add(DOCTOR_WARNING, L"the kit's card work needs a Mifare Classic card");
        return;
    }
    probe.cardReady = true;
    reader.SetKey(FALSE, 0x60, 0, kTransportKey);
    try {
        reader.Login(0, FALSE, 0x60, 0);
        probe.Add(DOCTOR_OK, L"sector 0 opens with the transport key");
    } catch (const CACR120Exception& error) {
        if (error.GetDriverCode() != -4011) {
            throw;
        }
        probe.Add(DOCTOR_OK,
                  L"sector 0 does not open with the transport key (the card has its own keys)");
    }
}

void Probe(CProbe& probe) {
    CProbeLog& log = probe.log;
    try {
        CACR120Mifare reader;
        reader.SetCallLog(&log);
        reader.SetPort(probe.port.c_str());
        if (reader.GetReaderKind() == READER_KIND_NONE) {
            probe.Add(DOCTOR_FAIL, NoSuchPortText(probe.port));
            return;
        }
        try {
            reader.Connect();
        } catch (const ICOMSrvException& error) {
            const CDriverCall* open = log.Last("ACR120_Open");
            probe.Add(DOCTOR_FAIL, (open != nullptr && open->result >= 0
                                        ? L"the reader opens, but does not answer ACR120_GetID: "
                                        : L"the reader does not open: ") +
                                       DescribeFailure(error));
            return;
        }
        probe.Add(DOCTOR_OK, L"the reader opens");
        CheckOpening(probe, log);
        CheckCard(probe, reader, log);
        reader.SetCallLog(nullptr);
    } catch (const ICOMSrvException& error) {
        probe.cardReady = false;
        probe.Add(DOCTOR_FAIL, DescribeFailure(error));
    } catch (const CHResultException& error) {
        probe.cardReady = false;
        probe.Add(DOCTOR_FAIL, DescribeHResultError(error.GetCode()));
    } catch (const std::bad_alloc&) {
        probe.cardReady = false;
        probe.Add(DOCTOR_FAIL, DescribeOutOfMemory());
    }
}

DWORD WINAPI RunProbe(LPVOID parameter) {
    CProbe& probe = *static_cast<CProbe*>(parameter);
    Probe(probe);
    InterlockedExchange(&probe.done, 1);
    return 0;
}

// Probes the ports side by side, within the bound.
void ProbePorts(const std::vector<std::wstring>& ports, CDoctorReport& report) {
    // Probes that outlive the bound keep their state: it is never freed.
    std::vector<CProbe*> probes;
    std::vector<HANDLE> threads;
    for (const std::wstring& port : ports) {
        std::unique_ptr<CProbe> probe = std::make_unique<CProbe>();
        probe->port = port;
        probe->thread = CKernelHandle(CreateThread(nullptr, 0, RunProbe, probe.get(), 0, nullptr));
        if (!probe->thread) {
            report.checks.push_back({DOCTOR_FAIL, port, port + L": cannot start its probe"});
            continue;
        }
        threads.push_back(probe->thread.Get());
        probes.push_back(probe.release());
    }
    const DWORD start = GetTickCount();
    for (HANDLE thread : threads) {
        const DWORD elapsed = GetTickCount() - start;
        WaitForSingleObject(thread,
                            elapsed < DOCTOR_PROBE_BOUND_MS ? DOCTOR_PROBE_BOUND_MS - elapsed : 0);
    }
    for (CProbe* probe : probes) {
        if (InterlockedCompareExchange(&probe->done, 0, 0) == 0) {
            report.stuck = true;
            report.checks.push_back({DOCTOR_FAIL, probe->port,
                                     probe->port + L": no answer within " +
                                         std::to_wstring(DOCTOR_PROBE_BOUND_MS) +
                                         L" ms: no reader on this port, or its driver hangs"});
            continue;
        }
        report.checks.insert(report.checks.end(), probe->checks.begin(), probe->checks.end());
        report.calls.insert(report.calls.end(), probe->log.Calls().begin(),
                            probe->log.Calls().end());
        report.ready |= probe->cardReady;
        delete probe;
    }
}

bool IsPcscPort(const std::wstring& port) {
    return port.compare(0, 5, L"PCSC:") == 0;
}

} // namespace

const wchar_t* VerdictWord(DoctorVerdict verdict) {
    return verdict == DOCTOR_OK ? L"ok" : verdict == DOCTOR_WARNING ? L"warning" : L"fail";
}

CDoctorReport RunDoctor(const std::wstring& port) {
    CDoctorReport report;
    report.checks.push_back({DOCTOR_OK, L"program",
                             L"this program: " + std::to_wstring(kProgramBits) + L"-bit (" +
                                 (kProgramBits == 32 ? L"x86" : L"x64") + L")"});
    const struct {
        const wchar_t* name;
        ReaderKind kind;
    } libraries[] = {{L"ACR120.dll", READER_KIND_SERIAL}, {L"ACR120U.dll", READER_KIND_USB}};
    for (const auto& library : libraries) {
        CDriverFile file;
        report.checks.push_back(CheckLibrary(library.name, library.kind, file));
        report.drivers.push_back(file);
    }
    if (port.empty() || IsPcscPort(port)) {
        report.checks.push_back(CheckService());
    }
    std::vector<std::wstring> ports;
    if (!port.empty()) {
        ports.push_back(port);
    } else {
        std::vector<CDiscoveredPort> discovered;
        DiscoverPorts(discovered);
        std::vector<std::wstring> listed;
        for (const CDiscoveredPort& each : discovered) {
            ports.push_back(each.name);
            listed.push_back(each.name + L" (" + SourceName(each.source) + L")");
        }
        report.checks.push_back(
            ports.empty() ? CDoctorCheck{DOCTOR_WARNING, L"port discovery",
                                         L"port discovery lists no port: no serial port, no "
                                         L"ACR120 on USB, no PC/SC reader"}
                          : CDoctorCheck{DOCTOR_OK, L"port discovery",
                                         L"port discovery lists " + List(listed)});
    }
    ProbePorts(ports, report);
    report.checks.push_back(
        report.ready ? CDoctorCheck{DOCTOR_OK, L"result", L"a reader with a card is ready"}
                     : CDoctorCheck{DOCTOR_FAIL, L"result", L"no reader with a card is ready"});
    return report;
}
