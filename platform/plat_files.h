// Opening outside files without being stalled by what they turn out to be.
#pragma once
#include <cstdio>
#include <string>

// Opens `path` for binary reading only when it is a regular file at the time
// of opening (a FIFO or device put in its place is not waited on). Returns
// null on failure, with *not_regular set when the path was something else.
FILE* plat_open_regular_for_read(const std::string& path, bool* not_regular);
