/* A host program of the installed library: opens the database it is given,
 * runs the budget as a web host would (never asking) and prints the progress
 * global GLO:NMBEMP, which a stored run leaves at "Fin Liquidacion". */
#include <stdio.h>
#include <string.h>

#include <ppto/ppto.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: host DATABASE BUDGET\n");
    return 2;
  }
  char error[512];
  ppto_session* s = ppto_session_open(argv[1], error, sizeof error);
  if (s == NULL) {
    fprintf(stderr, "host: %s\n", error);
    return 2;
  }
  ppto_session_make_current(s);
  if (ppto_session_load_budget(s, argv[2]) != 0 ||
      ppto_set(s, "SYF:PROCESO_WEB", "Vesk.exe") != 0) {
    fprintf(stderr, "host: cannot prepare the budget\n");
    ppto_session_close(s);
    return 2;
  }
  KRIVA();
  char state[128];
  if (ppto_get(s, "GLO:NMBEMP", state, sizeof state) != 0) state[0] = '\0';
  printf("%s\n", state);
  ppto_session_make_current(NULL);
  ppto_session_close(s);
  return strncmp(state, "Fin Liquidacion", 15) == 0 ? 0 : 1;
}
