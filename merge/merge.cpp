// TIFF page merger. (Placeholder until built.)
#include "merge.h"

int merge_open_output(const char*) { return -2; }
int merge_append_file(const char*) { return -3; }
int merge_close_output() { return 0; }
