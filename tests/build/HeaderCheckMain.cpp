// Built, never run: it links the kit into programs that include the whole
// <windows.h> before and after the kit header.
void UseTheKitAfterWindowsHeader();
void UseTheKitBeforeWindowsHeader();

int main(int argc, char**) {
    if (argc > 99) {
        UseTheKitAfterWindowsHeader();
        UseTheKitBeforeWindowsHeader();
    }
    return 0;
}
