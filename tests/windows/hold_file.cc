// Stands for another Windows program that has a file open while slowtick
// runs: `hold_file read|write FILE` opens FILE for reading or for writing,
// sharing both with everyone, prints "held" and keeps the file open until
// its standard input ends. Whether slowtick may open the file then depends
// on slowtick's own share mode alone.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "read") != 0 && std::strcmp(argv[1], "write") != 0)) {
    std::fputs("usage: hold_file read|write FILE\n", stderr);
    return 2;
  }
  const DWORD access = std::strcmp(argv[1], "write") == 0 ? GENERIC_WRITE : GENERIC_READ;
  const HANDLE file = ::CreateFileA(argv[2], access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open %s: error %lu\n", argv[2], ::GetLastError());
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  ::CloseHandle(file);
  return 0;
}
