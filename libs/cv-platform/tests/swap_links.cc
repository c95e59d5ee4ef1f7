// Swaps two names of one folder (a folder and a link) again and again until
// it is killed: what another process in a checkout, an agent's shell, can do
// while the program reads and writes there. Run by the tests of confined
// files and of the file editor.
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/prctl.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: swap-links A B\n");
    return 2;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (;;) ::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE);
}
