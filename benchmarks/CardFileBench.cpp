// Reading card files of the tool's largest size (1 MiB) that are built to
// cost: a JSON dump whose "blocks" object holds nothing but block numbers
// that are no keys, an MCT dump of one sector and a megabyte of dashes, and
// a 4K JSON dump as the tools write it. Prints the time of each, the best
// of several runs. An optional argument sets the crafted files' size in KiB.
#include "cardtool/CardFile.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double Milliseconds(const std::string& content, int runs, bool& read) {
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        CCardImage image;
        std::wstring why, notice;
        QueryPerformanceCounter(&start);
        read = ParseCardFile(content, image, why, notice);
        QueryPerformanceCounter(&end);
        best = std::min(best, double(end.QuadPart - start.QuadPart) * 1000.0 /
                                  double(frequency.QuadPart));
    }
    return best;
}

// Repeats the piece between head and tail up to the size.
std::string Crafted(const std::string& head, const std::string& piece, const std::string& tail,
                    size_t size) {
    std::string content = head;
    while (content.size() + piece.size() + tail.size() <= size) {
        content += piece;
    }
    return content + tail;
}

} // namespace

int main(int argc, char** argv) {
    const size_t size = size_t(argc > 1 ? std::atoi(argv[1]) : 1024) * 1024;
    std::string dump = "{\n  \"Created\": \"proxmark3\",\n  \"FileType\": \"mfc v2\",\n"
                       "  \"blocks\": {\n";
    for (int block = 0; block < 256; ++block) {
        dump += "    \"" + std::to_string(block) + "\": \"000102030405060708090A0B0C0D0E0F\"" +
                (block < 255 ? ",\n" : "\n");
    }
    dump += "  }\n}\n";
    struct Row {
        const char* what;
        std::string content;
        int runs;
    };
    const Row rows[] = {
        {"crafted JSON (block numbers that are no keys)",
         Crafted("{\"blocks\": {", "\"0\", ", "}}", size), 3},
        {"crafted MCT (one sector, then dashes)",
         Crafted("+Sector: 0\n", "--------------------------------\n", "", size), 3},
        {"a 4K JSON dump as the tools write it", dump, 20},
    };
    for (const Row& row : rows) {
        bool read = false;
        const double ms = Milliseconds(row.content, row.runs, read);
        std::printf("%-48s %8zu bytes  %s in %.2f ms\n", row.what, row.content.size(),
                    read ? "read" : "refused", ms);
    }
    return 0;
}
