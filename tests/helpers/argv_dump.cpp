// Writes its working folder and then every argument after the first into the
// file named by the first argument, each record ended by a NUL byte, so a
// test can see exactly what reached a child.

#include <unistd.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc < 2) return 2;
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 3;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  std::fputs(cwd, f);
  std::fputc('\0', f);
  for (int i = 2; i < argc; ++i) {
    std::fputs(argv[i], f);
    std::fputc('\0', f);
  }
  return std::fclose(f) == 0 ? 0 : 4;
}
