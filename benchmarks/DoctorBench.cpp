// How long cardtool doctor takes when no reader answers: every simulated
// driver delays ACR120_Open and ACR120_GetID by 10 s, on every port port
// discovery lists (COM1, USB1 and a PC/SC reader of the simulated service),
// and doctor must still end at its own bound, naming the ports that did not
// answer. Beside it, the same run with drivers that answer at once.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int kTrials = 5;

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// Runs the command line; its exit code, its output in output, its wall time.
DWORD Run(const std::wstring& command, std::string& output, double& seconds) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring outputPath = std::wstring(temp) + L"doctor_bench_output.txt";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = file;
    startup.hStdError = file;
    PROCESS_INFORMATION process = {};
    std::wstring line = command;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    DWORD code = DWORD(-1);
    if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
        WaitForSingleObject(process.hProcess, 120000);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    QueryPerformanceCounter(&end);
    seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    CloseHandle(file);
    output.clear();
    HANDLE read = CreateFileW(outputPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    char buffer[4096];
    DWORD got = 0;
    while (read != INVALID_HANDLE_VALUE && ReadFile(read, buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
        output.append(buffer, got);
    }
    if (read != INVALID_HANDLE_VALUE) {
        CloseHandle(read);
    }
    DeleteFileW(outputPath.c_str());
    return code;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

void Trials(const wchar_t* name, const std::wstring& folder) {
    std::vector<double> times;
    std::string output;
    size_t silent = 0, opened = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        double seconds = 0;
        Run(L"\"" + folder + L"cardtool.exe\" doctor", output, seconds);
        times.push_back(seconds);
        silent = Count(output, ": no answer within");
        opened = Count(output, ": the reader opens");
    }
    std::sort(times.begin(), times.end());
    std::printf("%-34ls %d runs: median %.2f s, max %.2f s; ports not answering %zu, opened %zu\n",
                name, kTrials, times[times.size() / 2], times.back(), silent, opened);
    std::printf("%s\n", output.c_str());
}

} // namespace

int wmain() {
    const std::wstring folder = ProgramFolder();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring home =
        std::wstring(temp) + L"doctor_bench_" + std::to_wstring(GetTickCount64());
    SetEnvironmentVariableW(L"READERSIM_HOME", home.c_str());
    // A new state shows its USB1 to port discovery; a PC/SC reader beside it.
    SetEnvironmentVariableW(L"READERSIM_HIDE_DEFAULT_USB", L"0");
    std::string output;
    double seconds = 0;
    const std::wstring tool = L"\"" + folder + L"readersim.exe\" ";
    for (const wchar_t* setup :
         {L"reader add \"PCSC:ReaderSim Contactless 0\"", L"put blank1k COM1"}) {
        if (Run(tool + setup, output, seconds) != 0) {
            std::printf("readersim %ls: %s\n", setup, output.c_str());
            return 1;
        }
    }

    std::printf("cardtool doctor over every port discovery lists (COM1, USB1, a PC/SC reader)\n");
    Trials(L"drivers that answer", folder);
    SetEnvironmentVariableW(L"READERSIM_DELAY", L"ACR120_Open=10000,ACR120_GetID=10000");
    Trials(L"Open and GetID delayed by 10 s", folder);
    SetEnvironmentVariableW(L"READERSIM_DELAY", nullptr);

    Run(tool + L"reader remove USB1", output, seconds);
    Run(tool + L"reader remove \"PCSC:ReaderSim Contactless 0\"", output, seconds);
    return 0;
}
